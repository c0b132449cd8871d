// Finding widgets by name (their identifying key) in a widget tree, for the widget tests.
#pragma once

#include <gtkmm.h>

#include <string>

namespace tavirel::testing {

// The first widget named `name` under `root` (depth first, root included), or null.
inline Gtk::Widget* findWidget(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* found = findWidget(*child, name)) return found;
    }
  }
  return nullptr;
}

template <typename W>
W* find(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<W*>(findWidget(root, name));
}

}  // namespace tavirel::testing
