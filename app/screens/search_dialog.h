// The search dialog of the Stations tab: country, language, tag, keyword and sort order.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/controller.h"
#include "app/platform/async/task.h"

namespace tavirel {

class FacetDropdown;

// What the dialog edits while it is open.
struct SearchWorkingValues {
  std::string keyword;
  std::map<std::string, std::string> values;  // "country", "language", "tag", "sort"
};

// The working values for the filters in force: missing keys become "", the sort order
// "clickcount_desc".
SearchWorkingValues searchWorkingValues(const std::map<std::string, std::string>& filters);
// The filters of a dialog search: "country", "language", "tag" and "sort" trimmed and only when
// not empty (the country upper-cased), and always "q", the trimmed keyword.
std::map<std::string, std::string> searchFilters(const SearchWorkingValues& working);

class SearchDialog : public Gtk::Dialog {
 public:
  using OnSearch = std::function<void(std::map<std::string, std::string>)>;

  // `onSearch` receives the new filters after "Search"; cancelling calls nothing.
  SearchDialog(Gtk::Window* parent, RadioController& controller,
               const std::map<std::string, std::string>& filters, OnSearch onSearch);
  ~SearchDialog() override;

  static constexpr unsigned kTagLookupDelayMs = 200;

  const SearchWorkingValues& working() const { return working_; }
  // The suggestions of the newest tag lookup.
  const std::vector<std::string>& tagSuggestions() const { return tagSuggestions_; }

 protected:
  void on_response(int response) override;

 private:
  Gtk::Label* field(const std::string& label, Gtk::Widget& widget);
  void onTagEdited();
  async::Task<void> lookupTags(int request);
  void showTagSuggestions(std::vector<std::string> suggestions);
  void chooseTag(const std::string& tag);

  RadioController& controller_;
  OnSearch onSearch_;
  SearchWorkingValues working_;
  std::map<std::string, int> requestCounters_;
  std::vector<std::string> tagSuggestions_;
  bool settingTag_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL};
  FacetDropdown* country_ = nullptr;
  FacetDropdown* language_ = nullptr;
  Gtk::Entry tag_;
  Gtk::Popover tagPopover_;
  Gtk::ScrolledWindow tagScroller_;
  Gtk::ListBox tagList_;
  Gtk::Entry keyword_;
  Gtk::ComboBoxText sort_;
};

}  // namespace tavirel
