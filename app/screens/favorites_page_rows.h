// The rows of the Favorites tab's list and the squares of its logo grid, with the drag handle
// of manual order. Private to the page's own files.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/l10n/l10n.h"
#include "app/screens/favorites_page.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace favorites_detail {

constexpr int kCellSpacing = 6;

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

}  // namespace favorites_detail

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
      auto* grip = Gtk::manage(new favorites_detail::DragHandle(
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
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, favorites_detail::kCellSpacing};
  Gtk::Box logoSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label name_;
  int logoSize_ = 0;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  Glib::RefPtr<Gtk::GestureMultiPress> rightClick_;
  bool longPressed_ = false;
};

}  // namespace tavirel
