#include "app/screens/browse_page.h"

#include "app/screens/radio_home.h"

namespace tavirel {

BrowsePage::BrowsePage(RadioHome& home) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), home_(home) {
  set_name("browse-page");
}

void BrowsePage::refresh() {}

void BrowsePage::runLocal() {
  if (home_.browseBusy) return;
  home_.browseBusy = true;
  home_.refresh();
  async::spawn([](RadioHome& home) -> async::Task<void> {
    co_await home.act(home.controller().local());
    home.browseBusy = false;
    home.browseFilters.clear();
    home.refresh();
  }(home_));
}

void BrowsePage::openSearchDialog() {}

void BrowsePage::scrollToTop() {}

}  // namespace tavirel
