// The Recent tab: the recently played stations, newest first.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

namespace tavirel {

class RadioHome;

class RecentPage : public Gtk::Stack {
 public:
  explicit RecentPage(RadioHome& home);
  ~RecentPage() override;
  // Rebuilds the rows only when the list of stations changed.
  void refresh();

 private:
  RadioHome& home_;
  Gtk::Label empty_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  std::vector<std::string> shownIds_;
  std::string shownLanguage_;
  std::vector<Gtk::Widget*> retired_;
  sigc::connection dropRetired_;
};

}  // namespace tavirel
