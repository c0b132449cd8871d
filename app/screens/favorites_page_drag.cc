// Reordering the Favorites tab's list in manual order: dragging a row by its handle (the list
// scrolls near its edges) and Alt+Up/Alt+Down on a row.
#include <algorithm>

#include "app/screens/favorites_page.h"
#include "app/screens/favorites_page_rows.h"

namespace tavirel {

namespace {
// A drag near the top or bottom edge of the list scrolls it, faster the closer it gets.
constexpr int kAutoScrollEdge = 48;
// With steps of at most 48 / 3 = 16 pixels, this gives a top speed of about 530 pixels a second.
constexpr unsigned kAutoScrollMs = 30;
}  // namespace

// `from` and `to` are positions among the shown rows; the controller counts every favourite
// of the group, shown or not.
void FavoritesPage::reorder(int from, int to) {
  // Takes the ids from shown_ and not from the built rows, so stations without a row yet count
  // too. groupMove() turns the two positions into a move within the whole group, or gives nothing
  // when there is no move to make.
  RadioController& controller = home_.controller();
  std::vector<std::string> shown;
  for (const Station& station : shown_) shown.push_back(station.id());
  const auto move =
      groupMove(controller.favoriteGroupMembers(home_.favoriteGroupId), shown, from, to);
  if (!move) return;
  async::spawn(
      change(controller.reorderFavoritesInGroup(home_.favoriteGroupId, move->first, move->second)));
}

void FavoritesPage::beginDrag(ListRow& row) {
  endDrag(true);
  dragged_ = &row;
  row.set_opacity(0.6);
  // Starting on the row itself means that a press and release without movement ends with equal
  // positions and changes nothing.
  setDropTarget(&row);
}

void FavoritesPage::updateDrag(Gtk::Widget& handle, double x, double y) {
  // A refresh may have ended the drag by removing its row while the pointer is still down. Later
  // movements are then ignored.
  if (!dragged_ || rows_.empty()) return;
  int listX = 0;
  int listY = 0;
  int viewX = 0;
  int viewY = 0;
  // The point is relative to the handle. In list coordinates it finds the row, and in scroller
  // coordinates it tells how near the visible edge is.
  if (!handle.translate_coordinates(list_, static_cast<int>(x), static_cast<int>(y), listX,
                                    listY) ||
      !handle.translate_coordinates(listScroller_, static_cast<int>(x), static_cast<int>(y), viewX,
                                    viewY)) {
    return;
  }
  Gtk::ListBoxRow* target = list_.get_row_at_y(listY);
  if (!target) {
    // Above the first row the target is the first one, and in the empty space below the rows it is
    // the last built one.
    target = list_.get_row_at_index(listY < 0 ? 0 : static_cast<int>(rows_.size()) - 1);
  }
  setDropTarget(target);
  // Kept for autoScroll(), which goes on while the pointer rests and sends no updates.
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
  // The step grows towards the edge: 12 pixels from the top it is -(48 - 12) / 3 = -12, and at or
  // beyond the edge it is -16. The bottom mirrors this. Between the two zones the step is zero and
  // the timer stops until updateDrag() starts it again.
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
  // Scrolling moves the rows under a resting pointer, so the target is looked up again.
  if (listScroller_.translate_coordinates(list_, 0, static_cast<int>(dragViewY_), listX, listY)) {
    if (auto* target = list_.get_row_at_y(listY)) setDropTarget(target);
  }
  // At either end the value no longer changes, which stops the timer.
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
  // Makes repeated calls harmless: once a drag is over, another end or cancel does nothing.
  if (!dragged_) return;
  // Both indexes are read before the pointers are cleared, and the pointers are cleared before
  // reorder(), whose refresh may come back here through syncList().
  const int from = dragged_->get_index();
  const int to = dropTarget_ ? dropTarget_->get_index() : from;
  dragged_->set_opacity(1);
  dragged_ = nullptr;
  setDropTarget(nullptr);
  if (!cancelled && from >= 0 && to >= 0 && from != to) reorder(from, to);
}

bool FavoritesPage::onListKey(GdkEventKey* event) {
  // Leaves out lock keys such as Caps Lock, so exactly Alt is required whether or not they are on.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool up = event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up;
  const bool down = event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down;
  if (modifiers != GDK_MOD1_MASK || !(up || down) || !shownHandles_) return false;
  // The focus sits on the station tile inside, and the list reports the row that contains it.
  auto* row = dynamic_cast<ListRow*>(list_.get_focus_child());
  if (!row) return false;
  const int from = row->get_index();
  const int to = from + (up ? -1 : 1);
  // At either end the key is still consumed, so it does not fall through to the list's own
  // handling.
  if (to < 0 || to >= static_cast<int>(shown_.size())) return true;
  // The row stays built (and focused) where it goes.
  if (static_cast<std::size_t>(to) >= built_) {
    // With 40 rows built out of 100, moving row 39 down targets position 40, so the next batch is
    // built first.
    built_ = std::min(shown_.size(), built_ + kBatch);
    buildShown();
  }
  reorder(from, to);
  return true;
}

}  // namespace tavirel
