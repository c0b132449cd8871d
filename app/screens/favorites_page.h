// The Favorites tab: one group at a time (RadioHome::favoriteGroupId), its group bar, the order
// and view choices, and the favourites as station rows or a grid of logos. In manual order the
// list view reorders by dragging a row's handle or with Alt+Up / Alt+Down on the focused row.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/station.h"
#include "app/platform/async/task.h"
#include "app/screens/dialog_slot.h"
#include "app/screens/favorite_group_dialogs.h"

namespace tavirel {

class RadioHome;

class FavoritesPage : public Gtk::Box {
 public:
  static constexpr const char* kDefaultGroup = "default";
  // Rows and cells are built in batches of this many as they come near the view.
  static constexpr std::size_t kBatch = 40;

  explicit FavoritesPage(RadioHome& home);
  ~FavoritesPage() override;

  // Re-reads the controller; runs on every main notification. Rows and cells that still show
  // the same station are kept and only put in their new order.
  void refresh();

  // The sheet that moves `station` (a favourite of the shown group) to another group.
  void moveFavorite(const Station& station);
  // Asks for a group name: the text as typed after "Save", none when cancelled.
  async::Task<std::optional<std::string>> promptFavoriteGroupName(std::string initial);
  // Creates a group and shows it; a refusal becomes a snack bar.
  async::Task<void> createFavoriteGroup();
  // Rename and delete the shown group (never the default one).
  async::Task<void> renameFavoriteGroup();
  async::Task<void> deleteFavoriteGroup();

  // The stations shown, in their order, and how many of them have their row or cell yet.
  const std::vector<Station>& shownStations() const { return shown_; }
  std::size_t builtCount() const { return built_; }
  // Open dialogs, or null.
  FavoriteGroupNameDialog* nameDialog() { return nameDialog_.get(); }
  DeleteFavoriteGroupDialog* deleteDialog() { return deleteDialog_.get(); }
  MoveToGroupDialog* moveDialog() { return moveDialog_.get(); }
  // The menu of the manage button (rename, delete).
  Gtk::Menu& manageMenu() { return manageMenu_; }

 private:
  class ListRow;
  class GridCell;

  void buildGroupBar();
  void buildSortBar();
  void refreshGroupBar();
  void refreshSortBar();
  void refreshContent();
  // Puts the first built_ of the shown stations in the list or the grid.
  void buildShown();
  void syncList();
  void syncGrid();
  void onScroll(Gtk::ScrolledWindow& scroller);
  // Rows and cells taken out of their container: a managed widget that was removed stays
  // alive until deleted. They go once the loop is idle, as one may be running a handler.
  void retire(Gtk::Widget* widget);
  void clearList();
  void clearGrid();
  // The logo size of grid cells `cellWidth` wide.
  int gridLogoSizeFor(int cellWidth);
  std::vector<FavoriteGroupChoice> groupChoices() const;

  // Runs a change through the home screen's `act`, then re-reads the controller (a refused
  // change puts the drop-downs back).
  async::Task<void> change(async::Task<void> operation);
  async::Task<bool> confirmDelete();
  void reorder(int from, int to);

  // Dragging a row's handle: the row under the pointer is where it goes.
  void beginDrag(ListRow& row);
  void updateDrag(Gtk::Widget& handle, double x, double y);
  void endDrag(bool cancelled);
  void setDropTarget(Gtk::ListBoxRow* row);
  bool autoScroll();
  bool onListKey(GdkEventKey* event);

  RadioHome& home_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool updating_ = false;

  // Group bar.
  Gtk::Box groupBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::ComboBoxText groupSelect_;
  Gtk::Button newGroup_;
  // The menu outlives its button, which lets go of it first.
  Gtk::Menu manageMenu_;
  Gtk::MenuItem renameItem_;
  Gtk::MenuItem deleteItem_;
  Gtk::MenuButton manageGroup_;
  std::vector<FavoriteGroupChoice> shownGroups_;
  // Order and view.
  Gtk::Box sortBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::ComboBoxText sortSelect_;
  Gtk::Image viewIcon_;
  Gtk::Button viewButton_;
  std::string sortLanguage_;
  Gtk::Label hint_;
  // Content.
  Gtk::Stack content_;
  Gtk::Label empty_;
  Gtk::ScrolledWindow listScroller_;
  Gtk::ListBox list_;
  Gtk::ScrolledWindow gridScroller_;
  Gtk::Grid grid_;

  std::vector<Station> shown_;
  std::size_t built_ = 0;
  std::string shownGroup_;
  std::string shownLanguage_;
  bool shownGrid_ = false;
  bool shownHandles_ = false;
  // Whether the rows of the list have handles.
  bool listHandles_ = false;
  sigc::connection buildMore_;
  std::vector<Gtk::Widget*> retired_;
  sigc::connection dropRetired_;
  std::map<std::string, ListRow*> rows_;
  std::map<std::string, GridCell*> cells_;
  int gridLogoSize_ = 88;
  sigc::connection resizeLogos_;

  // The drag of a handle under way.
  ListRow* dragged_ = nullptr;
  Gtk::ListBoxRow* dropTarget_ = nullptr;
  double dragViewY_ = 0;
  sigc::connection autoScroll_;

  // Dialogs that were hidden unanswered, or are still open when the page goes, report a cancel
  // as they are destroyed.
  DialogSlot<FavoriteGroupNameDialog> nameDialog_;
  DialogSlot<DeleteFavoriteGroupDialog> deleteDialog_;
  DialogSlot<MoveToGroupDialog> moveDialog_;
};

}  // namespace tavirel
