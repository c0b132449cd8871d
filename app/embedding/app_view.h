// The widget in which the application logic runs inside the launcher's window.
//
// Once realised (and after the launcher has registered the native components) it runs the
// program's entry point, which puts the root view inside it; "first frame" is signalled when
// that content is in place, so the launcher can show a window that is never empty.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/platform/system/plugin_registry.h"

namespace tavirel {

struct AppProject {
  // Command-line arguments without the program path; the application ignores them.
  std::vector<std::string> entrypointArguments;
};

class AppView : public Gtk::EventBox {
 public:
  // Creates a view owned by its GTK container once added (Gtk::manage).
  static AppView* create(AppProject project);

  sigc::signal<void()>& signalFirstFrame() { return firstFrame_; }
  PluginRegistry& pluginRegistry() { return registry_; }
  const AppProject& project() const { return project_; }
  void setBackgroundColor(const std::string& cssColor);

  // Puts the root view in place; called once by the entry point.
  void setRoot(Gtk::Widget& root);
  // Keeps the application's long-lived objects for as long as the view exists.
  void keepAlive(std::shared_ptr<void> objects) { keepAlive_ = std::move(objects); }

 protected:
  void on_realize() override;

 private:
  explicit AppView(AppProject project);

  AppProject project_;
  PluginRegistry registry_;
  sigc::signal<void()> firstFrame_;
  Glib::RefPtr<Gtk::CssProvider> background_;
  bool started_ = false;
  std::shared_ptr<void> keepAlive_;
};

// The application logic's entry point (app/main.cc).
void appMain(AppView& view);

}  // namespace tavirel
