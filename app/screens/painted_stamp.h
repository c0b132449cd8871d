// Small drawings that many rows show alike (the placeholder logo, the favourite heart). Each
// look is painted once into a surface like the one it is shown on and copied from there:
// clipping to rounded corners and stroking curves for every row made up a third of a list
// frame's paint, above all over X11, where cairo cuts each curve into trapezoids for the
// server.
#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <string>

namespace tavirel {

using StampDrawing = std::function<void(const Cairo::RefPtr<Cairo::Context>&)>;

// Paints the look `key` of `width` × `height` logical pixels at (0, 0) of `cr`, at the device
// scale of its surface. `draw` paints that look, in logical pixels, the first time it is asked
// for; `key` must tell apart every look that `draw` can make.
void paintStamp(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& key, int width,
                int height, const StampDrawing& draw);

// The path of a `width` × `height` rectangle at (0, 0) with corners of `radius`.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
                      double radius);

// The corner radius of a station logo `size` pixels square.
inline int logoCornerRadius(int size) {
  return std::max(4, size / 6);
}

}  // namespace tavirel
