#include "app/screens/station_tile.h"

#include <cmath>
#include <numbers>

#include "app/l10n/l10n.h"
#include "app/platform/async/signal.h"
#include "app/screens/painted_stamp.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_artwork.h"
#include "app/services/station_artwork_cache.h"

namespace tavirel {

namespace {

// The logo's place in a row: a square of the logo's size. Its content brings its own rounded
// corners (the placeholder is painted so, a loaded logo is cut so once): GTK 3's CSS radius
// does not clip images, and clipping on every paint made the row slow to draw.
class LogoSquare : public Gtk::Box {
 public:
  LogoSquare(Gtk::Widget& child, int size) {
    set_size_request(size, size);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    get_style_context()->add_class("station-logo");
    pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  }
};

// A radio set drawn in the primary colour on a pale blue square.
class FallbackLogo : public Gtk::DrawingArea {
 public:
  explicit FallbackLogo(int size) {
    set_size_request(size, size);
    set_name("fallback-logo");
    get_style_context()->add_class("fallback-logo");
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    paintStamp(cr, "fallback-logo", w, h,
               [w, h](const Cairo::RefPtr<Cairo::Context>& cr) { draw(cr, w, h); });
    return true;
  }

 private:
  static void draw(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
    roundedRectangle(cr, w, h, logoCornerRadius(static_cast<int>(std::min(w, h))));
    cr->clip();
    cr->set_source_rgb(0xE1 / 255.0, 0xF3 / 255.0, 0xFF / 255.0);
    cr->paint();
    // The icon takes half the square: a body with a speaker grille, a dial and an antenna.
    const double s = std::min(w, h) / 2;
    const double x = (w - s) / 2;
    const double bodyTop = (h - s) / 2 + s * 0.32;
    const double bodyHeight = s * 0.62;
    cr->set_source_rgb(0x4F / 255.0, 0x93 / 255.0, 0xF6 / 255.0);
    cr->set_line_width(std::max(1.0, s * 0.07));
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->move_to(x + s * 0.22, bodyTop);
    cr->line_to(x + s * 0.78, (h - s) / 2 + s * 0.06);
    cr->stroke();
    cr->save();
    cr->translate(x, bodyTop);
    roundedRectangle(cr, s, bodyHeight, s * 0.1);
    cr->fill();
    cr->restore();
    cr->set_source_rgb(0xE1 / 255.0, 0xF3 / 255.0, 0xFF / 255.0);
    cr->arc(x + s * 0.3, bodyTop + bodyHeight / 2, bodyHeight * 0.3, 0, 2 * std::numbers::pi);
    cr->fill();
    cr->rectangle(x + s * 0.58, bodyTop + bodyHeight * 0.28, s * 0.3, bodyHeight * 0.14);
    cr->rectangle(x + s * 0.58, bodyTop + bodyHeight * 0.58, s * 0.3, bodyHeight * 0.14);
    cr->fill();
  }
};

// A heart, filled or outlined, in the widget's CSS colour.
class HeartIcon : public Gtk::DrawingArea {
 public:
  HeartIcon() {
    set_size_request(20, 20);
    set_valign(Gtk::ALIGN_CENTER);
  }
  void setFilled(bool filled) {
    if (filled == filled_) return;
    filled_ = filled;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Gdk::RGBA color = get_style_context()->get_color(get_state_flags());
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    const std::string key =
        std::string(filled_ ? "heart-filled-" : "heart-outline-") + color.to_string();
    paintStamp(cr, key, w, h,
               [w, h, color, filled = filled_](const Cairo::RefPtr<Cairo::Context>& cr) {
                 draw(cr, w, h, color, filled);
               });
    return true;
  }

 private:
  static void draw(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h,
                   const Gdk::RGBA& color, bool filled) {
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    const double s = std::min(w, h);
    cr->translate((w - s) / 2, (h - s) / 2);
    cr->scale(s / 24, s / 24);
    cr->move_to(12, 20.5);
    cr->curve_to(5, 15.5, 2.5, 12, 2.5, 8.5);
    cr->curve_to(2.5, 5.5, 4.8, 3.5, 7.3, 3.5);
    cr->curve_to(9.3, 3.5, 11, 4.6, 12, 6.3);
    cr->curve_to(13, 4.6, 14.7, 3.5, 16.7, 3.5);
    cr->curve_to(19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
    cr->curve_to(21.5, 12, 19, 15.5, 12, 20.5);
    cr->close_path();
    if (filled) {
      cr->fill();
    } else {
      cr->set_line_width(2);
      cr->set_line_join(Cairo::LINE_JOIN_ROUND);
      cr->stroke();
    }
  }

 private:
  bool filled_ = false;
};

// The row is one flat button (tap and keyboard activation play); the favourite toggle is a
// button of its own inside it, which takes its clicks before the row sees them.
class StationTile : public Gtk::Button {
 public:
  StationTile(RadioHome& home, const Station& station, std::function<std::vector<Station>()> queue,
              StationTileOptions options)
      : home_(home),
        station_(station),
        queue_(std::move(queue)),
        onLongPress_(options.onLongPress) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("station-tile");
    if (!options.key.empty()) set_name(options.key);
    get_accessible()->set_name(station.name());

    row_.set_spacing(14);
    row_.pack_start(*logo(station), Gtk::PACK_SHRINK);
    title_.set_text(station.name());
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.get_style_context()->add_class("station-title");
    subtitle_.set_xalign(0);
    subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_.get_style_context()->add_class("station-subtitle");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    if (options.trailing) {
      options.trailing->set_valign(Gtk::ALIGN_CENTER);
      row_.pack_end(*options.trailing, Gtk::PACK_SHRINK);
    } else if (options.showFavorite) {
      favorite_ = Gtk::manage(new Gtk::Button());
      favorite_->set_name(options.key.empty() ? "favorite-toggle" : options.key + "-favorite");
      favorite_->set_relief(Gtk::RELIEF_NONE);
      favorite_->set_valign(Gtk::ALIGN_CENTER);
      favorite_->get_style_context()->add_class("favorite-toggle");
      favorite_->add(heart_);
      favorite_->signal_clicked().connect(
          [this] { async::spawn(home_.act(home_.controller().toggleFavorite(station_))); });
      row_.pack_end(*favorite_, Gtk::PACK_SHRINK);
    }
    // The heart and the texts follow the controller (favourites, language); the row is kept.
    changes_ = home_.controller().addListener([this] { update(); });
    add(row_);
    if (onLongPress_) {
      longPress_ = Gtk::GestureLongPress::create(*this);
      longPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
      longPress_->signal_pressed().connect([this](double, double) {
        longPressed_ = true;
        onLongPress_();
      });
      longPress_->signal_begin().connect([this](GdkEventSequence*) { longPressed_ = false; });
    }
    update();
    show_all();
  }

 protected:
  // A button's input window goes on top of its parent's when mapped, and the row's own comes
  // last, so it would take every click meant for a button inside it (the heart). Put those
  // back on top.
  void on_map() override {
    Gtk::Button::on_map();
    raiseInnerButtons(row_);
  }

  void on_clicked() override {
    // A long press already did its own action; its release is not a tap.
    if (std::exchange(longPressed_, false)) return;
    async::spawn(home_.act(home_.controller().play(station_, queue_())));
  }

 private:
  void update() {
    const std::string subtitle = stationSubtitle(station_);
    if (subtitle_.get_text() != subtitle) subtitle_.set_text(subtitle);
    if (!favorite_) return;
    const std::string tip = tr("收藏", "Favorite");
    if (favorite_->get_tooltip_text() != tip) {
      favorite_->set_tooltip_text(tip);
      favorite_->get_accessible()->set_name(tip);
    }
    const bool on = home_.controller().favorite(station_.id());
    heart_.setFilled(on);
    auto style = favorite_->get_style_context();
    if (on) {
      style->add_class("on");
    } else {
      style->remove_class("on");
    }
  }

  static void raiseInnerButtons(Gtk::Container& container) {
    for (Gtk::Widget* child : container.get_children()) {
      if (auto* button = dynamic_cast<Gtk::Button*>(child); button && button->get_mapped()) {
        if (GdkWindow* input = gtk_button_get_event_window(button->gobj())) {
          gdk_window_raise(input);
        }
      }
      if (auto* inner = dynamic_cast<Gtk::Container*>(child)) raiseInnerButtons(*inner);
    }
  }

  RadioHome& home_;
  Station station_;
  std::function<std::vector<Station>()> queue_;
  std::function<void()> onLongPress_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Button* favorite_ = nullptr;
  HeartIcon heart_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  bool longPressed_ = false;
  Subscription changes_;
};

}  // namespace

std::string stationSubtitle(const Station& station) {
  std::string languages;
  for (const auto& language : station.language()) {
    if (!languages.empty()) languages += " / ";
    languages += language;
  }
  if (languages.empty()) languages = tr("语言未知", "Unknown language");
  return station.flag() + "  " + languages;
}

Gtk::Widget* stationTile(RadioHome& home, const Station& station, const std::vector<Station>& queue,
                         StationTileOptions options) {
  return stationTile(
      home, station, [queue] { return queue; }, std::move(options));
}

Gtk::Widget* stationTile(RadioHome& home, const Station& station,
                         std::function<std::vector<Station>()> queue, StationTileOptions options) {
  return Gtk::manage(new StationTile(home, station, std::move(queue), std::move(options)));
}

Gtk::Widget* logo(const Station& station, int size) {
  const std::string url = station.logoUrl();
  bool valid = false;
  if (!url.empty()) {
    try {
      valid = StationArtworkCache::shared().validUrl(url);
    } catch (const std::exception& e) {
      // A broken origin setting stops start-up long before; a placeholder is all a row needs.
      g_debug("Station artwork cache unavailable: %s", e.what());
    }
  }
  Gtk::Widget* content = fallbackLogo(size);
  if (valid) content = Gtk::manage(new StationArtwork(url, size, *content));
  auto* square = Gtk::manage(new LogoSquare(*content, size));
  square->show_all();
  return square;
}

Gtk::Widget* fallbackLogo(int size) {
  return Gtk::manage(new FallbackLogo(size));
}

void LogoSlot::setStation(const Station& station) {
  const std::string key = station.id() + "\n" + station.logoUrl();
  if (key == shown_) return;
  for (auto* child : get_children()) remove(*child);
  auto* image = logo(station, size_);
  pack_start(*image, Gtk::PACK_SHRINK);
  image->show_all();
  shown_ = key;
}

}  // namespace tavirel
