// The logo check. Downloaded bytes are a PNG, JPEG, GIF or WebP image of a known size, or a
// FormatError. An image the download check stores (no side over 4096) must also pass the
// check of cached files with the same format and size, or every start would throw it away.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "app/services/station_artwork_image.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

constexpr int kMaxSide = 4096;

std::filesystem::path scratchFile() {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("tavirel-fuzz-artwork-" + std::to_string(::getpid()) + ".img");
  return file;
}

std::string signatureFormat(std::span<const std::uint8_t> bytes) {
  const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 12));
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (head.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "gif";
  if (head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "webp";
  return "";
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::span<const std::uint8_t> bytes(data, size);
  ArtworkImageInfo image;
  try {
    image = inspectArtworkBytes(bytes, kMaxSide);
  } catch (const FormatError&) {
    return 0;
  }
  FUZZ_EXPECT(image.format == signatureFormat(bytes));
  FUZZ_EXPECT(image.width >= 1 && image.height >= 1);
  if (image.width > kMaxSide || image.height > kMaxSide) return 0;

  const std::filesystem::path file = scratchFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ArtworkImageInfo cached;
  try {
    cached = inspectArtworkFile(file);
  } catch (const FormatError& error) {
    std::fprintf(stderr, "stored logo refused from the cache: %s\n", error.what());
    FUZZ_EXPECT(false);
  }
  std::filesystem::remove(file);
  FUZZ_EXPECT(cached.format == image.format);
  FUZZ_EXPECT(cached.width == image.width && cached.height == image.height);
  return 0;
}
