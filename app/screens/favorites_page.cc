#include "app/screens/favorites_page.h"

#include <algorithm>
#include <utility>

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

constexpr int kGridColumns = 3;
constexpr int kGridSpacing = 12;
constexpr int kGridLogoMax = 88;
constexpr int kGridLogoMin = 24;
constexpr int kCellSpacing = 6;
// A drag near the top or bottom edge of the list scrolls it, faster the closer it gets.
constexpr int kAutoScrollEdge = 48;
constexpr unsigned kAutoScrollMs = 30;

struct SortChoice {
  const char* id;
  const char* zh;
  const char* en;
};
constexpr SortChoice kSortChoices[] = {
    {"manual", "手动排序", "Manual order"},
    {"name", "名称排序", "Name"},
    {"added", "最近添加", "Recently added"},
    {"duration", "播放时长", "Play time"},
};

// Whether a built row or cell still shows `b` as it is.
bool sameLook(const Station& a, const Station& b) {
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
    const int n = seen[station.id()]++;
    keys.push_back(n == 0 ? station.id() : station.id() + "\n" + std::to_string(n));
  }
  return keys;
}

void setIfDifferent(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

// The handle at the end of a row in manual order: pressing and dragging it moves the row.
class DragHandle : public Gtk::EventBox {
 public:
  using OnBegin = std::function<void()>;
  using OnUpdate = std::function<void(Gtk::Widget&, double, double)>;
  using OnEnd = std::function<void(bool cancelled)>;

  DragHandle(const std::string& name, OnBegin onBegin, OnUpdate onUpdate, OnEnd onEnd)
      : image_("list-drag-handle-symbolic", Gtk::ICON_SIZE_BUTTON) {
    set_name(name);
    set_valign(Gtk::ALIGN_CENTER);
    set_visible_window(true);
    get_style_context()->add_class("drag-handle");
    image_.set_margin_start(8);
    image_.set_margin_end(12);
    image_.set_margin_top(10);
    image_.set_margin_bottom(10);
    add(image_);
    setTooltip(*this, tr("拖动排序", "Drag to reorder"));
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
    drag_ = Gtk::GestureDrag::create(*this);
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect([this, onBegin](double x, double y) {
      startX_ = x;
      startY_ = y;
      // The list and the scroller around it must not take this press for their own.
      drag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      onBegin();
    });
    drag_->signal_drag_update().connect(
        [this, onUpdate](double dx, double dy) { onUpdate(*this, startX_ + dx, startY_ + dy); });
    drag_->signal_drag_end().connect([onEnd](double, double) { onEnd(false); });
    drag_->signal_cancel().connect([onEnd](GdkEventSequence*) { onEnd(true); });
  }

 protected:
  void on_realize() override {
    Gtk::EventBox::on_realize();
    get_window()->set_cursor(Gdk::Cursor::create(get_display(), "grab"));
  }

 private:
  Gtk::Image image_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double startX_ = 0;
  double startY_ = 0;
};

}  // namespace

// A row of the list: the station row and, in manual order, its handle. The list is sorted by
// `position`, so a new order moves rows instead of rebuilding them.
class FavoritesPage::ListRow : public Gtk::ListBoxRow {
 public:
  ListRow(FavoritesPage& page, const Station& station, bool handle, int position)
      : station(station), position(position) {
    set_name("favorite-row-" + station.id());
    // The station row takes focus and activation; the list row stays out of the way.
    set_can_focus(false);
    set_activatable(false);
    StationTileOptions options;
    options.key = "favorite-" + station.id();
    options.showFavorite = !handle;
    options.onLongPress = [&page, station] { page.moveFavorite(station); };
    tile_ = stationTile(
        page.home_, station, [&page] { return page.shown_; }, options);
    // Right-click and the keyboard's menu key lead to the same sheet as a long press.
    rightClick_ = Gtk::GestureMultiPress::create(*tile_);
    rightClick_->set_button(GDK_BUTTON_SECONDARY);
    rightClick_->signal_pressed().connect(
        [&page, station](int, double, double) { page.moveFavorite(station); });
    tile_->signal_popup_menu().connect([&page, station] {
      page.moveFavorite(station);
      return true;
    });
    line_.pack_start(*tile_, Gtk::PACK_EXPAND_WIDGET);
    if (handle) {
      auto* grip = Gtk::manage(new DragHandle(
          "favorite-handle-" + station.id(), [&page, this] { page.beginDrag(*this); },
          [&page](Gtk::Widget& from, double x, double y) { page.updateDrag(from, x, y); },
          [&page](bool cancelled) { page.endDrag(cancelled); }));
      line_.pack_end(*grip, Gtk::PACK_SHRINK);
    }
    add(line_);
    show_all();
  }

  Station station;
  int position;

 private:
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Widget* tile_ = nullptr;
  Glib::RefPtr<Gtk::GestureMultiPress> rightClick_;
};

// A square of the logo grid: the logo above the name (two lines at most). Its height follows
// its width; the page sets the logo size that fits.
class FavoritesPage::GridCell : public Gtk::Button {
 public:
  GridCell(FavoritesPage& page, const Station& station, int logoSize)
      : station(station), page_(page) {
    set_name("favorite-cell-" + station.id());
    set_relief(Gtk::RELIEF_NONE);
    set_hexpand(true);
    get_style_context()->add_class("favorite-cell");
    get_accessible()->set_name(station.name());
    set_tooltip_text(station.name());
    box_.set_valign(Gtk::ALIGN_CENTER);
    logoSlot_.set_halign(Gtk::ALIGN_CENTER);
    name_.set_text(station.name());
    name_.set_justify(Gtk::JUSTIFY_CENTER);
    name_.set_line_wrap(true);
    name_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    name_.set_lines(2);
    name_.set_ellipsize(Pango::ELLIPSIZE_END);
    // The cell's width decides where the name wraps, not the name's length.
    name_.set_max_width_chars(1);
    name_.get_style_context()->add_class("station-title");
    box_.pack_start(logoSlot_, Gtk::PACK_SHRINK);
    box_.pack_start(name_, Gtk::PACK_SHRINK);
    add(box_);
    setLogoSize(logoSize);

    longPress_ = Gtk::GestureLongPress::create(*this);
    longPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    longPress_->signal_begin().connect([this](GdkEventSequence*) { longPressed_ = false; });
    longPress_->signal_pressed().connect([this](double, double) {
      longPressed_ = true;
      page_.moveFavorite(this->station);
    });
    rightClick_ = Gtk::GestureMultiPress::create(*this);
    rightClick_->set_button(GDK_BUTTON_SECONDARY);
    rightClick_->signal_pressed().connect(
        [this](int, double, double) { page_.moveFavorite(this->station); });
    signal_popup_menu().connect([this] {
      page_.moveFavorite(this->station);
      return true;
    });
    show_all();
  }

  void setLogoSize(int size) {
    if (size == logoSize_) return;
    logoSize_ = size;
    for (auto* child : logoSlot_.get_children()) {
      // A managed widget that was taken out stays alive until deleted.
      logoSlot_.remove(*child);
      delete child;
    }
    logoSlot_.pack_start(*logo(station, size), Gtk::PACK_SHRINK);
  }

  Station station;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::Button::get_preferred_height_for_width_vfunc(width, minimum, natural);
    minimum = std::max(minimum, width);
    natural = std::max(natural, width);
  }
  void on_clicked() override {
    // A long press already did its own action; its release is not a tap.
    if (std::exchange(longPressed_, false)) return;
    async::spawn(page_.home_.act(page_.home_.controller().play(station, page_.shown_)));
  }

 private:
  FavoritesPage& page_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, kCellSpacing};
  Gtk::Box logoSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label name_;
  int logoSize_ = 0;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  Glib::RefPtr<Gtk::GestureMultiPress> rightClick_;
  bool longPressed_ = false;
};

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
  list_.set_sort_func([](Gtk::ListBoxRow* a, Gtk::ListBoxRow* b) {
    return static_cast<ListRow*>(a)->position - static_cast<ListRow*>(b)->position;
  });
  list_.signal_key_press_event().connect(sigc::mem_fun(*this, &FavoritesPage::onListKey), false);
  listScroller_.set_name("favorites-list-scroll");
  listScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroller_.add(list_);
  list_.set_focus_vadjustment(listScroller_.get_vadjustment());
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
    const int width = (allocation.get_width() - (kGridColumns - 1) * kGridSpacing) / kGridColumns;
    const int size = gridLogoSizeFor(width);
    if (size == gridLogoSize_ || resizeLogos_.connected()) return;
    // Not while the grid is being laid out: the new logos ask for another layout.
    resizeLogos_ = Glib::signal_idle().connect([this, size] {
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

  show_all();
  refresh();
}

FavoritesPage::~FavoritesPage() {
  *alive_ = false;
  autoScroll_.disconnect();
  resizeLogos_.disconnect();
  buildMore_.disconnect();
  dropRetired_.disconnect();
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
    if (updating_) return;
    const std::string id = groupSelect_.get_active_id();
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
  manageGroup_.set_no_show_all(true);
  manageMenu_.set_name("favorites-manage-menu");
  renameItem_.set_name("favorites-rename-group");
  deleteItem_.set_name("favorites-delete-group");
  renameItem_.signal_activate().connect([this] { async::spawn(renameFavoriteGroup()); });
  deleteItem_.signal_activate().connect([this] { async::spawn(deleteFavoriteGroup()); });
  manageMenu_.append(renameItem_);
  manageMenu_.append(deleteItem_);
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
    if (value.empty() || value == home_.controller().favoriteSort()) return;
    async::spawn(change(home_.controller().setFavoriteSort(value)));
  });
  sortBar_.pack_start(sortSelect_, Gtk::PACK_SHRINK);
  viewButton_.set_name("favorites-view");
  viewButton_.set_image(viewIcon_);
  viewButton_.set_relief(Gtk::RELIEF_NONE);
  viewButton_.set_valign(Gtk::ALIGN_CENTER);
  viewButton_.signal_clicked().connect([this] {
    const bool grid = home_.controller().favoriteView() == "grid";
    async::spawn(change(home_.controller().setFavoriteView(grid ? "list" : "grid")));
  });
  sortBar_.pack_end(viewButton_, Gtk::PACK_SHRINK);
  pack_start(sortBar_, Gtk::PACK_SHRINK);
}

void FavoritesPage::refresh() {
  auto& controller = home_.controller();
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
  if (choices != shownGroups_) {
    groupSelect_.remove_all();
    for (const auto& choice : choices) groupSelect_.append(choice.id, choice.name);
    shownGroups_ = std::move(choices);
  }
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
  built_ = std::min(shown_.size(), std::max(built_, kBatch));
  buildShown();

  setIfDifferent(empty_, tr("点电台旁的爱心，建立你的收藏",
                            "Tap the heart beside a station to add a favorite"));
  setIfDifferent(hint_, tr("列表模式拖动右侧手柄，保存自己的顺序",
                           "In list view, drag the handle to save your order"));
  hint_.set_visible(manual && !grid && !shown_.empty());
  content_.set_visible_child(shown_.empty() ? "empty" : grid ? "grid" : "list");
}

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
  if (built_ >= shown_.size() || buildMore_.connected() || !scroller.get_mapped()) return;
  auto adjustment = scroller.get_vadjustment();
  const double page = adjustment->get_page_size();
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
  if (handles != listHandles_) {
    clearList();
    listHandles_ = handles;
  }
  const std::vector<Station> stations(shown_.begin(), shown_.begin() + built_);
  const std::vector<std::string> keys = stationKeys(stations);
  std::map<std::string, std::size_t> wanted;
  for (std::size_t i = 0; i < keys.size(); ++i) wanted.emplace(keys[i], i);
  for (auto it = rows_.begin(); it != rows_.end();) {
    auto found = wanted.find(it->first);
    if (found != wanted.end() && sameLook(it->second->station, stations[found->second])) {
      ++it;
      continue;
    }
    if (it->second == dragged_ || it->second == dropTarget_) endDrag(true);
    list_.remove(*it->second);
    retire(it->second);
    it = rows_.erase(it);
  }
  // Kept rows take their new places first, so that new rows are inserted where they belong.
  bool moved = false;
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
    list_.add(*row);
    rows_.emplace(keys[i], row);
  }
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
    gtk_container_child_get(grid, cell, "left-attach", &oldLeft, "top-attach", &oldTop, nullptr);
    if (oldLeft != left || oldTop != top) {
      gtk_container_child_set(grid, cell, "left-attach", left, "top-attach", top, nullptr);
    }
  }
}

void FavoritesPage::retire(Gtk::Widget* widget) {
  retired_.push_back(widget);
  if (dropRetired_.connected()) return;
  dropRetired_ = Glib::signal_idle().connect([this] {
    for (auto* retired : std::exchange(retired_, {})) delete retired;
    return false;
  });
}

void FavoritesPage::clearList() {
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
  if (cellWidth <= 0) return gridLogoSize_;
  // Two lines of the name, the spacing and the cell's own padding stay below the logo.
  int lineHeight = 0;
  int unused = 0;
  grid_.create_pango_layout("Ag")->get_pixel_size(unused, lineHeight);
  constexpr int kCellChrome = 16;
  const int room = cellWidth - kCellChrome - kCellSpacing - 2 * lineHeight;
  return std::clamp(std::min(room, cellWidth - kCellChrome), kGridLogoMin, kGridLogoMax);
}

void FavoritesPage::reorder(int from, int to) {
  async::spawn(change(home_.controller().reorderFavoritesInGroup(home_.favoriteGroupId, from, to)));
}

void FavoritesPage::beginDrag(ListRow& row) {
  endDrag(true);
  dragged_ = &row;
  row.set_opacity(0.6);
  setDropTarget(&row);
}

void FavoritesPage::updateDrag(Gtk::Widget& handle, double x, double y) {
  if (!dragged_ || rows_.empty()) return;
  int listX = 0;
  int listY = 0;
  int viewX = 0;
  int viewY = 0;
  if (!handle.translate_coordinates(list_, static_cast<int>(x), static_cast<int>(y), listX,
                                    listY) ||
      !handle.translate_coordinates(listScroller_, static_cast<int>(x), static_cast<int>(y), viewX,
                                    viewY)) {
    return;
  }
  Gtk::ListBoxRow* target = list_.get_row_at_y(listY);
  if (!target) {
    target = list_.get_row_at_index(listY < 0 ? 0 : static_cast<int>(rows_.size()) - 1);
  }
  setDropTarget(target);
  dragViewY_ = viewY;
  const int height = listScroller_.get_allocated_height();
  if ((viewY < kAutoScrollEdge || viewY > height - kAutoScrollEdge) && !autoScroll_.connected()) {
    autoScroll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &FavoritesPage::autoScroll),
                                                 kAutoScrollMs);
  }
}

bool FavoritesPage::autoScroll() {
  if (!dragged_) return false;
  const double height = listScroller_.get_allocated_height();
  double step = 0;
  if (dragViewY_ < kAutoScrollEdge) {
    step = -(kAutoScrollEdge - std::max(0.0, dragViewY_)) / 3;
  } else if (dragViewY_ > height - kAutoScrollEdge) {
    step = (kAutoScrollEdge - std::max(0.0, height - dragViewY_)) / 3;
  }
  if (step == 0) return false;
  auto adjustment = listScroller_.get_vadjustment();
  const double before = adjustment->get_value();
  adjustment->set_value(std::clamp(before + step, adjustment->get_lower(),
                                   adjustment->get_upper() - adjustment->get_page_size()));
  int listX = 0;
  int listY = 0;
  if (listScroller_.translate_coordinates(list_, 0, static_cast<int>(dragViewY_), listX, listY)) {
    if (auto* target = list_.get_row_at_y(listY)) setDropTarget(target);
  }
  return adjustment->get_value() != before;
}

void FavoritesPage::setDropTarget(Gtk::ListBoxRow* row) {
  if (row == dropTarget_) return;
  dropTarget_ = row;
  if (row) {
    list_.drag_highlight_row(*row);
  } else {
    list_.drag_unhighlight_row();
  }
}

void FavoritesPage::endDrag(bool cancelled) {
  autoScroll_.disconnect();
  if (!dragged_) return;
  const int from = dragged_->get_index();
  const int to = dropTarget_ ? dropTarget_->get_index() : from;
  dragged_->set_opacity(1);
  dragged_ = nullptr;
  setDropTarget(nullptr);
  if (!cancelled && from >= 0 && to >= 0 && from != to) reorder(from, to);
}

bool FavoritesPage::onListKey(GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool up = event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up;
  const bool down = event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down;
  if (modifiers != GDK_MOD1_MASK || !(up || down) || !shownHandles_) return false;
  auto* row = dynamic_cast<ListRow*>(list_.get_focus_child());
  if (!row) return false;
  const int from = row->get_index();
  const int to = from + (up ? -1 : 1);
  if (to < 0 || to >= static_cast<int>(shown_.size())) return true;
  // The row stays built (and focused) where it goes.
  if (static_cast<std::size_t>(to) >= built_) {
    built_ = std::min(shown_.size(), built_ + kBatch);
    buildShown();
  }
  reorder(from, to);
  return true;
}

}  // namespace tavirel
