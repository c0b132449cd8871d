#include "app/services/station_artwork_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

// Bytes handed to the decoder per write: a decoder told to stop at the header still works
// through the rest of the write it is in, and a compressed image can inflate a thousandfold, so
// writes start small (the size is in the first few hundred bytes of most images) and grow.
constexpr std::size_t kFirstFeedBytes = 256;
constexpr std::size_t kMaxFeedBytes = 64 * 1024;

std::size_t nextFeedSize(std::size_t last) {
  return std::min(last * 2, kMaxFeedBytes);
}

// Enough of the file's start to tell the formats apart (RIFF....WEBP is the longest).
constexpr std::size_t kSignatureBytes = 12;

const char* formatOf(std::span<const std::uint8_t> head) {
  auto startsWith = [&](std::size_t at, std::string_view magic) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  if (startsWith(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (startsWith(0, "\xFF\xD8\xFF")) return "jpeg";
  if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a")) return "gif";
  if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) return "webp";
  return nullptr;
}

// One decoder of a known format, fed piece by piece.
class Decoder {
 public:
  // `headerOnly`: stop at the size. `maxSide`: stop when the first frame is larger.
  Decoder(const char* format, bool headerOnly, int maxSide)
      : format_(format), headerOnly_(headerOnly), maxSide_(maxSide) {
    GError* error = nullptr;
    loader_ = gdk_pixbuf_loader_new_with_type(format, &error);
    if (!loader_) {
      const std::string why = error ? error->message : "unknown";
      g_clear_error(&error);
      throw FormatError("No decoder for " + std::string(format) + " artwork: " + why);
    }
    g_signal_connect(loader_, "size-prepared", G_CALLBACK(&Decoder::onSizePrepared), this);
    g_signal_connect(loader_, "area-updated", G_CALLBACK(&Decoder::onAreaUpdated), this);
  }
  ~Decoder() {
    // A loader must be closed before it goes; its verdict no longer matters here.
    if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
    g_object_unref(loader_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // False once no more bytes are wanted.
  bool feed(const std::uint8_t* data, std::size_t size) {
    if (stopped_) return false;
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader_, data, size, &error);
    // A decoder told to stop at the header reports that as an error; the size is what counts.
    if (!ok && !stopped_) fail(error);
    g_clear_error(&error);
    return !stopped_;
  }

  ArtworkImageInfo finish() {
    GError* error = nullptr;
    closed_ = true;
    const int rowsWritten = rowsDecoded_;
    const bool ok = gdk_pixbuf_loader_close(loader_, &error);
    if (!stopped_) {
      if (!ok) fail(error);
      if (width_ <= 0 || height_ <= 0 || !gdk_pixbuf_loader_get_pixbuf(loader_)) fail(nullptr);
      // Decoders make up what is missing when the data stops early (the rest of the picture
      // left blank or grey, filled in while closing) and still report success: only rows
      // decoded from the bytes written count.
      if (rowsWritten < height_) {
        throw FormatError("Artwork is not a readable " + format_ + " image: it ends after " +
                          std::to_string(rowsWritten) + " of its " + std::to_string(height_) +
                          " rows");
      }
    }
    g_clear_error(&error);
    if (width_ <= 0 || height_ <= 0) fail(nullptr);
    return {format_, width_, height_};
  }

 private:
  static void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* self = static_cast<Decoder*>(data);
    if (self->width_ > 0) return;  // later frames of an animation
    self->width_ = width;
    self->height_ = height;
    if (self->headerOnly_ || width > self->maxSide_ || height > self->maxSide_) {
      self->stopped_ = true;
      // A size of zero makes the decoder give up before it allocates any pixels.
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
  }

  // Rows come top to bottom in every format we accept (an interlaced image's first pass
  // already spans them all), so the lowest row updated tells how far the picture got.
  static void onAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
    auto* self = static_cast<Decoder*>(data);
    self->rowsDecoded_ = std::max(self->rowsDecoded_, y + height);
  }

  [[noreturn]] void fail(GError* error) {
    std::string why = error ? error->message : "no image in it";
    g_clear_error(&error);
    throw FormatError("Artwork is not a readable " + std::string(format_) + " image: " + why);
  }

  std::string format_;
  bool headerOnly_;
  int maxSide_;
  GdkPixbufLoader* loader_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int rowsDecoded_ = 0;
  bool stopped_ = false;
  bool closed_ = false;
};

[[noreturn]] void notAnImage() {
  throw FormatError("Artwork is not a PNG, JPEG, GIF or WebP image");
}

}  // namespace

ArtworkImageInfo inspectArtworkBytes(std::span<const std::uint8_t> bytes, int maxSide) {
  const char* format = formatOf(bytes.first(std::min(bytes.size(), kSignatureBytes)));
  if (!format) notAnImage();
  // The PNG decoder does not miss an end that never came; a PNG always ends with IEND.
  constexpr std::string_view kPngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  if (std::string_view(format) == "png" &&
      (bytes.size() < kPngEnd.size() || std::memcmp(bytes.data() + bytes.size() - kPngEnd.size(),
                                                    kPngEnd.data(), kPngEnd.size()) != 0)) {
    throw FormatError("Artwork is not a readable png image: it ends before its last chunk");
  }
  Decoder decoder(format, false, maxSide);
  std::size_t piece = kFirstFeedBytes;
  for (std::size_t at = 0; at < bytes.size(); at += piece, piece = nextFeedSize(piece)) {
    if (!decoder.feed(bytes.data() + at, std::min(piece, bytes.size() - at))) break;
  }
  return decoder.finish();
}

ArtworkImageInfo inspectArtworkFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileSystemError("Cannot open artwork file", file.string());
  std::array<std::uint8_t, kMaxFeedBytes> buffer{};
  std::size_t piece = kFirstFeedBytes;
  auto readSome = [&]() -> std::size_t {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(piece));
    if (in.bad()) throw FileSystemError("Cannot read artwork file", file.string());
    return static_cast<std::size_t>(in.gcount());
  };
  std::size_t got = readSome();
  const char* format = formatOf(std::span(buffer.data(), std::min(got, kSignatureBytes)));
  if (!format) notAnImage();
  Decoder decoder(format, true, 0);
  while (got > 0 && decoder.feed(buffer.data(), got)) {
    piece = nextFeedSize(piece);
    got = readSome();
  }
  return decoder.finish();
}

}  // namespace tavirel
