/*
 * Shows a placeholder in a two-child stack and swaps in the station's logo once it is ready. A
 * load asks the shared cache for a file, decodes it at device resolution, cuts the corners and
 * hands the surface to the image child. It runs as a detached coroutine that may outlive the
 * widget or be overtaken by a newer URL, so after each wait it checks a shared alive flag and a
 * generation number. A missing or undecodable file leaves the placeholder showing.
 */
#include "app/screens/station_artwork.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/platform/async/task.h"
#include "app/screens/painted_stamp.h"
#include "app/services/station_artwork_cache.h"

namespace tavirel {

namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Decodes the file's first frame scaled to fit inside `pixels` × `pixels`; null when it is
// not an image. Reading and decoding run off the main loop's critical path through GIO.
async::Task<Owned<GdkPixbuf>> decode(std::string file, int pixels) {
  Owned<GFile> gfile(g_file_new_for_path(file.c_str()));
  auto opened = co_await async::gio([&](auto callback, auto data) {
    g_file_read_async(gfile.get(), G_PRIORITY_LOW, nullptr, callback, data);
  });
  // The first failure returns early, so `error` is still null when the second finish call reuses
  // it, as GLib requires.
  GError* error = nullptr;
  Owned<GFileInputStream> stream(g_file_read_finish(gfile.get(), opened, &error));
  if (!stream) {
    g_debug("Station artwork unreadable: %s", error->message);
    g_error_free(error);
    co_return nullptr;
  }
  // TRUE keeps the proportions: a 200 × 100 logo with `pixels` 96 comes out as 96 × 48.
  auto decoded = co_await async::gio([&](auto callback, auto data) {
    gdk_pixbuf_new_from_stream_at_scale_async(G_INPUT_STREAM(stream.get()), pixels, pixels, TRUE,
                                              nullptr, callback, data);
  });
  Owned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream_finish(decoded, &error));
  if (!pixbuf) {
    g_debug("Station artwork undecodable: %s", error->message);
    g_error_free(error);
  }
  co_return pixbuf;
}

// The logo centred on a square of `pixels` device pixels and cut to a logo's rounded corners,
// once, so that painting it later is a plain copy.
Cairo::RefPtr<Cairo::ImageSurface> roundedLogo(GdkPixbuf* pixbuf, int pixels, int scale) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pixels, pixels);
  auto cr = Cairo::Context::create(surface);
  roundedRectangle(cr, pixels, pixels, logoCornerRadius(pixels / scale) * scale);
  cr->clip();
  gdk_cairo_set_source_pixbuf(cr->cobj(), pixbuf, (pixels - gdk_pixbuf_get_width(pixbuf)) / 2,
                              (pixels - gdk_pixbuf_get_height(pixbuf)) / 2);
  cr->paint();
  surface->flush();
  // Set after drawing, so the steps above work in device pixels; at scale 2 a 96-pixel surface
  // then counts as 48 units wide.
  cairo_surface_set_device_scale(surface->cobj(), scale, scale);
  return surface;
}

}  // namespace

StationArtwork::StationArtwork(std::string url, int size, Gtk::Widget& fallback)
    : url_(std::move(url)), size_(size) {
  set_name("station-artwork");
  set_size_request(size, size);
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  set_transition_duration(150);
  image_.set_size_request(size, size);
  add(fallback, "fallback");
  add(image_, "image");
  // A stack ignores a switch to a hidden child, so both are shown before one is chosen.
  fallback.show();
  image_.show();
  set_visible_child(fallback);
  load();
}

StationArtwork::~StationArtwork() {
  *alive_ = false;
}

void StationArtwork::setUrl(std::string url) {
  if (url == url_) return;
  url_ = std::move(url);
  set_visible_child("fallback");
  image_.clear();
  load();
}

void StationArtwork::load() {
  const int generation = ++generation_;
  // The lambda captures nothing: its closure dies with this statement, while parameters are copied
  // into the coroutine frame and last across its waits.
  async::spawn([](StationArtwork* self, std::shared_ptr<bool> alive, std::string url,
                  int generation, int pixels) -> async::Task<void> {
    std::optional<std::filesystem::path> file;
    try {
      file = co_await StationArtworkCache::shared().fileFor(url);
    } catch (const std::exception& e) {
      g_debug("Station artwork unavailable: %s", e.what());
    }
    // `*alive` is tested before `self` is touched, because the widget may be gone by now. If
    // setUrl() ran during load 1, `generation_` is 2 and load 1 stops here.
    if (!file || !*alive || self->generation_ != generation) co_return;
    Owned<GdkPixbuf> pixbuf = co_await decode(file->string(), pixels);
    if (!pixbuf || !*alive || self->generation_ != generation) co_return;
    auto surface = roundedLogo(pixbuf.get(), pixels, self->get_scale_factor());
    gtk_image_set_from_surface(self->image_.gobj(), surface->cobj());
    self->set_visible_child(self->image_);
  }(this, alive_, url_, generation, size_ * get_scale_factor()));
}

}  // namespace tavirel
