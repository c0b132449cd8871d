// Checks a downloaded or cached logo: its format and the size of its first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tavirel {

struct ArtworkImageInfo {
  std::string format;  // "png", "jpeg", "gif" or "webp"
  int width = 0;
  int height = 0;
};

// Logos are raster images in the formats of a logo path (png, jpg, gif, webp): only those
// decoders ever see the bytes, so a logo in any other format fails with FormatError before it
// is decoded. The first frame's size comes from the image header, so an oversized image is
// refused without allocating its pixels.

// The format and first-frame size of an image in memory. An image whose first frame is no
// wider or higher than `maxSide` is decoded completely (and released) to prove it is intact;
// a larger one is not decoded. FormatError when it is not an intact image of those formats.
ArtworkImageInfo inspectArtworkBytes(std::span<const std::uint8_t> bytes, int maxSide);

// The format and first-frame size of an image file, reading only as far as its header.
// FormatError when the header is not one of an accepted image; FileSystemError when the file
// cannot be read.
ArtworkImageInfo inspectArtworkFile(const std::filesystem::path& file);

}  // namespace tavirel
