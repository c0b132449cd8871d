/*
 * Shows the alarms held in the controller's state and turns clicks into changes of that state.
 * `refresh` reads the alarm array and fills one row per alarm by position, while a row's controls
 * build a mutation that `change` runs through the home screen before refreshing again.
 * `alarmDialog` is a coroutine that shows the editor, waits for its answer and stores the
 * resulting record by the same route. The coroutines may resume after the page is destroyed, so
 * they hold a copy of `alive_` and test it after a wait before using the page.
 */
#include "app/screens/alarms_page.h"

#include <glibmm/datetime.h>

#include <utility>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/alarm_labels.h"
#include "app/platform/async/completion.h"
#include "app/platform/base/json_decode.h"
#include "app/screens/radio_home.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

using nlohmann::ordered_json;

// The stations the editor offers: the favourites in their order, and the alarm's own station
// after them when it is known but no longer a favourite.
std::vector<Station> stationChoices(const RadioController& controller,
                                    const std::optional<ordered_json>& existing) {
  std::vector<Station> choices = controller.favoriteStations();
  if (!existing) return choices;
  const auto stationId = existing->find("stationId");
  if (stationId == existing->end() || !stationId->is_string()) return choices;
  const std::string& id = stationId->get_ref<const std::string&>();
  for (const Station& station : choices) {
    if (station.id() == id) return choices;
  }
  // An id the controller does not know adds nothing, and `initialStation` then falls back to
  // another choice.
  const auto known = controller.stations().find(id);
  if (known != controller.stations().end()) choices.push_back(known->second);
  return choices;
}

bool offered(const std::vector<Station>& choices, const std::string& id) {
  for (const Station& station : choices) {
    if (station.id() == id) return true;
  }
  return false;
}

// The alarm's own station, else the playing one, else the first choice.
std::string initialStation(const RadioController& controller, const std::vector<Station>& choices,
                           const std::optional<ordered_json>& existing) {
  if (existing) {
    const auto id = existing->find("stationId");
    if (id != existing->end() && id->is_string() && offered(choices, id->get<std::string>())) {
      return id->get<std::string>();
    }
  }
  const auto& current = controller.currentStation();
  if (current && offered(choices, current->id())) return current->id();
  // `front` needs at least one choice; `alarmDialog` returns early when there are none.
  return choices.front().id();
}

// Takes the instant from the given clock and reads it in the local time zone, so the date can
// differ from the UTC one: 23:30 UTC is already the next day at UTC+8.
CalendarDate today(const Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  const Glib::DateTime now = Glib::DateTime::create_now_local(static_cast<gint64>(seconds));
  return CalendarDate{now.get_year(), now.get_month(), now.get_day_of_month()};
}

// The change that saves an alarm, made outside a coroutine body: GCC 12 mishandles lambdas
// that capture non-trivial values there.
async::Task<void> storeRecord(RadioController& controller, ordered_json record, bool replace) {
  // The closure owns the record, because this function's parameters are gone by the time the
  // returned task is awaited.
  return controller.mutate([record = std::move(record), replace](ordered_json& document) {
    storeAlarm(document, record, replace);
  });
}

// A missing or non-string member gives an empty text, so a malformed alarm still gets a row.
std::string textOf(const ordered_json& alarm, const char* key) {
  const auto it = alarm.find(key);
  return it != alarm.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// One alarm: its delete button, time and station, calendar rule and switch. It keeps a copy
// of the record it shows, which its controls act on.
class AlarmsPage::AlarmRow : public Gtk::ListBoxRow {
 public:
  explicit AlarmRow(AlarmsPage& page) : page_(page) {
    line_.set_border_width(8);
    remove_.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove_.set_relief(Gtk::RELIEF_NONE);
    remove_.set_valign(Gtk::ALIGN_CENTER);
    remove_.signal_clicked().connect([this] {
      // The id is copied at the click: rows are reused by position, so `alarm_` may hold another
      // alarm by the time the change is applied.
      const ordered_json id = alarmId(alarm_);
      async::spawn(page_.change(page_.home_.controller().mutate(
          [id](ordered_json& document) { removeAlarm(document, id); })));
    });
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_.set_xalign(0);
    subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_.get_style_context()->add_class("secondary-text");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
    enabled_.set_valign(Gtk::ALIGN_CENTER);
    enabled_.property_active().signal_changed().connect([this] {
      // `show` sets the switch too, which fires this same signal; without the guard, displaying an
      // alarm would start a change to it.
      if (updating_) return;
      const ordered_json id = alarmId(alarm_);
      const bool on = enabled_.get_active();
      async::spawn(page_.change(page_.home_.controller().mutate(
          [id, on](ordered_json& document) { setAlarmEnabled(document, id, on); })));
    });
    line_.pack_start(remove_, Gtk::PACK_SHRINK);
    line_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    line_.pack_end(enabled_, Gtk::PACK_SHRINK);
    add(line_);
    show_all();
  }

  const ordered_json& alarm() const { return alarm_; }

  void show(const ordered_json& alarm, const RadioController& controller) {
    // Copied because the argument refers into the controller's state, which later changes can
    // replace.
    alarm_ = alarm;
    const ordered_json id = alarmId(alarm);
    // An id that is not a string is named by its JSON text: the number 7 gives "alarm-row-7".
    const std::string key = id.is_string() ? id.get<std::string>() : id.dump();
    // The names change only when this row has come to show a different alarm, as happens after an
    // earlier one is deleted.
    if (get_name() != "alarm-row-" + key) {
      set_name("alarm-row-" + key);
      remove_.set_name("alarm-delete-" + key);
      title_.set_name("alarm-title-" + key);
      subtitle_.set_name("alarm-subtitle-" + key);
      enabled_.set_name("alarm-switch-" + key);
    }
    const auto station = controller.stations().find(textOf(alarm, "stationId"));
    const std::string title =
        textOf(alarm, "time") + "  " +
        (station != controller.stations().end() ? station->second.name()
                                                : tr("电台已下架", "Station unavailable"));
    setText(title_, title);
    setText(subtitle_, alarmScheduleLabel(alarm, uiLocale().languageCode));
    get_accessible()->set_name(title);
    setTooltip(remove_, tr("删除闹钟", "Delete alarm"));
    enabled_.get_accessible()->set_name(title);
    // Only an "enabled" of exactly true rings, so only that shows the switch on.
    const bool on = isTrueMember(alarm, "enabled");
    updating_ = true;
    if (enabled_.get_active() != on) enabled_.set_active(on);
    updating_ = false;
  }

 private:
  AlarmsPage& page_;
  ordered_json alarm_;
  // True only while `show` sets the switch.
  bool updating_ = false;
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button remove_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Switch enabled_;
};

AlarmsPage::AlarmsPage(RadioHome& home) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), home_(home) {
  set_name("alarms-page");
  header_.set_margin_top(12);
  header_.set_margin_start(16);
  header_.set_margin_end(16);
  notice_.set_name("alarms-notice");
  notice_.set_xalign(0);
  notice_.set_line_wrap(true);
  notice_.get_style_context()->add_class("secondary-text");
  add_.set_name("alarm-add");
  add_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  add_.set_always_show_image(true);
  add_.set_valign(Gtk::ALIGN_CENTER);
  add_.get_style_context()->add_class("filled");
  add_.signal_clicked().connect([this] { async::spawn(alarmDialog()); });
  header_.pack_start(notice_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_end(add_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  empty_.set_name("alarms-empty");
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_line_wrap(true);
  empty_.get_style_context()->add_class("secondary-text");
  list_.set_name("alarms-list");
  list_.get_style_context()->add_class("browse-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_activate_on_single_click(true);
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // The record is copied into the coroutine's parameter, so a refresh while the editor is open
    // cannot change what is being edited.
    if (auto* alarm = dynamic_cast<AlarmRow*>(row)) async::spawn(alarmDialog(alarm->alarm()));
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  content_.add(empty_, "empty");
  content_.add(scroller_, "list");
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

AlarmsPage::~AlarmsPage() {
  *alive_ = false;
  // `alive_` is already false here, so if dropping the editor resumes a waiting `alarmDialog`, it
  // stops before touching the page.
  editor_.reset();
  // The idle handler captures `this` and must not run after the page is gone. Rows it has not yet
  // deleted are no longer in the list, so they are deleted here.
  dropRetired_.disconnect();
  for (auto* row : retired_) delete row;
}

void AlarmsPage::refresh() {
  RadioController& controller = home_.controller();
  const std::string addLabel = tr("添加闹钟", "Add alarm");
  // Texts are looked up on each refresh rather than once in the constructor, so they follow what
  // `tr` returns at that time.
  if (add_.get_label() != addLabel) {
    add_.set_label(addLabel);
    add_.get_accessible()->set_name(addLabel);
  }
  setText(notice_,
          tr("闹钟仅在 Tavirel FM 运行时响铃。", "Alarms ring while Tavirel FM is running."));
  setText(empty_,
          tr("选择一个电台，为一周安排声音", "Choose a station and schedule it for the week"));
  list_.get_accessible()->set_name(tr("闹钟", "Alarms"));

  // These pointers lead into the controller's state and are used only within this call. Entries
  // that are not objects are skipped, so a row's index may differ from the array's: in [a, null,
  // b] the second row shows b. The row controls therefore find their alarm by id, not by index.
  std::vector<const ordered_json*> alarms;
  const ordered_json& state = controller.state();
  if (state.is_object()) {
    const auto list = state.find("alarms");
    if (list != state.end() && list->is_array()) {
      for (const auto& alarm : *list) {
        if (alarm.is_object()) alarms.push_back(&alarm);
      }
    }
  }
  content_.set_visible_child(alarms.empty() ? "empty" : "list");
  // Surplus rows go from the end, whichever alarm was deleted. With A, B and C shown and A
  // deleted, the third row is removed and the first two are refilled with B and C.
  while (rows_.size() > alarms.size()) {
    AlarmRow* row = rows_.back();
    rows_.pop_back();
    list_.remove(*row);
    retire(row);
  }
  while (rows_.size() < alarms.size()) {
    rows_.push_back(Gtk::manage(new AlarmRow(*this)));
    list_.append(*rows_.back());
  }
  for (std::size_t i = 0; i < alarms.size(); ++i) rows_[i]->show(*alarms[i], controller);
}

void AlarmsPage::retire(Gtk::Widget* row) {
  // A removed row may be running the handler that removed it: it goes once the loop is idle.
  retired_.push_back(row);
  // One idle pass deletes the rows retired before it runs. It returns false to end itself, after
  // which the next retired row schedules a new pass.
  if (dropRetired_.connected()) return;
  dropRetired_ = Glib::signal_idle().connect([this] {
    for (auto* retired : std::exchange(retired_, {})) delete retired;
    return false;
  });
}

async::Task<void> AlarmsPage::change(async::Task<void> operation) {
  // A local copy of the pointer keeps the flag readable even if the page is destroyed during the
  // wait.
  auto alive = alive_;
  co_await home_.act(std::move(operation));
  if (*alive) refresh();
}

async::Task<void> AlarmsPage::alarmDialog(std::optional<ordered_json> existing) {
  auto alive = alive_;
  RadioController& controller = home_.controller();
  const std::vector<Station> choices = stationChoices(controller, existing);
  if (choices.empty()) {
    home_.showSnackBar(
        tr("请先收藏一个电台，再添加闹钟", "Favorite a station before adding an alarm"));
    co_return;
  }
  AlarmDraft draft = alarmDraft(existing, today(controller.clock()));
  // Replaces the draft's station with one that is among the choices, since the alarm's own may no
  // longer be available.
  draft.stationId = initialStation(controller, choices, existing);

  // Shared between the callback held by the editor and this coroutine, as either may outlast the
  // other. It stays empty when the editor closes without saving.
  auto answer = std::make_shared<std::optional<AlarmDraft>>();
  async::Completion closed;
  AlarmEditor::OnClose onClose = [answer, closed](std::optional<AlarmDraft> saved) mutable {
    *answer = std::move(saved);
    // The answer is stored before this call, since the code waiting on `closed` reads it once the
    // wait ends.
    closed.succeed();
  };
  editor_
      .hold(std::make_unique<AlarmEditor>(home_.window(), existing.has_value(), choices, draft,
                                          std::move(onClose)))
      .show();
  co_await closed;
  // The flag is tested first because everything after this line uses the page or the home screen.
  if (!*alive || !*answer) co_return;
  const AlarmDraft saved = **answer;

  // This type needs the workday data before it is stored; if fetching it fails, the error is shown
  // and the alarm is left unsaved.
  if (saved.type == "chinaWorkday") {
    std::exception_ptr failure;
    try {
      co_await controller.ensureChinaWorkdays();
    } catch (...) {
      // The exception is carried out of the handler so that the `alive_` test covers both outcomes
      // before `home_` is used.
      failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
      home_.showSnackBar(errorDisplayText(failure));
      co_return;
    }
  }
  // A new alarm's id is the time of its creation in microseconds.
  const std::string newId = std::to_string(controller.clock().now().time_since_epoch().count());
  async::Task<void> saving =
      storeRecord(controller, alarmRecord(saved, existing, newId), existing.has_value());
  // Waiting here makes the dialog's task complete only after the save and the refresh that follows
  // it.
  co_await change(std::move(saving));
}

}  // namespace tavirel
