/*
 * Fills a combo box from a facet list and reads the choice back from the active row. The
 * constructor writes the options into a three-column store, in which the first column is the value
 * callers exchange and the other two are only drawn. select() and value() both work on that value
 * column. Rows are written during construction only, so other options or another interface
 * language need a new dropdown.
 */
#include "app/screens/facet_dropdown.h"

#include <algorithm>

#include "app/l10n/l10n.h"

namespace tavirel {

std::vector<FacetOption> facetChoices(const std::vector<FacetOption>& options,
                                      const std::string& current) {
  std::vector<FacetOption> choices;
  // The comparison is exact, including case: with options DE and FR, a current "de" is not listed
  // and gives de, DE, FR, while "DE" gives DE, FR.
  const bool listed = std::any_of(options.begin(), options.end(),
                                  [&](const FacetOption& o) { return o.value == current; });
  if (!current.empty() && !listed) {
    choices.push_back(FacetOption{current, current, {{"en", current}}});
  }
  choices.insert(choices.end(), options.begin(), options.end());
  return choices;
}

FacetDropdown::FacetDropdown(std::string kind, const std::string& label,
                             const std::vector<FacetOption>& options, const std::string& current)
    : kind_(std::move(kind)) {
  set_name(kind_ + "-filter-dropdown");
  get_accessible()->set_name(label);
  set_hexpand(true);
  store_ = Gtk::ListStore::create(columns_);
  set_model(store_);

  const std::string language = uiLocale().languageCode;
  auto add = [&](const std::string& value, const std::string& first, const std::string& second) {
    auto row = *store_->append();
    row[columns_.value] = value;
    row[columns_.first] = first;
    row[columns_.second] = second;
  };
  // The empty value makes this row the match for select(""), which is how an unset filter finds
  // it.
  add("", tr("不限", "Any"), "");
  for (const FacetOption& option : facetChoices(options, current)) {
    add(option.value, kind_ == "country" ? option.value : option.english,
        option.localizedName(language));
  }

  firstCell_.property_ellipsize() = Pango::ELLIPSIZE_END;
  secondCell_.property_ellipsize() = Pango::ELLIPSIZE_END;
  secondCell_.property_xalign() = 1.0;
  if (kind_ == "country") {
    // The code sits in a fixed narrow column so that the names line up.
    firstCell_.set_fixed_size(56, -1);
    firstCell_.property_family() = "monospace";
    pack_start(firstCell_, false);
  } else {
    pack_start(firstCell_, true);
  }
  pack_start(secondCell_, true);
  add_attribute(firstCell_.property_text(), columns_.first);
  add_attribute(secondCell_.property_text(), columns_.second);
  // This finds a row for any `current`: an empty one matches "Any", and facetChoices has added an
  // unlisted one.
  select(current);
}

std::string FacetDropdown::value() const {
  auto it = get_active();
  if (!it) return "";
  return Glib::ustring((*it)[columns_.value]);
}

bool FacetDropdown::select(const std::string& value) {
  for (const auto& row : store_->children()) {
    // The first match wins; without a match the previous choice stays active.
    if (Glib::ustring(row[columns_.value]) == value) {
      set_active(row);
      return true;
    }
  }
  return false;
}

}  // namespace tavirel
