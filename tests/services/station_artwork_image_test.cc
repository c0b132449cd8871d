/*
 * Checks that inspectArtworkBytes accepts whole PNG, JPEG, GIF and WebP images and throws
 * FormatError when an image has lost data. Apart from the GIF, whose bytes are listed here, the
 * intact samples are encoded by gdk-pixbuf as the test runs. The damaged ones are made from them,
 * by cutting bytes off the end or by making a PNG header promise more rows than were encoded. One
 * table then pairs each sample with the result it must give.
 */
#include "app/services/station_artwork_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

// Filling matters because a new pixbuf's memory is not cleared; with one opaque colour the encoder
// gets defined pixels. The pixbuf has no alpha channel, so the last byte of the colour is ignored.
std::string encodeImage(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << type;
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// A 24 × 20 GIF of 156 bytes (gdk-pixbuf cannot write GIF).
const unsigned char kGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x18, 0x00, 0x14, 0x00, 0xf2, 0x00, 0x00, 0xf2, 0x00, 0x0d,
    0xd0, 0x00, 0x2f, 0xae, 0x00, 0x51, 0x8d, 0x00, 0x72, 0x72, 0x00, 0x8d, 0x51, 0x00, 0xae, 0x2f,
    0x00, 0xd0, 0x0d, 0x00, 0xf2, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x18, 0x00, 0x14, 0x00, 0x00, 0x03, 0x61, 0x08, 0xba, 0xdc, 0xfe, 0x30, 0xca, 0xa0,
    0xe8, 0x04, 0x21, 0x6b, 0x8d, 0xb7, 0xa7, 0x5f, 0x28, 0x7a, 0x42, 0x69, 0x06, 0xa6, 0x80, 0xaa,
    0x69, 0xb9, 0xb6, 0x70, 0x2c, 0x0f, 0x26, 0x6d, 0x0b, 0x34, 0x5e, 0xde, 0xf6, 0xe0, 0xff, 0xc0,
    0xa0, 0x70, 0x48, 0x2c, 0xfa, 0x08, 0xc8, 0xa4, 0x72, 0x39, 0x58, 0x3a, 0x9f, 0x50, 0x67, 0x81,
    0x50, 0x98, 0x56, 0xa9, 0xd6, 0x6b, 0x16, 0x8b, 0xad, 0x7a, 0xbf, 0xe0, 0xb0, 0xb8, 0x60, 0x08,
    0x97, 0xc9, 0x68, 0x6f, 0xd9, 0xc0, 0x6e, 0xbb, 0xdb, 0xe4, 0xb7, 0x7c, 0x4e, 0x9f, 0x1f, 0xee,
    0xf8, 0xbc, 0x7e, 0xcf, 0xef, 0xfb, 0xff, 0x80, 0x7b, 0x09, 0x00, 0x3b};

// PNG's chunk checksum (CRC-32, as zlib computes it).
std::uint32_t crc32(const char* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<unsigned char>(data[i]);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims `height` rows while its data holds those of the `rows`-row image:
// the end chunk is in place, only the pixels are missing.
std::string pngClaimingRows(int width, int rows, int height) {
  std::string png = encodeImage(width, rows, "png");
  // IHDR's data starts after the signature (8), length (4) and type (4); the height is its
  // second field, and the chunk's CRC covers type and data.
  const std::size_t heightAt = 8 + 4 + 4 + 4;
  // PNG stores numbers with the high byte first: 4096 is written as 00 00 10 00.
  for (int i = 0; i < 4; ++i)
    png[heightAt + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xff);
  // The checksum is taken after the height was changed. With the old one left in place, a decoder
  // could refuse the file for its damaged header, and the case would no longer test missing
  // pixels.
  const std::uint32_t crc = crc32(png.data() + 12, 4 + 13);
  for (int i = 0; i < 4; ++i)
    png[12 + 4 + 13 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  return png;
}

ArtworkImageInfo inspect(const std::string& bytes) {
  return inspectArtworkBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4096);
}

TEST(ArtworkImageTest, IntactImagesPassAndImagesCutShortAreRefused) {
  const std::string gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
  const std::string jpeg = encodeImage(300, 200, "jpeg");
  const std::string png = encodeImage(64, 48, "png");
  const std::string webp = encodeImage(30, 20, "webp");
  struct Case {
    const char* name;
    std::string bytes;
    bool intact;
  };
  // The short cuts each remove just the closing part: 12 bytes are PNG's empty end chunk (length,
  // type and checksum, 4 each), 2 are JPEG's end marker and 1 is GIF's trailer. The pixel data
  // before them stays complete.
  const Case cases[] = {
      {"png", png, true},
      {"jpeg", jpeg, true},
      {"gif", gif, true},
      {"webp", webp, true},
      {"png cut before its end chunk", png.substr(0, png.size() - 12), false},
      {"png claiming 4096 rows with one", pngClaimingRows(4096, 1, 4096), false},
      {"png claiming 48 rows with 47", pngClaimingRows(64, 47, 48), false},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), false},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2), false},
      {"gif cut in its pixels", gif.substr(0, gif.size() / 2), false},
      {"gif without its trailer", gif.substr(0, gif.size() - 1), false},
      {"webp cut in half", webp.substr(0, webp.size() / 2), false},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure message, as all rows share the same two expectations.
    SCOPED_TRACE(c.name);
    if (c.intact) {
      EXPECT_NO_THROW(inspect(c.bytes));
    } else {
      EXPECT_THROW(inspect(c.bytes), FormatError);
    }
  }
}

}  // namespace
}  // namespace tavirel
