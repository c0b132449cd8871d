// main() of the widget tests: GTK (and gtkmm's wrappers) must be up before any test runs.
#include <gtest/gtest.h>
#include <gtkmm.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
