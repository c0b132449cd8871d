#include "app/screens/now_playing_line.h"

namespace tavirel {

NowPlayingLine::NowPlayingLine(const char* name) {
  label_.set_name(name);
  label_.get_style_context()->add_class("now-playing");
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_no_show_all(true);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
}

void NowPlayingLine::setTitle(const std::optional<std::string>& title) {
  if (!title) {
    label_.hide();
    return;
  }
  if (label_.get_text() != *title) {
    label_.set_text(*title);
    // The whole title, when the line cuts it short.
    label_.set_tooltip_text(*title);
  }
  label_.show();
}

void NowPlayingLine::on_style_updated() {
  Gtk::Box::on_style_updated();
  // One line of the label's font, whether or not it shows.
  int width = 0;
  int height = 0;
  label_.create_pango_layout("Ag")->get_pixel_size(width, height);
  set_size_request(-1, height);
}

}  // namespace tavirel
