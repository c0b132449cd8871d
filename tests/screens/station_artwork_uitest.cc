// The logo view over the process-wide artwork cache, fed by the loopback test cloud.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdint>
#include <cstdlib>

#include "app/model/station.h"
#include "app/screens/station_artwork.h"
#include "app/screens/station_tile.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_cloud.h"

namespace tavirel {
namespace {

using testing::CloudAnswer;

// Encodes a one-colour square of the given side as PNG in memory, so the test needs no image file.
std::string png(int side) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
  // The colour is given as RGBA: red 33, green 66, blue cc. The last byte is alpha, which has no
  // effect in a pixbuf made without an alpha channel.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  // PNG data contains zero bytes, so the length is passed along. The string takes its copy before
  // the buffer is freed.
  std::string bytes(data, size);
  g_free(data);
  g_object_unref(pixbuf);
  return bytes;
}

Station stationWithLogo(const std::string& id, const std::string& path) {
  return Station::fromJson({{"id", id},
                            {"name", id},
                            {"country_code", "DE"},
                            {"local_favicon", path},
                            {"stream_url", "http://s/" + id},
                            {"language", nlohmann::ordered_json::array()},
                            {"tags", nlohmann::ordered_json::array()}});
}

// Searches depth first and returns the first match, the widget itself included. Null means that
// the tree holds no artwork view, which is how a logo without a usable path is recognised below.
StationArtwork* artworkIn(Gtk::Widget* widget) {
  if (auto* artwork = dynamic_cast<StationArtwork*>(widget)) return artwork;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
    for (auto* child : container->get_children()) {
      if (auto* found = artworkIn(child)) return found;
    }
  }
  return nullptr;
}

TEST(StationArtworkView, ShowsACachedLogoAndKeepsThePlaceholderForWhatCannotBeShown) {
  // The process-wide cache is made on first use for this cloud and data directory.
  testing::TestCloud cloud;
  testing::TempDir data;
  setenv("TAVIREL_API_BASE", cloud.origin().c_str(), 1);
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // This is the accepted shape of a logo path: a short folder, a name of 64 characters and the
  // extension. "not/a/logo.png" below does not fit it.
  const std::string good = "ab/" + std::string(64, 'a') + ".png";
  const std::string broken = "ab/" + std::string(64, 'b') + ".png";
  cloud.answer("GET", "/station-logos/" + good, CloudAnswer::raw(200, png(96), "image/png"));
  cloud.answer("GET", "/station-logos/" + broken,
               CloudAnswer::raw(200, "not an image", "image/png"));

  Gtk::Window window;
  Gtk::Box box;
  window.add(box);
  // The first two stations differ in id but share one logo path. The single request expected
  // further down shows that the cache goes by the path, not by the station.
  Gtk::Widget* shown = logo(stationWithLogo("a", good), 48);
  Gtk::Widget* same = logo(stationWithLogo("a2", good), 48);
  Gtk::Widget* refused = logo(stationWithLogo("b", broken), 48);
  Gtk::Widget* none = logo(stationWithLogo("c", "not/a/logo.png"), 48);
  for (auto* widget : {shown, same, refused, none}) box.pack_start(*widget);
  window.show_all();

  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return artworkIn(shown)->showsImage() && artworkIn(same)->showsImage(); }));
  EXPECT_EQ(cloud.requestsTo("GET", "/station-logos/" + good).size(), 1u);
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return cloud.requestsTo("GET", "/station-logos/" + broken).size() == 1; }));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return artworkIn(refused) != nullptr; }));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // The request has been answered with status 200, so it is the content that fails. The loop above
  // first runs what is pending, to give a wrongly accepted image the chance to appear.
  EXPECT_FALSE(artworkIn(refused)->showsImage());
  EXPECT_EQ(artworkIn(none), nullptr);  // an invalid logo path never becomes a request
  // One request for each of the two valid paths.
  EXPECT_EQ(cloud.requests().size(), 2u);
  EXPECT_EQ(shown->get_allocated_width(), 48);

  // The loaded logo is cut to the rounded square once: its corners are clear, its middle is
  // the logo's colour.
  auto* image = dynamic_cast<Gtk::Image*>(artworkIn(shown)->get_visible_child());
  ASSERT_NE(image, nullptr);
  cairo_surface_t* surface = nullptr;
  // Reading the property hands out a reference of its own, which is released at the end of the
  // test.
  g_object_get(image->gobj(), "surface", &surface, nullptr);
  ASSERT_NE(surface, nullptr);
  const int side = cairo_image_surface_get_width(surface);
  // The surface is measured in device pixels: at a scale factor of 2 the 48 pixel logo has a side
  // of 96.
  ASSERT_EQ(side, 48 * window.get_scale_factor());
  const auto* pixels =
      reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  // Cairo gives the stride in bytes; divided by 4 it counts 32-bit pixels and can be larger than
  // the side.
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  // The top byte of a pixel is its alpha. The middle one is compared whole: ff for opaque, then
  // 3366cc, the fill colour of the PNG.
  EXPECT_EQ(pixels[0] >> 24, 0u);
  EXPECT_EQ(pixels[(side - 1) * stride + side - 1] >> 24, 0u);
  EXPECT_EQ(pixels[(side / 2) * stride + side / 2], 0xff3366ccu);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace tavirel
