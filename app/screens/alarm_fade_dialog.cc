/*
 * Edits a working copy of the ramp settings with three sliders and hands the outcome to a callback
 * at most once. A slider's handler writes its rounded value into `values_` and calls `refresh`,
 * which pushes the working values back into the labels and sliders; `updating_` keeps that push
 * from re-entering the handlers. A button or closing the window leads to `on_response`, and the
 * destructor answers with none if nothing was reported before.
 */
#include "app/screens/alarm_fade_dialog.h"

#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "app/l10n/l10n.h"

namespace tavirel {

AlarmFadeDialog::AlarmFadeDialog(Gtk::Window* parent, AlarmFadeSettings values, OnClose onClose)
    : Gtk::Dialog(tr("闹钟音量渐增", "Alarm volume ramp"), true),
      onClose_(std::move(onClose)),
      values_(clampedAlarmFade(values)) {
  set_name("alarm-fade-dialog");
  get_style_context()->add_class("radio-dialog");
  if (parent) set_transient_for(*parent);
  set_default_size(420, -1);
  set_resizable(false);

  content_.set_margin_top(12);
  content_.set_margin_bottom(12);
  content_.set_margin_start(24);
  content_.set_margin_end(24);
  addSlider(startText_, start_, "alarm-fade-start", 10, 100);
  addSlider(endText_, end_, "alarm-fade-end", values_.start, 100);
  addSlider(secondsText_, seconds_, "alarm-fade-seconds", 10, 60);
  // The handlers are connected after the ranges are set: `set_range` can move a slider's value,
  // and a handler already attached would write that over the initial settings.
  start_.signal_value_changed().connect([this] {
    if (updating_) return;
    values_.start = std::lround(start_.get_value());
    // Raising the start past the end drags the end along: with 30 and 50, moving the start to 70
    // makes both 70.
    if (values_.end < values_.start) values_.end = values_.start;
    refresh();
  });
  end_.signal_value_changed().connect([this] {
    if (updating_) return;
    values_.end = std::lround(end_.get_value());
    refresh();
  });
  seconds_.signal_value_changed().connect([this] {
    if (updating_) return;
    values_.seconds = std::lround(seconds_.get_value());
    refresh();
  });
  get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  // A later `show_all` on the dialog skips the two widgets marked below, so their visibility stays
  // with `refresh`.
  content_.show_all();
  // The ending volume is only offered while the start leaves room for it.
  endText_.set_no_show_all(true);
  end_.set_no_show_all(true);

  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("alarm-fade-cancel");
  auto* save = add_button(tr("保存", "Save"), Gtk::RESPONSE_OK);
  save->set_name("alarm-fade-save");
  save->get_style_context()->add_class("suggested-action");
  refresh();
}

AlarmFadeDialog::~AlarmFadeDialog() {
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::nullopt);
}

void AlarmFadeDialog::addSlider(Gtk::Label& label, Gtk::Scale& scale, const char* key, double from,
                                double to) {
  label.set_name(std::string(key) + "-text");
  label.set_xalign(0);
  scale.set_name(key);
  scale.set_range(from, to);
  scale.set_increments(1, 10);
  scale.set_digits(0);
  scale.set_round_digits(0);
  scale.set_draw_value(false);
  content_.pack_start(label, Gtk::PACK_SHRINK);
  content_.pack_start(scale, Gtk::PACK_SHRINK);
}

void AlarmFadeDialog::refresh() {
  const std::string startText = tr("起始音量：" + std::to_string(values_.start) + "%",
                                   "Starting volume: " + std::to_string(values_.start) + "%");
  const std::string endText = tr("结束音量：" + std::to_string(values_.end) + "%",
                                 "Ending volume: " + std::to_string(values_.end) + "%");
  const std::string secondsText =
      tr("每档间隔：" + std::to_string(values_.seconds) + " 秒",
         "Step interval: " + std::to_string(values_.seconds) + " seconds");
  updating_ = true;
  // Narrowing the range can move the slider and emit a change, so it happens while `updating_` is
  // set.
  end_.set_range(static_cast<double>(values_.start), 100);
  for (auto [label, scale, text, value] :
       {std::tuple{&startText_, &start_, &startText, values_.start},
        std::tuple{&endText_, &end_, &endText, values_.end},
        std::tuple{&secondsText_, &seconds_, &secondsText, values_.seconds}}) {
    label->set_text(*text);
    scale->get_accessible()->set_name(*text);
    if (std::lround(scale->get_value()) != value) scale->set_value(static_cast<double>(value));
  }
  updating_ = false;
  const bool room = values_.start < 100;
  endText_.set_visible(room);
  end_.set_visible(room);
}

void AlarmFadeDialog::on_response(int response) {
  std::optional<AlarmFadeSettings> saved;
  if (response == Gtk::RESPONSE_OK) saved = values_;
  hide();
  // The callback is moved out before it runs, so the destructor finds none left and it cannot be
  // called twice.
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(saved);
}

}  // namespace tavirel
