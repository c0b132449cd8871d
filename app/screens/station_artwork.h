// A station logo from the on-disk artwork cache, with a placeholder while the file is not (or
// cannot be) available.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace tavirel {

class StationArtwork : public Gtk::Stack {
 public:
  // `fallback` is a managed widget; the view takes it as its child.
  StationArtwork(std::string url, int size, Gtk::Widget& fallback);
  ~StationArtwork() override;

  const std::string& url() const { return url_; }
  // Shows the logo of another URL; the placeholder stays until that one has been decoded.
  void setUrl(std::string url);
  // Whether the decoded logo is on screen (rather than the placeholder).
  bool showsImage() const { return get_visible_child() == &image_; }

 private:
  void load();

  std::string url_;
  int size_;
  int generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Image image_;
};

}  // namespace tavirel
