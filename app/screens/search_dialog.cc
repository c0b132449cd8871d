/*
 * Edits a set of search filters in a form and hands the result to a callback.
 * searchWorkingValues() turns the filter map into working values, the field handlers keep those up
 * to date, and on_response() turns them back with searchFilters() when the user confirms. The tag
 * field also looks up suggestions: each edit takes a new request number, waits briefly, asks the
 * controller and shows the answer only if the number is still the latest.
 */
#include "app/screens/search_dialog.h"

#include <glib.h>

#include "app/l10n/l10n.h"
#include "app/model/facets.h"
#include "app/model/station.h"
#include "app/screens/facet_dropdown.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

// The filters that searchFilters() drops when blank. The keyword, "q", is not among them because
// it is handled separately.
constexpr const char* kFilterKeys[] = {"country", "language", "tag", "sort"};

// A facet list that failed to load leaves its drop-down with "Any" (and the current value).
std::vector<FacetOption> facetOptionsOrNone(std::string_view kind) {
  try {
    return facetOptionsFor(kind);
  } catch (const std::exception& e) {
    g_warning("Facet list \"%.*s\" unavailable: %s", static_cast<int>(kind.size()), kind.data(),
              e.what());
    return {};
  }
}

// g_utf8_strup takes the length in bytes and returns a new string that the caller must free, hence
// the copy before g_free.
std::string upperCase(const std::string& text) {
  gchar* upper = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(upper);
  g_free(upper);
  return out;
}

}  // namespace

// Gives each field a value, so the form can read them all without testing for absence. A missing
// filter becomes empty, except the sort order, which becomes "clickcount_desc"; a filter that is
// present is taken as it is.
SearchWorkingValues searchWorkingValues(const std::map<std::string, std::string>& filters) {
  auto value = [&](const char* key, const char* fallback) {
    const auto it = filters.find(key);
    return it == filters.end() ? std::string(fallback) : it->second;
  };
  SearchWorkingValues working;
  working.keyword = value("q", "");
  for (const char* key : {"country", "language", "tag"}) working.values[key] = value(key, "");
  working.values["sort"] = value("sort", "clickcount_desc");
  return working;
}

// Country "de", an empty language, sort "name_asc" and keyword "jazz" become country "DE", sort
// "name_asc" and q "jazz"; the language is left out.
std::map<std::string, std::string> searchFilters(const SearchWorkingValues& working) {
  std::map<std::string, std::string> filters;
  for (const char* key : kFilterKeys) {
    const auto it = working.values.find(key);
    if (it == working.values.end()) continue;
    std::string value = trimWhiteSpace(it->second);
    if (value.empty()) continue;
    if (std::string_view(key) == "country") value = upperCase(value);
    filters[key] = value;
  }
  // Set even when the keyword is blank, so the result is never an empty map.
  filters["q"] = trimWhiteSpace(working.keyword);
  return filters;
}

SearchDialog::SearchDialog(Gtk::Window* parent, RadioController& controller,
                           const std::map<std::string, std::string>& filters, OnSearch onSearch)
    : Gtk::Dialog(tr("搜索电台", "Search stations"),
                  Gtk::DIALOG_MODAL | Gtk::DIALOG_USE_HEADER_BAR),
      controller_(controller),
      onSearch_(std::move(onSearch)),
      working_(searchWorkingValues(filters)) {
  styleDialog(*this, parent, "search-dialog");
  get_style_context()->add_class("search-dialog");
  set_default_size(480, -1);

  auto* cancel = add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL);
  cancel->set_name("search-dialog-cancel");
  auto* search = add_button(tr("搜索", "Search"), Gtk::RESPONSE_OK);
  search->set_name("search-dialog-search");
  search->get_style_context()->add_class("suggested-action");
  // Together with set_activates_default on the tag and keyword fields, this makes Enter in either
  // of them start the search.
  set_default_response(Gtk::RESPONSE_OK);

  fields_.set_spacing(4);
  fields_.set_margin_top(16);
  fields_.set_margin_bottom(20);
  fields_.set_margin_start(24);
  fields_.set_margin_end(24);
  get_content_area()->pack_start(fields_, Gtk::PACK_EXPAND_WIDGET);

  const std::string countryLabel =
      tr("国家/地区（ISO 代码 · 国家/地区名）", "Country/Region (ISO code · name)");
  country_ = Gtk::manage(new FacetDropdown("country", countryLabel, facetOptionsOrNone("country"),
                                           working_.values["country"]));
  country_->signal_changed().connect([this] { working_.values["country"] = country_->value(); });
  field(countryLabel, *country_);

  const std::string languageLabel = tr("语言", "Language");
  language_ = Gtk::manage(new FacetDropdown(
      "language", languageLabel, facetOptionsOrNone("language"), working_.values["language"]));
  language_->signal_changed().connect([this] { working_.values["language"] = language_->value(); });
  field(languageLabel, *language_);

  tag_.set_name("tag-filter-field");
  // The text is set before the changed handler is connected, so filling in the initial value
  // starts no lookup.
  tag_.set_text(working_.values["tag"]);
  tag_.set_placeholder_text(tr("留空不限，可输入筛选", "Leave blank for any, or type to filter"));
  tag_.set_activates_default(true);
  tag_.signal_changed().connect([this] { onTagEdited(); });
  // Entering the field looks up suggestions before anything is typed, but only while there are
  // none from an earlier lookup. Returning false lets the entry handle the focus event itself as
  // well.
  tag_.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        if (tagSuggestions_.empty()) onTagEdited();
        return false;
      },
      false);
  tag_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        tagPopover_.popdown();
        return false;
      },
      false);
  field(tr("标签", "Tag"), tag_);

  tagList_.set_name("tag-suggestions");
  tagList_.set_selection_mode(Gtk::SELECTION_NONE);
  tagList_.set_activate_on_single_click(true);
  tagList_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // A row that is no longer in the list has index -1, which the cast turns into a huge number,
    // so the bounds test below rejects it too.
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index < tagSuggestions_.size()) chooseTag(tagSuggestions_[index]);
  });
  tagScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The popover grows with its rows up to the maximum height and scrolls beyond that.
  tagScroller_.set_propagate_natural_height(true);
  tagScroller_.set_max_content_height(240);
  tagScroller_.add(tagList_);
  tagScroller_.show_all();
  tagPopover_.add(tagScroller_);
  tagPopover_.set_relative_to(tag_);
  tagPopover_.set_position(Gtk::POS_BOTTOM);
  // A modal popover would take the input, but the user has to go on typing in the field while the
  // suggestions are shown.
  tagPopover_.set_modal(false);
  tagPopover_.get_style_context()->add_class("tag-suggestions");

  keyword_.set_name("keyword-field");
  keyword_.set_text(working_.keyword);
  keyword_.set_activates_default(true);
  keyword_.signal_changed().connect([this] { working_.keyword = keyword_.get_text(); });
  field(tr("关键字", "Keyword"), keyword_);

  sort_.set_name("sort-dropdown");
  sort_.append("clickcount_desc", tr("流行程度", "Popularity"));
  sort_.append("name_asc", tr("名称正序", "Name ascending"));
  sort_.append("name_desc", tr("名称倒序", "Name descending"));
  if (!sort_.set_active_id(working_.values["sort"])) sort_.set_active(0);
  sort_.signal_changed().connect([this] { working_.values["sort"] = sort_.get_active_id(); });
  field(tr("排序", "Sort"), sort_);

  fields_.show_all();
  // Typing can start at once with the keyword, and the tag field does not open its suggestions by
  // receiving the first focus.
  keyword_.grab_focus();
}

// A lookup may still be waiting when the dialog goes; it holds its own reference to this flag and
// stops when it reads false.
SearchDialog::~SearchDialog() {
  *alive_ = false;
}

// Adds a caption and its widget to the form and returns the caption. The label is also the
// widget's accessible name, since the visible caption is a separate widget.
Gtk::Label* SearchDialog::field(const std::string& label, Gtk::Widget& widget) {
  auto* caption = Gtk::manage(new Gtk::Label(label));
  caption->set_xalign(0);
  // The first caption needs no gap above it; each later one is set 10 pixels off the field before
  // it.
  caption->set_margin_top(fields_.get_children().empty() ? 0 : 10);
  caption->get_style_context()->add_class("field-label");
  caption->set_mnemonic_widget(widget);
  widget.get_accessible()->set_name(label);
  fields_.pack_start(*caption, Gtk::PACK_SHRINK);
  fields_.pack_start(widget, Gtk::PACK_SHRINK);
  return caption;
}

void SearchDialog::on_response(int response) {
  // Anything but "Search" (Cancel, Escape, closing the window) discards the working values.
  if (response == Gtk::RESPONSE_OK && onSearch_) onSearch_(searchFilters(working_));
  hide();
}

// The working value follows each change of the text, but a change made by chooseTag() starts no
// lookup, as the user has already picked a suggestion.
void SearchDialog::onTagEdited() {
  working_.values["tag"] = tag_.get_text();
  if (settingTag_) return;
  const int request = ++requestCounters_["tag"];
  async::spawn(lookupTags(request));
}

async::Task<void> SearchDialog::lookupTags(int request) {
  // A newer keystroke during the pause, or while the answer is on its way, owns the lookup.
  auto alive = alive_;
  co_await async::glibTimeout(kTagLookupDelayMs);
  // Typing "j" and then "a" within the pause starts requests 1 and 2; when request 1 wakes, the
  // counter is 2 and it ends without asking the controller. The flag is tested first because the
  // counters are gone once the dialog is.
  if (!*alive || requestCounters_["tag"] != request) co_return;
  std::vector<std::string> suggestions;
  try {
    suggestions = co_await controller_.tagSuggestions(trimWhiteSpace(tag_.get_text().raw()));
  } catch (const std::exception& e) {
    // No suggestions and no message: the field works without them.
    g_debug("Tag suggestions unavailable: %s", e.what());
    // No member is touched on this path, as the dialog may be gone by now. If it is not, the
    // suggestions shown last stay.
    co_return;
  }
  // Both tests are repeated because the dialog may have closed, or the text changed, while the
  // controller was answering.
  if (!*alive || requestCounters_["tag"] != request) co_return;
  showTagSuggestions(std::move(suggestions));
}

// Stores the suggestions and builds one row for each in the same order, which is what lets the row
// handler use a row's index to find its tag.
void SearchDialog::showTagSuggestions(std::vector<std::string> suggestions) {
  tagSuggestions_ = std::move(suggestions);
  for (auto* row : tagList_.get_children()) tagList_.remove(*row);
  for (const auto& tag : tagSuggestions_) {
    auto* label = Gtk::manage(new Gtk::Label(tag));
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_max_width_chars(40);
    auto* row = Gtk::manage(new Gtk::ListBoxRow());
    row->add(*label);
    row->get_style_context()->add_class("tag-suggestion");
    tagList_.append(*row);
  }
  tagList_.show_all();
  // The answer can arrive after the user has left the field, and the popover must not open then.
  // An empty answer closes it.
  if (!tagSuggestions_.empty() && tag_.has_focus()) {
    tagPopover_.set_size_request(tag_.get_allocated_width(), -1);
    tagPopover_.popup();
  } else {
    tagPopover_.popdown();
  }
}

// settingTag_ is up only during set_text, which calls the changed handler before it returns. The
// cursor then goes to the end so that typing continues after the tag.
void SearchDialog::chooseTag(const std::string& tag) {
  settingTag_ = true;
  tag_.set_text(tag);
  settingTag_ = false;
  working_.values["tag"] = tag;
  tag_.set_position(-1);
  tagPopover_.popdown();
}

}  // namespace tavirel
