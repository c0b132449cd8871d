// Drawings painted once and copied after: each look is drawn once per size and device scale,
// and lands where and as large as asked.
#include "app/screens/painted_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavirel {
namespace {

struct Target {
  explicit Target(double scale) {
    surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(40 * scale),
                                          static_cast<int>(40 * scale));
    cairo_surface_set_device_scale(surface->cobj(), scale, scale);
    cr = Cairo::Context::create(surface);
  }
  // The colour at device pixel (x, y).
  std::uint32_t at(int x, int y) {
    surface->flush();
    const auto* data = reinterpret_cast<const std::uint32_t*>(surface->get_data());
    return data[y * surface->get_stride() / 4 + x];
  }
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  Cairo::RefPtr<Cairo::Context> cr;
};

TEST(PaintedStamp, DrawsEachLookOncePerSizeAndScaleAndPaintsItWhereAsked) {
  int drawn = 0;
  const StampDrawing red = [&drawn](const Cairo::RefPtr<Cairo::Context>& cr) {
    ++drawn;
    cr->set_source_rgb(1, 0, 0);
    cr->rectangle(0, 0, 10, 10);
    cr->fill();
  };
  constexpr std::uint32_t kRed = 0xffff0000;

  Target plain(1);
  paintStamp(plain.cr, "square", 10, 10, red);
  plain.cr->translate(20, 20);
  paintStamp(plain.cr, "square", 10, 10, red);
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(plain.at(0, 0), kRed);
  EXPECT_EQ(plain.at(9, 9), kRed);
  EXPECT_EQ(plain.at(10, 10), 0u);
  EXPECT_EQ(plain.at(25, 25), kRed);

  paintStamp(plain.cr, "square", 12, 12, red);  // another size is another look
  EXPECT_EQ(drawn, 2);

  // On a surface of twice the pixels the look is drawn anew, as sharp and as large.
  Target doubled(2);
  paintStamp(doubled.cr, "square", 10, 10, red);
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(doubled.at(19, 19), kRed);
  EXPECT_EQ(doubled.at(20, 20), 0u);
}

}  // namespace
}  // namespace tavirel
