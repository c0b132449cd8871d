// The home screen with real widgets in a window, over the controller's fakes, in English and
// started up to the end.
#pragma once

#include <gtkmm.h>

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel::testing {

class HomeScreenTest : public ControllerTest {
 protected:
  HomeScreenTest() {
    setLanguageOverride("en");
    setUiLocale(*localeForPreference("en"));
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", nlohmann::ordered_json::array()}}));
    home_ = Gtk::manage(new RadioHome(*controller_));
    window_.add(*home_);
    window_.set_default_size(1000, 700);
    window_.show_all();
    // Start-up of the controller runs to its end.
    EXPECT_TRUE(runMainLoopUntil([&] { return controller_->ready(); }));
  }
  ~HomeScreenTest() override { setLanguageOverride("system"); }

  // Runs what the main loop has ready.
  void pump() {
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  Gtk::Window window_;
  RadioHome* home_ = nullptr;
};

}  // namespace tavirel::testing
