// main() of the widget tests: GTK (and gtkmm's wrappers) must be up before any test runs.
// Listing the tests needs no display, so ctest can discover them anywhere.
#include <gtest/gtest.h>
#include <gtkmm.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    g_printerr("Widget tests need a display (run them under Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
