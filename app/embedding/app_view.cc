#include "app/embedding/app_view.h"

namespace tavirel {

AppView* AppView::create(AppProject project) {
  // The launcher is plain GTK; gtkmm's wrappers must exist before the first gtkmm widget.
  static const bool gtkmmReady = [] {
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  (void)gtkmmReady;
  return Gtk::manage(new AppView(std::move(project)));
}

AppView::AppView(AppProject project) : project_(std::move(project)) {
  set_name("tavirel-app-view");
  set_can_focus(true);
}

void AppView::setBackgroundColor(const std::string& cssColor) {
  if (!background_) {
    background_ = Gtk::CssProvider::create();
    get_style_context()->add_provider(background_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  background_->load_from_data("#tavirel-app-view { background-color: " + cssColor + "; }");
}

void AppView::on_realize() {
  Gtk::EventBox::on_realize();
  if (started_) return;
  started_ = true;
  // The launcher registers the native components right after realising the view, so the
  // entry point runs on the next turn of the main loop.
  Glib::signal_idle().connect_once([this] { appMain(*this); });
}

void AppView::setRoot(Gtk::Widget& root) {
  if (get_child()) remove();
  add(root);
  root.show();
  Glib::signal_idle().connect_once([this] { firstFrame_.emit(); });
}

}  // namespace tavirel
