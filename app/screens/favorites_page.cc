/*
 * Keeps a page of favourite stations in step with the controller, as a list of rows or a grid of
 * logos. User actions go to the controller or the home screen, and refresh() then re-reads both
 * and updates the group bar, the sort bar and the content, in that order. The content step stores
 * the full station list in shown_ and builds widgets for its first built_ entries. Scrolling
 * raises built_ by a batch in an idle callback. syncList() and syncGrid() compare the wanted
 * stations with the existing widgets by key, reuse those that look the same and retire the rest.
 */
#include "app/screens/favorites_page.h"

#include <algorithm>
#include <utility>

#include "app/l10n/l10n.h"
#include "app/screens/favorites_page_rows.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

constexpr int kGridColumns = 3;
constexpr int kGridSpacing = 12;
// gridLogoSize_ starts at this same 88, so cells built before the first layout get the largest
// logo and shrink once the width is known.
constexpr int kGridLogoMax = 88;
constexpr int kGridLogoMin = 24;

struct SortChoice {
  const char* id;
  const char* zh;
  const char* en;
};
// The ids are the values exchanged with the controller's favoriteSort() and setFavoriteSort(), and
// refreshContent() tests for "manual", so an id can't change here alone. Both texts are kept
// because the language can change while the page lives.
constexpr SortChoice kSortChoices[] = {
    {"manual", "手动排序", "Manual order"},
    {"name", "名称排序", "Name"},
    {"added", "最近添加", "Recently added"},
    {"duration", "播放时长", "Play time"},
};

// Whether a built row or cell still shows `b` as it is.
bool sameLook(const Station& a, const Station& b) {
  // A kept widget is not updated in place, so a field that rows or cells display has to be
  // compared here, or a change to it would stay invisible until the widget is rebuilt.
  return a.id() == b.id() && a.name() == b.name() && a.localFavicon() == b.localFavicon() &&
         a.logoUrl() == b.logoUrl() && a.countryCode() == b.countryCode() &&
         a.language() == b.language();
}

// Keys of the shown stations in order: the id, made unique should a document list a station
// twice.
std::vector<std::string> stationKeys(const std::vector<Station>& stations) {
  std::map<std::string, int> seen;
  std::vector<std::string> keys;
  keys.reserve(stations.size());
  for (const auto& station : stations) {
    // The count is taken before it is raised, so the first occurrence keeps the plain id. The ids
    // a, b, a give the keys "a", "b" and "a\n1".
    const int n = seen[station.id()]++;
    keys.push_back(n == 0 ? station.id() : station.id() + "\n" + std::to_string(n));
  }
  return keys;
}

}  // namespace

FavoritesPage::FavoritesPage(RadioHome& home) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), home_(home) {
  set_name("favorites-page");
  buildGroupBar();
  buildSortBar();

  hint_.set_name("favorites-hint");
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  hint_.set_margin_start(20);
  hint_.set_margin_end(20);
  hint_.set_margin_bottom(4);
  hint_.get_style_context()->add_class("secondary-text");
  // Keeps the show_all() below from revealing the hint. refreshContent() alone decides when it is
  // visible.
  hint_.set_no_show_all(true);
  pack_start(hint_, Gtk::PACK_SHRINK);

  empty_.set_name("favorites-empty");
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_line_wrap(true);
  empty_.set_margin_start(24);
  empty_.set_margin_end(24);
  empty_.get_style_context()->add_class("secondary-text");

  list_.set_name("favorites-list");
  list_.get_accessible()->set_name(tr("收藏", "Favorites"));
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.get_style_context()->add_class("browse-list");
  // The casts hold because syncList() adds nothing but ListRow objects to this list. A negative
  // result puts the first row above the second.
  list_.set_sort_func([](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
    return static_cast<ListRow*>(a)->position - static_cast<ListRow*>(b)->position;
  });
  // Connected to run before the list's default key handler, so that Alt+Up and Alt+Down reach
  // onListKey() before the list can treat them as ordinary arrow keys.
  list_.signal_key_press_event().connect(sigc::mem_fun(*this, &FavoritesPage::onListKey), false);
  listScroller_.set_name("favorites-list-scroll");
  listScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroller_.add(list_);
  // Lets the list scroll a row into view when keyboard focus moves to it.
  list_.set_focus_vadjustment(listScroller_.get_vadjustment());
  // A scroll changes the value, while a new layout changes the range. Both are watched because a
  // first batch shorter than the view can't be scrolled, yet still has to bring in the next one.
  for (Gtk::ScrolledWindow* scroller : {&listScroller_, &gridScroller_}) {
    auto adjustment = scroller->get_vadjustment();
    adjustment->signal_value_changed().connect([this, scroller] { onScroll(*scroller); });
    adjustment->signal_changed().connect([this, scroller] { onScroll(*scroller); });
  }

  grid_.set_name("favorites-grid");
  grid_.get_accessible()->set_name(tr("收藏", "Favorites"));
  grid_.set_column_homogeneous(true);
  grid_.set_column_spacing(kGridSpacing);
  grid_.set_row_spacing(kGridSpacing);
  grid_.set_margin_start(16);
  grid_.set_margin_end(16);
  grid_.set_margin_top(8);
  grid_.set_margin_bottom(16);
  grid_.set_valign(Gtk::ALIGN_START);
  // The logo takes what the square leaves beside the two lines of the name, up to its most.
  grid_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    // Three columns have two gaps between them: an allocation of 400 leaves 400 - 24 = 376, which
    // is 125 for each cell after integer division.
    const int width = (allocation.get_width() - (kGridColumns - 1) * kGridSpacing) / kGridColumns;
    const int size = gridLogoSizeFor(width);
    // An unchanged size ends the cycle of new logos and new layouts, and one pending callback is
    // enough for several layouts in a row.
    if (size == gridLogoSize_ || resizeLogos_.connected()) return;
    // Not while the grid is being laid out: the new logos ask for another layout.
    resizeLogos_ = Glib::signal_idle().connect([this, size] {
      // Stored before the cells are resized, and also handed by syncGrid() to cells built later,
      // so old and new cells agree.
      gridLogoSize_ = size;
      for (auto& [key, cell] : cells_) cell->setLogoSize(size);
      return false;
    });
  });
  gridScroller_.set_name("favorites-grid-scroll");
  gridScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  gridScroller_.add(grid_);

  content_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  content_.add(empty_, "empty");
  content_.add(listScroller_, "list");
  content_.add(gridScroller_, "grid");
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);

  // A stack only switches to a child that is itself visible, so the pages are shown before
  // refresh() picks one. refresh() also sets the visibility of the widgets that opted out of
  // show_all().
  show_all();
  refresh();
}

// Coroutines and dialog callbacks hold their own copy of the alive_ pointer and test the flag
// before they touch the page. It is cleared first, so that dialogs reporting a cancel during
// member destruction find it false.
FavoritesPage::~FavoritesPage() {
  *alive_ = false;
  // The timer and idle callbacks capture the page, so none of them may remain in the main loop
  // after it.
  autoScroll_.disconnect();
  resizeLogos_.disconnect();
  buildMore_.disconnect();
  dropRetired_.disconnect();
  // Retired widgets have no parent left to delete them, and the idle callback that would have done
  // so has just been disconnected.
  for (auto* retired : retired_) delete retired;
}

void FavoritesPage::buildGroupBar() {
  groupBar_.set_name("favorites-group-bar");
  groupBar_.set_spacing(8);
  groupBar_.set_margin_start(16);
  groupBar_.set_margin_end(12);
  groupBar_.set_margin_top(8);
  groupBar_.pack_start(*Gtk::manage(new Gtk::Image("folder-symbolic", Gtk::ICON_SIZE_BUTTON)),
                       Gtk::PACK_SHRINK);
  groupSelect_.set_name("favorites-group-select");
  groupSelect_.signal_changed().connect([this] {
    // Refilling the drop-down or setting its active id in refreshGroupBar() also emits this
    // signal. The flag keeps such changes from being taken for a choice by the user.
    if (updating_) return;
    const std::string id = groupSelect_.get_active_id();
    // The id is empty while no entry is active, and that must not become the shown group.
    if (id.empty() || id == home_.favoriteGroupId) return;
    home_.favoriteGroupId = id;
    refresh();
  });
  groupBar_.pack_start(groupSelect_, Gtk::PACK_SHRINK);

  iconButton(newGroup_, "favorites-new-group", "folder-new-symbolic");
  newGroup_.signal_clicked().connect([this] { async::spawn(createFavoriteGroup()); });
  manageGroup_.set_name("favorites-manage-group");
  manageGroup_.set_relief(Gtk::RELIEF_NONE);
  manageGroup_.set_valign(Gtk::ALIGN_CENTER);
  manageGroup_.set_image(
      *Gtk::manage(new Gtk::Image("view-more-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR)));
  // Keeps show_all() from revealing the button for the default group, which can't be renamed or
  // deleted. refreshGroupBar() sets the visibility.
  manageGroup_.set_no_show_all(true);
  manageMenu_.set_name("favorites-manage-menu");
  renameItem_.set_name("favorites-rename-group");
  deleteItem_.set_name("favorites-delete-group");
  renameItem_.signal_activate().connect([this] { async::spawn(renameFavoriteGroup()); });
  deleteItem_.signal_activate().connect([this] { async::spawn(deleteFavoriteGroup()); });
  manageMenu_.append(renameItem_);
  manageMenu_.append(deleteItem_);
  // The menu is a popup and not a child of the page, so the page's own show_all() does not reach
  // its items.
  manageMenu_.show_all();
  manageGroup_.set_popup(manageMenu_);
  groupBar_.pack_end(manageGroup_, Gtk::PACK_SHRINK);
  groupBar_.pack_end(newGroup_, Gtk::PACK_SHRINK);
  pack_start(groupBar_, Gtk::PACK_SHRINK);
}

void FavoritesPage::buildSortBar() {
  sortBar_.set_name("favorites-sort-bar");
  sortBar_.set_spacing(8);
  sortBar_.set_margin_start(16);
  sortBar_.set_margin_end(12);
  sortBar_.set_margin_bottom(4);
  sortSelect_.set_name("favorites-sort");
  sortSelect_.signal_changed().connect([this] {
    if (updating_) return;
    const std::string value = sortSelect_.get_active_id();
    // Choosing the order already in force starts no operation.
    if (value.empty() || value == home_.controller().favoriteSort()) return;
    async::spawn(change(home_.controller().setFavoriteSort(value)));
  });
  sortBar_.pack_start(sortSelect_, Gtk::PACK_SHRINK);
  viewButton_.set_name("favorites-view");
  viewButton_.set_image(viewIcon_);
  viewButton_.set_relief(Gtk::RELIEF_NONE);
  viewButton_.set_valign(Gtk::ALIGN_CENTER);
  viewButton_.signal_clicked().connect([this] {
    // Asks the controller at the time of the click, so the toggle starts from the current setting
    // and not from the view last drawn.
    const bool grid = home_.controller().favoriteView() == "grid";
    async::spawn(change(home_.controller().setFavoriteView(grid ? "list" : "grid")));
  });
  sortBar_.pack_end(viewButton_, Gtk::PACK_SHRINK);
  pack_start(sortBar_, Gtk::PACK_SHRINK);
}

void FavoritesPage::refresh() {
  auto& controller = home_.controller();
  // The shown group may have been deleted since the last refresh. This comes first because the
  // three steps below all read favoriteGroupId.
  if (home_.favoriteGroupId != kDefaultGroup &&
      !controller.favoriteGroupExists(home_.favoriteGroupId)) {
    home_.favoriteGroupId = kDefaultGroup;
  }
  refreshGroupBar();
  refreshSortBar();
  refreshContent();
}

std::vector<FavoriteGroupChoice> FavoritesPage::groupChoices() const {
  std::vector<FavoriteGroupChoice> choices;
  choices.push_back(FavoriteGroupChoice{kDefaultGroup, tr("默认分组", "Default")});
  for (const auto& group : home_.controller().favoriteGroups()) {
    choices.push_back(FavoriteGroupChoice{group.value("id", ""), group.value("name", "")});
  }
  return choices;
}

void FavoritesPage::refreshGroupBar() {
  std::vector<FavoriteGroupChoice> choices = groupChoices();
  updating_ = true;
  // The choices include the translated name of the default group, so a change of language refills
  // the drop-down just as an added, renamed or deleted group does.
  if (choices != shownGroups_) {
    groupSelect_.remove_all();
    for (const auto& choice : choices) groupSelect_.append(choice.id, choice.name);
    shownGroups_ = std::move(choices);
  }
  // Refilling leaves nothing selected, so the selection is restored here. The same line follows a
  // group change made elsewhere, such as the fallback in refresh().
  if (groupSelect_.get_active_id() != home_.favoriteGroupId) {
    groupSelect_.set_active_id(home_.favoriteGroupId);
  }
  updating_ = false;
  groupSelect_.get_accessible()->set_name(tr("收藏分组", "Favorite group"));
  setTooltip(newGroup_, tr("新建分组", "New group"));
  setTooltip(manageGroup_, tr("管理分组", "Manage group"));
  renameItem_.set_label(tr("重命名", "Rename"));
  deleteItem_.set_label(tr("删除分组", "Delete group"));
  manageGroup_.set_visible(home_.favoriteGroupId != kDefaultGroup);
}

void FavoritesPage::refreshSortBar() {
  auto& controller = home_.controller();
  const std::string language = uiLocale().languageCode;
  updating_ = true;
  if (language != sortLanguage_) {
    sortSelect_.remove_all();
    for (const auto& choice : kSortChoices) sortSelect_.append(choice.id, tr(choice.zh, choice.en));
    sortLanguage_ = language;
  }
  const std::string sort = controller.favoriteSort();
  if (sortSelect_.get_active_id() != sort) sortSelect_.set_active_id(sort);
  updating_ = false;
  sortSelect_.get_accessible()->set_name(tr("排序", "Sort"));

  const bool grid = controller.favoriteView() == "grid";
  // The icon and tooltip name the view that a click leads to, not the current one.
  viewIcon_.set_from_icon_name(grid ? "view-list-symbolic" : "view-grid-symbolic",
                               Gtk::ICON_SIZE_LARGE_TOOLBAR);
  setTooltip(viewButton_, grid ? tr("列表视图", "List view") : tr("台标视图", "Logo view"));
}

void FavoritesPage::refreshContent() {
  auto& controller = home_.controller();
  shown_ = controller.favoriteStations(home_.favoriteGroupId);
  const bool grid = controller.favoriteView() == "grid";
  const bool manual = controller.favoriteSort() == "manual";
  const std::string language = uiLocale().languageCode;
  // sameLook() doesn't compare the language, so without this kept widgets would go on showing
  // texts in the old one.
  if (language != shownLanguage_) {
    // Handles and cells carry texts of their own.
    clearList();
    clearGrid();
    shownLanguage_ = language;
  }
  if (home_.favoriteGroupId != shownGroup_) {
    // Another group starts again at its top.
    built_ = 0;
    shownGroup_ = home_.favoriteGroupId;
  }
  shownGrid_ = grid;
  shownHandles_ = manual && !grid;
  // At least one batch and at most all stations. With 100 stations built_ starts at 40, and after
  // scrolling has raised it to 80 a refresh keeps 80, so the view doesn't lose rows already
  // reached. If the group shrinks to 25, it becomes 25.
  built_ = std::min(shown_.size(), std::max(built_, kBatch));
  buildShown();

  setText(empty_,
          tr("点电台旁的爱心，建立你的收藏", "Tap the heart beside a station to add a favorite"));
  setText(hint_, tr("列表模式拖动右侧手柄，保存自己的顺序",
                    "In list view, drag the handle to save your order"));
  // Matches the condition for handles above, and an empty group has nothing to drag.
  hint_.set_visible(manual && !grid && !shown_.empty());
  content_.set_visible_child(shown_.empty() ? "empty" : grid ? "grid" : "list");
}

// Empties the other view first, so only one of rows_ and cells_ holds widgets at a time. Leaving
// the list also cancels a drag through clearList().
void FavoritesPage::buildShown() {
  if (shownGrid_) {
    clearList();
    syncGrid();
  } else {
    clearGrid();
    syncList();
  }
}

void FavoritesPage::onScroll(Gtk::ScrolledWindow& scroller) {
  // The stack's hidden view is not mapped, and changes to its adjustment must not build rows for
  // the visible one.
  if (built_ >= shown_.size() || buildMore_.connected() || !scroller.get_mapped()) return;
  auto adjustment = scroller.get_vadjustment();
  const double page = adjustment->get_page_size();
  // Builds more when less than one page is left below the view. With a page of 600 and an upper
  // end of 2400, a value of 1000 leaves 800 and nothing happens, while 1300 leaves 500 and the
  // next batch is due. A page size of zero means there is no layout to judge by yet.
  if (page <= 0 || adjustment->get_upper() - adjustment->get_value() - page >= page) return;
  // Not inside the layout that moved the view: the new rows ask for another one.
  buildMore_ = Glib::signal_idle().connect([this] {
    built_ = std::min(shown_.size(), built_ + kBatch);
    buildShown();
    return false;
  });
}

void FavoritesPage::syncList() {
  const bool handles = shownHandles_;
  // A row gets its handle in its constructor, so changing between manual and another order needs
  // new rows throughout.
  if (handles != listHandles_) {
    clearList();
    listHandles_ = handles;
  }
  // The range is valid because refreshContent() limits built_ to the size of shown_ each time it
  // replaces the list.
  const std::vector<Station> stations(shown_.begin(), shown_.begin() + built_);
  const std::vector<std::string> keys = stationKeys(stations);
  std::map<std::string, std::size_t> wanted;
  for (std::size_t i = 0; i < keys.size(); ++i) wanted.emplace(keys[i], i);
  for (auto it = rows_.begin(); it != rows_.end();) {
    auto found = wanted.find(it->first);
    // A station that is still wanted but looks different is removed here, and the last loop then
    // builds it anew because its key is missing.
    if (found != wanted.end() && sameLook(it->second->station, stations[found->second])) {
      ++it;
      continue;
    }
    // The drag keeps raw pointers to these rows, so it has to end before either row is handed over
    // for deletion.
    if (it->second == dragged_ || it->second == dropTarget_) endDrag(true);
    list_.remove(*it->second);
    retire(it->second);
    it = rows_.erase(it);
  }
  // Kept rows take their new places first, so that new rows are inserted where they belong.
  bool moved = false;
  // After the loop above, each remaining key is in `wanted`, so at() finds it.
  for (auto& [key, row] : rows_) {
    const int position = static_cast<int>(wanted.at(key));
    if (row->position != position) {
      row->position = position;
      moved = true;
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (rows_.count(keys[i])) continue;
    auto* row = Gtk::manage(new ListRow(*this, stations[i], handles, static_cast<int>(i)));
    // The sort function places the new row by its position.
    list_.add(*row);
    rows_.emplace(keys[i], row);
  }
  // Adding a row doesn't move the ones already there, so changed positions take effect only when
  // the whole list is sorted again.
  if (moved) list_.invalidate_sort();
}

void FavoritesPage::syncGrid() {
  const std::vector<Station> stations(shown_.begin(), shown_.begin() + built_);
  const std::vector<std::string> keys = stationKeys(stations);
  std::map<std::string, std::size_t> wanted;
  for (std::size_t i = 0; i < keys.size(); ++i) wanted.emplace(keys[i], i);
  for (auto it = cells_.begin(); it != cells_.end();) {
    auto found = wanted.find(it->first);
    if (found != wanted.end() && sameLook(it->second->station, stations[found->second])) {
      ++it;
      continue;
    }
    grid_.remove(*it->second);
    retire(it->second);
    it = cells_.erase(it);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Cells fill the grid row by row: index 7 goes to column 1 of row 2, both counted from zero.
    const int left = static_cast<int>(i) % kGridColumns;
    const int top = static_cast<int>(i) / kGridColumns;
    auto found = cells_.find(keys[i]);
    if (found == cells_.end()) {
      auto* cell = Gtk::manage(new GridCell(*this, stations[i], gridLogoSize_));
      grid_.attach(*cell, left, top);
      cells_.emplace(keys[i], cell);
      continue;
    }
    GtkContainer* grid = GTK_CONTAINER(grid_.gobj());
    GtkWidget* cell = GTK_WIDGET(found->second->gobj());
    int oldLeft = 0;
    int oldTop = 0;
    // Moves a kept cell by its child properties. Taking it out and attaching it again would cost
    // it the keyboard focus.
    gtk_container_child_get(grid, cell, "left-attach", &oldLeft, "top-attach", &oldTop, nullptr);
    if (oldLeft != left || oldTop != top) {
      gtk_container_child_set(grid, cell, "left-attach", left, "top-attach", top, nullptr);
    }
  }
}

void FavoritesPage::retire(Gtk::Widget* widget) {
  retired_.push_back(widget);
  // One idle callback deletes everything retired before it runs.
  if (dropRetired_.connected()) return;
  dropRetired_ = Glib::signal_idle().connect([this] {
    // The member is emptied before the first delete, so the loop owns its list alone and no
    // deleted pointer stays in retired_.
    for (auto* retired : std::exchange(retired_, {})) delete retired;
    return false;
  });
}

void FavoritesPage::clearList() {
  // Must come before the rows go, as the drag points into them.
  endDrag(true);
  for (auto& [key, row] : rows_) {
    list_.remove(*row);
    retire(row);
  }
  rows_.clear();
}

void FavoritesPage::clearGrid() {
  for (auto& [key, cell] : cells_) {
    grid_.remove(*cell);
    retire(cell);
  }
  cells_.clear();
}

int FavoritesPage::gridLogoSizeFor(int cellWidth) {
  // Without a usable width the current size stays, so no resize is scheduled.
  if (cellWidth <= 0) return gridLogoSize_;
  // Two lines of the name, the spacing and the cell's own padding stay below the logo.
  int lineHeight = 0;
  int unused = 0;
  // Measured with the grid's current font, so larger text leaves a smaller logo.
  grid_.create_pango_layout("Ag")->get_pixel_size(unused, lineHeight);
  constexpr int kCellChrome = 16;
  // With a line height of 17, a cell 125 wide leaves 125 - 16 - 6 - 34 = 69 for the logo. A cell
  // 60 wide would leave 4 and is raised to 24, and one 200 wide would leave 144 and is cut to 88.
  const int room = cellWidth - kCellChrome - favorites_detail::kCellSpacing - 2 * lineHeight;
  return std::clamp(std::min(room, cellWidth - kCellChrome), kGridLogoMin, kGridLogoMax);
}

}  // namespace tavirel
