/*
 * Edits a copy of an alarm in a modal dialog and hands it back through a callback when it closes.
 * The draft is the single source of truth: signal handlers write the user's choice into it, and
 * refresh() copies it back to the widgets and shows only the section of the selected type. While
 * refresh() runs, updating_ makes the handlers ignore the signals it causes. The callback runs at
 * most once, with the draft after Save and with nothing after any other way of closing,
 * destruction included.
 */
#include "app/screens/alarm_editor.h"

#include <utility>

#include "app/l10n/l10n.h"
#include "app/model/alarm_labels.h"

namespace tavirel {

namespace {

// `type` is the value stored in the draft and the ending of the button's widget name; the other
// two are the button's text in each language.
struct TypeChoice {
  const char* type;
  const char* zh;
  const char* en;
};
// The position in this table is also the button's index in typeButtons_, and the order in which
// the segments appear.
constexpr std::array<TypeChoice, 3> kTypes = {{
    {"weekly", "星期", "Weekly"},
    {"chinaWorkday", "工作日", "Workday"},
    {"cycle", "特殊", "Special"},
}};

Gtk::Label* caption(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->get_style_context()->add_class("secondary-text");
  return label;
}

// A drop-down of the numbers from..to, named by its identifying key and for assistive
// technology.
void numberChoice(Gtk::ComboBoxText& box, const char* name, int from, int to,
                  const std::string& label) {
  box.set_name(name);
  box.remove_all();
  // The number serves as both id and text, which lets setActiveNumber and activeNumber work by id
  // rather than by row: in a list from 1, the number 5 sits in row 4.
  for (int n = from; n <= to; ++n) box.append(std::to_string(n), std::to_string(n));
  box.get_accessible()->set_name(label);
}

// A number the list does not hold matches no id, so the selection stays as it was.
void setActiveNumber(Gtk::ComboBoxText& box, int value) {
  const std::string id = std::to_string(value);
  if (box.get_active_id() != id) box.set_active_id(id);
}

// With nothing selected the id is empty and std::stoi throws; the caller's current value then
// comes back, so the draft is left unchanged.
int activeNumber(Gtk::ComboBoxText& box, int fallback) {
  try {
    return std::stoi(box.get_active_id().raw());
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

AlarmEditor::AlarmEditor(Gtk::Window* parent, bool editing, std::vector<Station> choices,
                         AlarmDraft draft, OnClose onClose)
    : Gtk::Dialog(editing ? tr("修改闹钟", "Edit alarm") : tr("新的电台闹钟", "New station alarm"),
                  true),
      onClose_(std::move(onClose)),
      choices_(std::move(choices)),
      draft_(std::move(draft)) {
  set_name("alarm-editor");
  get_style_context()->add_class("radio-dialog");
  if (parent) set_transient_for(*parent);
  set_default_size(440, -1);
  set_resizable(false);

  content_.set_margin_top(12);
  content_.set_margin_bottom(12);
  content_.set_margin_start(24);
  content_.set_margin_end(24);
  buildTypes(content_);
  buildStation(content_);

  time_.set_name("alarm-time");
  time_.set_relief(Gtk::RELIEF_NONE);
  time_.set_halign(Gtk::ALIGN_CENTER);
  Pango::AttrList large;
  // Pango counts absolute sizes in 1/1024 of a device unit, hence the factor: 32 * 1024 = 32768.
  auto size = Pango::Attribute::create_attr_size_absolute(32 * PANGO_SCALE);
  large.insert(size);
  timeText_.set_attributes(large);
  time_.add(timeText_);
  time_.signal_clicked().connect([this] { pickTime(); });
  content_.pack_start(time_, Gtk::PACK_SHRINK);

  buildWeekdays(content_);
  workdayNote_.set_name("alarm-workday-note");
  workdayNote_.set_text(
      tr("依据中国公共假期与调休安排，仅在工作日鸣响。",
         "Rings only on China workdays, including official holiday adjustments."));
  workdayNote_.set_xalign(0);
  workdayNote_.set_line_wrap(true);
  workdayNote_.set_max_width_chars(44);
  content_.pack_start(workdayNote_, Gtk::PACK_SHRINK);
  buildCycle(content_);

  get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  // This has to come before the loop below. show_all skips a widget marked no-show-all together
  // with its children, so the chips and the cycle rows would stay hidden even after refresh()
  // shows their section.
  content_.show_all();
  // The sections of the other types stay hidden when the content is shown.
  for (Gtk::Widget* section :
       std::initializer_list<Gtk::Widget*>{&weekdays_, &workdayNote_, &cycle_}) {
    section->set_no_show_all(true);
  }

  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("alarm-cancel");
  save_ = add_button(tr("保存", "Save"), Gtk::RESPONSE_OK);
  save_->set_name("alarm-save");
  save_->get_style_context()->add_class("suggested-action");
  // Comes last because it uses save_ and the widgets made by all the build methods.
  refresh();
}

// The picker goes first, as its callback points at this editor. If on_response has already run,
// onClose_ is empty and nothing more is reported; otherwise the owner is told that nothing was
// saved.
AlarmEditor::~AlarmEditor() {
  timePicker_.reset();
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::nullopt);
}

void AlarmEditor::buildTypes(Gtk::Box& content) {
  // Segments: one selected at a time, drawn as joined buttons without check marks.
  types_.set_name("alarm-type");
  types_.get_style_context()->add_class("linked");
  types_.set_homogeneous(true);
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    const std::string label = tr(kTypes[i].zh, kTypes[i].en);
    // Sharing typeGroup_ makes the buttons exclusive. GTK starts the first button of a group as
    // active, so "weekly" is on until refresh() applies the draft's type.
    auto* button = Gtk::manage(new Gtk::RadioButton(typeGroup_, label));
    button->set_mode(false);
    button->set_name(std::string("alarm-type-") + kTypes[i].type);
    button->get_accessible()->set_name(label);
    button->signal_toggled().connect([this, button, type = std::string(kTypes[i].type)] {
      // A switch toggles two buttons, the one released and the one pressed; only the pressed one
      // may set the type.
      if (updating_ || !button->get_active()) return;
      draft_.type = type;
      refresh();
    });
    types_.pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    typeButtons_[i] = button;
  }
  content.pack_start(types_, Gtk::PACK_SHRINK);
}

void AlarmEditor::buildStation(Gtk::Box& content) {
  station_.set_name("alarm-station");
  station_.get_accessible()->set_name(tr("电台", "Station"));
  for (const Station& station : choices_) station_.append(station.id(), station.name());
  // Long names are cut rather than widen the dialog.
  for (Gtk::CellRenderer* cell : station_.get_cells()) {
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
      text->property_width_chars() = 24;
    }
  }
  station_.signal_changed().connect([this] {
    if (updating_) return;
    const std::string id = station_.get_active_id();
    // An empty id means that no row is selected, and the draft then keeps its station. This also
    // covers a draft whose station is not among the choices: the box shows nothing, yet the id
    // survives until the user picks another.
    if (!id.empty()) draft_.stationId = id;
  });
  content.pack_start(station_, Gtk::PACK_SHRINK);
}

void AlarmEditor::buildWeekdays(Gtk::Box& content) {
  weekdays_.set_name("alarm-weekdays");
  weekdays_.set_halign(Gtk::ALIGN_CENTER);
  const std::string code = uiLocale().languageCode;
  const auto& labels = alarmWeekdayChipLabels(code);
  // Days count from 1 while the labels and chips_ count from 0, so day 3 uses labels[2] and
  // chips_[2].
  for (int day = 1; day <= 7; ++day) {
    auto* chip = Gtk::manage(new Gtk::ToggleButton(std::string(labels[day - 1])));
    chip->set_name("alarm-weekday-" + std::to_string(day));
    chip->get_style_context()->add_class("chip");
    // The short label is ambiguous ("T"); assistive technology reads the day's name.
    chip->get_accessible()->set_name(formatAlarmWeekdays({day}, code));
    chip->signal_toggled().connect([this, chip, day] {
      if (updating_) return;
      if (chip->get_active()) {
        draft_.weekdays.insert(day);
      } else {
        draft_.weekdays.erase(day);
      }
      // Needed for the Save button, which depends on whether a day is left.
      refresh();
    });
    weekdays_.pack_start(*chip, Gtk::PACK_SHRINK);
    chips_[day - 1] = chip;
  }
  content.pack_start(weekdays_, Gtk::PACK_SHRINK);
}

void AlarmEditor::buildCycle(Gtk::Box& content) {
  cycle_.set_name("alarm-cycle");
  auto* monthRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  cycleMonth_.set_name("alarm-cycle-month");
  cycleMonth_.set_xalign(0);
  cycleMonth_.set_text(
      alarmCycleMonthLabel(draft_.cycleYear, draft_.cycleMonth, uiLocale().languageCode));
  const std::string startLabel = tr("起始日", "Start day");
  // The list ends with the month's length, so a 30-day month offers 1 to 30. It is filled before
  // the handler is connected, so filling it cannot alter the draft.
  startDayCount_ = draft_.daysInCycleMonth();
  numberChoice(startDay_, "special-start-day", 1, startDayCount_, startLabel);
  startDay_.signal_changed().connect([this] {
    if (!updating_) draft_.cycleDay = activeNumber(startDay_, draft_.cycleDay);
  });
  monthRow->pack_start(cycleMonth_, Gtk::PACK_EXPAND_WIDGET);
  monthRow->pack_start(*caption(startLabel), Gtk::PACK_SHRINK);
  monthRow->pack_start(startDay_, Gtk::PACK_SHRINK);
  cycle_.pack_start(*monthRow, Gtk::PACK_SHRINK);

  auto* note = caption(tr("从选定日期起循环", "The cycle begins on the selected date"));
  note->set_name("alarm-cycle-note");
  cycle_.pack_start(*note, Gtk::PACK_SHRINK);

  auto* daysRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  const std::string onLabel = tr("连续工作天数", "Days on");
  const std::string offLabel = tr("连续休息天数", "Days off");
  // A draft value outside 1 to 10, say 12, has no row here; the box then shows no selection and
  // the draft keeps 12 until the user picks a number.
  numberChoice(workDays_, "special-work-days", 1, 10, onLabel);
  numberChoice(restDays_, "special-rest-days", 1, 10, offLabel);
  workDays_.signal_changed().connect([this] {
    if (!updating_) draft_.workDays = activeNumber(workDays_, draft_.workDays);
  });
  restDays_.signal_changed().connect([this] {
    if (!updating_) draft_.restDays = activeNumber(restDays_, draft_.restDays);
  });
  for (auto [label, box] : {std::pair{&onLabel, &workDays_}, std::pair{&offLabel, &restDays_}}) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    column->pack_start(*caption(*label), Gtk::PACK_SHRINK);
    column->pack_start(*box, Gtk::PACK_SHRINK);
    daysRow->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  cycle_.pack_start(*daysRow, Gtk::PACK_SHRINK);
  content.pack_start(cycle_, Gtk::PACK_SHRINK);
}

// Safe to call repeatedly, since most widgets are set only where they differ from the draft.
// Without updating_, setting a chip would run its handler, which calls refresh() again while the
// remaining chips still show old values.
void AlarmEditor::refresh() {
  updating_ = true;
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    // Only the wanted button is switched on; the radio group releases the previous one itself.
    if (draft_.type == kTypes[i].type && !typeButtons_[i]->get_active()) {
      typeButtons_[i]->set_active(true);
    }
  }
  if (station_.get_active_id() != draft_.stationId) station_.set_active_id(draft_.stationId);
  const std::string time = alarmTimeText(draft_.hour, draft_.minute, uiLocale());
  timeText_.set_text(time);
  time_.get_accessible()->set_name(tr("时间", "Time") + " " + time);
  for (int day = 1; day <= 7; ++day) {
    const bool on = draft_.weekdays.count(day) > 0;
    if (chips_[day - 1]->get_active() != on) chips_[day - 1]->set_active(on);
  }
  setActiveNumber(startDay_, draft_.cycleDay);
  setActiveNumber(workDays_, draft_.workDays);
  setActiveNumber(restDays_, draft_.restDays);
  updating_ = false;

  // Hiding a section does not clear its values, so a user who moves from weekly to cycle and back
  // finds the same weekdays selected.
  weekdays_.set_visible(draft_.type == "weekly");
  workdayNote_.set_visible(draft_.type == "chinaWorkday");
  cycle_.set_visible(draft_.type == "cycle");
  // A weekly alarm without a day cannot be saved. Clearing the last chip disables Save, and
  // switching to another type enables it again, because the weekdays do not count there.
  save_->set_sensitive(draft_.type != "weekly" || !draft_.weekdays.empty());
}

// The picker starts from the draft's time and changes the draft only when a time was picked;
// cancelling leaves both hour and minute as they were.
void AlarmEditor::pickTime() {
  timePicker_
      .hold(std::make_unique<TimePicker>(this, AlarmClockTime{draft_.hour, draft_.minute},
                                         [this](std::optional<AlarmClockTime> picked) {
                                           // Only while the editor is still open.
                                           if (!picked || !get_visible()) return;
                                           draft_.hour = picked->hour;
                                           draft_.minute = picked->minute;
                                           refresh();
                                         }))
      .show();
}

// Every response closes the editor, but only OK copies the draft; Cancel, Escape and the window's
// close button leave `saved` empty.
void AlarmEditor::on_response(int response) {
  std::optional<AlarmDraft> saved;
  if (response == Gtk::RESPONSE_OK) saved = draft_;
  if (TimePicker* picker = timePicker_.get()) picker->hide();
  hide();
  // The callback is moved out of the member before it is called, so a destructor that runs during
  // or after the call finds onClose_ empty and does not report a second time.
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::move(saved));
}

}  // namespace tavirel
