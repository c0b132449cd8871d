// A drop-down of the search dialog that picks one country or language from a facet list.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/model/facets.h"

namespace tavirel {

// The choices shown for `current`: the options in order, preceded by a stand-alone option for
// `current` when it is set and not among them (a value from an older filter still shows).
std::vector<FacetOption> facetChoices(const std::vector<FacetOption>& options,
                                      const std::string& current);

// Items: "Any" (value "") and one per choice. Widget name: kind + "-filter-dropdown".
class FacetDropdown : public Gtk::ComboBox {
 public:
  // `kind` is "country" (code in a narrow column, then the localised name) or "language"
  // (English name, then the localised name).
  FacetDropdown(std::string kind, const std::string& label, const std::vector<FacetOption>& options,
                const std::string& current);

  // The chosen value; "" for "Any".
  std::string value() const;
  // Selects the item of `value`; false when there is none.
  bool select(const std::string& value);

 private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() {
      add(value);
      add(first);
      add(second);
    }
    Gtk::TreeModelColumn<Glib::ustring> value;
    Gtk::TreeModelColumn<Glib::ustring> first;
    Gtk::TreeModelColumn<Glib::ustring> second;
  };

  std::string kind_;
  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::CellRendererText firstCell_;
  Gtk::CellRendererText secondCell_;
};

}  // namespace tavirel
