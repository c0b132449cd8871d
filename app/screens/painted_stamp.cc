#include "app/screens/painted_stamp.h"

#include <numbers>
#include <unordered_map>

namespace tavirel {

namespace {

// Rows ask for a handful of looks (two hearts in a few colours, a logo in a few sizes); the
// limit only stops a stream of unusual sizes from growing the cache without end.
constexpr std::size_t kMaxStamps = 64;

std::unordered_map<std::string, Cairo::RefPtr<Cairo::Surface>>& stamps() {
  // Never destroyed: a stamp may live on the X server, and must not be freed after the
  // display has closed at exit.
  static auto* cache = new std::unordered_map<std::string, Cairo::RefPtr<Cairo::Surface>>();
  return *cache;
}

}  // namespace

void paintStamp(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& key, int width,
                int height, const StampDrawing& draw) {
  if (width <= 0 || height <= 0) return;
  // A stamp is made like the surface it is painted on (on the X server for a window), so
  // painting it is one copy there; a key per kind of surface keeps them apart.
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  double scaleX = 1;
  double scaleY = 1;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  const std::string fullKey = key + "@" + std::to_string(width) + "x" + std::to_string(height) +
                              "*" + std::to_string(scaleX) + "x" + std::to_string(scaleY) + "/" +
                              std::to_string(cairo_surface_get_type(target));
  auto& cache = stamps();
  auto found = cache.find(fullKey);
  if (found == cache.end()) {
    if (cache.size() >= kMaxStamps) cache.clear();
    // In logical pixels: the new surface takes the target's device scale.
    auto surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
        cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height), true));
    draw(Cairo::Context::create(surface));
    surface->flush();
    found = cache.emplace(fullKey, surface).first;
  }
  cr->save();
  cr->set_source(found->second, 0, 0);
  cr->paint();
  cr->restore();
}

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
                      double radius) {
  constexpr double kQuarter = std::numbers::pi / 2;
  cr->begin_new_sub_path();
  cr->arc(width - radius, radius, radius, -kQuarter, 0);
  cr->arc(width - radius, height - radius, radius, 0, kQuarter);
  cr->arc(radius, height - radius, radius, kQuarter, 2 * kQuarter);
  cr->arc(radius, radius, radius, 2 * kQuarter, 3 * kQuarter);
  cr->close_path();
}

}  // namespace tavirel
