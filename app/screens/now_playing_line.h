// The song the stream names, on one ellipsized line under a station's name. The line keeps its
// height while the stream names no song, so nothing below it moves when a title comes or goes;
// the text itself is hidden then.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace tavirel {

class NowPlayingLine : public Gtk::Box {
 public:
  // `name` identifies the label for tests and assistive technology.
  explicit NowPlayingLine(const char* name);

  void setTitle(const std::optional<std::string>& title);
  Gtk::Label& label() { return label_; }

 protected:
  void on_style_updated() override;

 private:
  Gtk::Label label_;
};

}  // namespace tavirel
