/*
 * Works out when each enabled alarm rings next, checks those times once a second and starts the
 * station, with a rising volume if that is switched on. A pass begins in schedule, which first
 * loads the workday calendar if an alarm needs it; recompute then rebuilds next_ when the payload
 * text has changed, and updateTicker starts or stops the check. When a time has come, check moves
 * the entry on and spawns playback, whose failures become a message. Requests that arrive during a
 * pass are folded into rescheduleRequested_.
 */
#include "app/controller/alarms.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr Duration kCheckPeriod = 1s;
// The comparison is a strict less-than: an alarm due at 07:00:00 still plays when checked at
// 07:00:59 and is skipped at 07:01:00.
constexpr auto kLatenessLimit = 60s;
// Serves both as the number of days to request and as the reach that a calendar already held must
// have.
constexpr int kWorkdayDays = 365;

// A ramp setting as stored, or its default when it is missing or not a whole number.
std::int64_t rampSetting(const ordered_json& state, const char* key, std::int64_t fallback) {
  const ordered_json* settings = objectMember(state, "settings");
  if (!settings) return fallback;
  const auto value = settings->find(key);
  if (value == settings->end()) return fallback;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // 30.0 is accepted as 30, while 30.5 does not survive the cast unchanged and gives the fallback.
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  return fallback;
}

bool rampEnabled(const ordered_json& state) {
  const ordered_json* settings = objectMember(state, "settings");
  return settings && isTrueMember(*settings, "alarmFadeEnabled");
}

// Only an "enabled" of exactly true rings.
bool enabled(const ordered_json& alarm) {
  return isTrueMember(alarm, "enabled");
}

// Returns a reference, either into the document or to a static empty array, so callers can loop
// over a missing list as over an empty one. A reference into the document is good only until the
// document changes.
const ordered_json& alarmList(const ordered_json& state) {
  static const ordered_json kNone = ordered_json::array();
  const ordered_json* alarms = arrayMember(state, "alarms");
  return alarms ? *alarms : kNone;
}

// Rounds down on both sides of the epoch: -1 microsecond gives -((1 + 999) / 1000) = -1 and -1001
// gives -2, where plain integer division would turn them into 0 and -1.
std::int64_t epochMillis(WallTime time) {
  const auto micros = time.time_since_epoch().count();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// The next ring time of an alarm record, or none when it has none in the coming year or its
// time does not read (such a record never rings, and does not hold up the others).
std::optional<WallTime> nextRing(const ordered_json& alarm, WallTime from,
                                 const WorkdaySet& workdays) {
  try {
    return nextAlarmOccurrence(alarm, from, workdays);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

}  // namespace

Alarms::Alarms(Clock& clock, PreferenceStore& preferences, RadioApi& api,
               ControllerNotices& notices, Hooks hooks)
    : clock_(clock),
      preferences_(preferences),
      api_(api),
      notices_(notices),
      hooks_(std::move(hooks)) {}

Alarms::~Alarms() {
  dispose();
  *alive_ = false;
}

// Both timer callbacks hold a bare `this`, so they have to be cancelled before the object goes.
void Alarms::dispose() {
  ticker_.cancel();
  fadeTimer_.cancel();
}

// Lets a pass skip the calendar altogether unless an enabled alarm depends on it; a disabled
// workday alarm does not count.
bool Alarms::needsWorkdays() const {
  for (const auto& alarm : alarmList(hooks_.state())) {
    if (alarm.is_object() && enabled(alarm) && alarmType(alarm) == "chinaWorkday") return true;
  }
  return false;
}

// What a pass compares with the previous one: every alarm whose station is known, with that
// station's name, address and logo, the ramp settings, and its next ring time. The next ring
// time stands for the whole list of coming ones: that list changes only when the first passes.
std::string Alarms::payload(WallTime now) const {
  const ordered_json& state = hooks_.state();
  const auto& stations = hooks_.stations();
  const bool fade = rampEnabled(state);
  const auto fadeStart = rampSetting(state, "alarmFadeStart", 10);
  const auto fadeEnd = rampSetting(state, "alarmFadeEnd", 70);
  const auto fadeSeconds = rampSetting(state, "alarmFadeSeconds", 30);
  ordered_json entries = ordered_json::array();
  for (const auto& alarm : alarmList(state)) {
    if (!alarm.is_object()) continue;
    const auto stationId = stringMember(alarm, "stationId");
    if (!stationId) continue;
    const auto station = stations.find(*stationId);
    if (station == stations.end()) continue;
    // The whole record is copied, so an edit to any of its fields changes the text and makes
    // recompute rebuild next_.
    ordered_json entry = alarm;
    entry["name"] = station->second.name();
    entry["url"] = station->second.streamUrl();
    entry["favicon"] = station->second.logoUrl();
    const auto next = enabled(alarm) ? nextRing(alarm, now, workdays_.days) : std::nullopt;
    entry["next"] = next ? ordered_json(epochMillis(*next)) : ordered_json();
    entry["fadeEnabled"] = fade;
    entry["fadeStart"] = fadeStart;
    entry["fadeEnd"] = fadeEnd;
    entry["fadeSeconds"] = fadeSeconds;
    entries.push_back(std::move(entry));
  }
  return entries.dump();
}

// Lets one pass run at a time. A request that arrives during a pass leaves only a flag, so ten
// requests during one download lead to at most one further pass.
async::Task<void> Alarms::schedule() {
  if (notices_.disposed()) co_return;
  if (scheduling_ || loadingWorkdays_) {
    rescheduleRequested_ = true;
    co_return;
  }
  const std::shared_ptr<bool> alive = alive_;
  if (needsWorkdays()) {
    loadingWorkdays_ = true;
    std::exception_ptr failure;
    try {
      co_await ensureChinaWorkdays();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!*alive) co_return;
    loadingWorkdays_ = false;
    if (failure) {
      // A request made during the failed load is dropped with it; left set, the flag would cost an
      // extra pass after a later rebuild. next_ is not touched, so the earlier ring times stay in
      // force.
      rescheduleRequested_ = false;
      const std::string text = errorDisplayText(failure);
      notices_.setMessage(
          appText("中国工作日数据获取失败：" + text, "Failed to load China workday data: " + text));
      notifyOnly();
      co_return;
    }
    // The controller can be disposed during the download while this object still exists, which
    // `alive` does not show.
    if (notices_.disposed()) co_return;
  }
  recompute(clock_.now());
}

// Runs without suspending. The new ring times are collected in a local map and moved into next_
// only when it is complete, so a failure halfway leaves the former times in force.
void Alarms::recompute(WallTime now) {
  std::string text;
  try {
    text = payload(now);
  } catch (const std::exception& e) {
    // Building the payload reads only what the document holds; a failure here is ours.
    notices_.setMessage(appText(std::string("闹钟调度失败：") + e.what(),
                                std::string("Alarm scheduling failed: ") + e.what()));
    notifyOnly();
    return;
  }
  if (text == scheduledPayload_) {
    // This pass saw the newest document; a pass asked for meanwhile has nothing more to do.
    rescheduleRequested_ = false;
    return;
  }
  scheduling_ = true;
  scheduledPayload_ = text;
  try {
    const ordered_json& state = hooks_.state();
    const auto& stations = hooks_.stations();
    std::map<std::string, WallTime> next;
    for (const auto& alarm : alarmList(state)) {
      if (!alarm.is_object() || !enabled(alarm)) continue;
      const auto id = stringMember(alarm, "id");
      const auto stationId = stringMember(alarm, "stationId");
      // Among records with the same id, the first that yields a ring time wins and later ones are
      // passed over.
      if (!id || !stationId || !stations.contains(*stationId) || next.contains(*id)) continue;
      // A ring time that has come but was not checked yet stays, as long as it is still a
      // ring time of the (possibly edited) alarm: the next check rings it.
      if (const auto due = next_.find(*id); due != next_.end() && due->second <= now) {
        // Asking from one microsecond earlier lets the answer be the due time itself. If an alarm
        // due at 07:00 has just been edited to 07:30, the answer is 07:30, which differs, so the
        // old ring is dropped and the next one is worked out from now.
        const auto again = nextRing(alarm, due->second - 1us, workdays_.days);
        if (again && *again == due->second) {
          next[*id] = due->second;
          continue;
        }
      }
      if (const auto ring = nextRing(alarm, now, workdays_.days)) next[*id] = *ring;
    }
    next_ = std::move(next);
  } catch (const std::exception& e) {
    // Forgotten so that the next pass does not find the same text, take the work for done and skip
    // the rebuild.
    scheduledPayload_.reset();
    const std::string what = e.what();
    notices_.setMessage(appText("闹钟调度失败：" + what, "Alarm scheduling failed: " + what));
  }
  scheduling_ = false;
  updateTicker();
  notifyOnly();
  // scheduling_ has to be false by now, or the spawned pass would merely set the flag again.
  // Reading the flag also clears it, so one request leads to one pass.
  if (!notices_.disposed() && std::exchange(rescheduleRequested_, false)) {
    async::spawn(schedule());
  }
}

// Dropping the payload forces a rebuild even if the document is unchanged. Before the notices are
// ready no pass is started, but the next one will still rebuild.
void Alarms::refresh() {
  scheduledPayload_.reset();
  if (notices_.ready()) async::spawn(schedule());
}

// The check runs only while some alarm waits to ring, so an idle program is not woken.
void Alarms::updateTicker() {
  if (next_.empty() || notices_.disposed()) {
    ticker_.cancel();
  } else if (!ticker_.active()) {
    // Reached only when no ticker is running; restarting a live one at each pass would keep
    // putting the next check off.
    ticker_ = clock_.periodic(kCheckPeriod, [this] { check(); });
  }
}

void Alarms::check() {
  if (!notices_.ready() || notices_.disposed()) return;
  const WallTime now = clock_.now();
  // A copy, so the loop does not depend on the document staying unchanged while playback is being
  // started.
  const ordered_json alarms = alarmList(hooks_.state());
  for (const auto& alarm : alarms) {
    if (!alarm.is_object()) continue;
    const auto id = stringMember(alarm, "id");
    if (!id) continue;
    const auto due = next_.find(*id);
    if (due == next_.end() || now < due->second) continue;
    // Kept because the entry is moved on or erased next, while the lateness is measured from the
    // time that was due.
    const WallTime dueTime = due->second;
    // Done before playback, and also for an alarm that turns out to be disabled or too late, so
    // the next tick does not meet the same due time again.
    if (const auto ring = nextRing(alarm, now, workdays_.days)) {
      due->second = *ring;
    } else {
      next_.erase(due);
    }
    const auto stationId = stringMember(alarm, "stationId");
    const auto& stations = hooks_.stations();
    const auto station = stationId ? stations.find(*stationId) : stations.end();
    if (!enabled(alarm) || station == stations.end()) continue;
    // Late by a minute or more (the machine slept, or the program was busy): skipped.
    if (now - dueTime < kLatenessLimit) async::spawn(playAlarmReporting(station->second));
  }
  updateTicker();
}

// check spawns this and does not await it, so a failure has to end here as a message. The station
// is taken by value because the map it comes from may change while playback starts.
async::Task<void> Alarms::playAlarmReporting(Station station) {
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    co_await playAlarm(std::move(station));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive || !failure || notices_.disposed()) co_return;
  const std::string text = errorDisplayText(failure);
  notices_.setMessage(appText("闹钟播放失败：" + text, "Alarm playback failed: " + text));
  notices_.notify();
}

async::Task<void> Alarms::playAlarm(Station station) {
  const std::shared_ptr<bool> alive = alive_;
  const ordered_json& state = hooks_.state();
  const bool fade = rampEnabled(state);
  const auto start = rampSetting(state, "alarmFadeStart", 10);
  // While this is set, beforePlay returns at once, so a call to it during the alarm's own start
  // does not undo the ramp volume.
  starting_ = true;
  std::exception_ptr failure;
  try {
    if (fade) {
      fadeTimer_.cancel();
      // Recorded only when nothing is held yet. If the volume was 0.8 and a second alarm starts
      // during the ramp of the first, 0.8 is kept and not replaced by the ramp's level.
      if (!volumeBeforeAlarm_) volumeBeforeAlarm_ = hooks_.volume();
      co_await hooks_.setVolume(static_cast<double>(start) / 100.0);
      if (!*alive) co_return;
    }
    co_await hooks_.play(std::move(station));
    if (!*alive) co_return;
    if (fade) startFade();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  starting_ = false;
  if (failure) std::rethrow_exception(failure);
}

// The seconds setting is the time between two steps, not the length of the ramp. With the defaults
// 10, 70 and 30, the volume starts at 0.10 and gets a new level from nextAlarmFadePercent every 30
// seconds until the level reaches 70.
void Alarms::startFade() {
  fadeTimer_.cancel();
  const ordered_json& state = hooks_.state();
  const auto start = rampSetting(state, "alarmFadeStart", 10);
  const auto end = rampSetting(state, "alarmFadeEnd", 70);
  const auto seconds = rampSetting(state, "alarmFadeSeconds", 30);
  // Without room to climb or a positive interval no timer is started, and the volume stays at the
  // start level.
  if (start >= end || seconds <= 0) return;
  auto level = std::make_shared<int>(static_cast<int>(start));
  fadeTimer_ = clock_.periodic(std::chrono::seconds(seconds), [this, level, end] {
    *level = nextAlarmFadePercent(*level, static_cast<int>(end));
    async::spawn(hooks_.setVolume(*level / 100.0));
    if (*level >= end) fadeTimer_.cancel();
  });
}

// Also puts the volume back after a ramp has run to its end, since the timer stops there without
// clearing volumeBeforeAlarm_.
async::Task<void> Alarms::cancelFade() {
  fadeTimer_.cancel();
  if (!volumeBeforeAlarm_) co_return;
  // Taken out before the suspension, so a second call finds nothing and the volume is put back
  // only once.
  const double volume = *std::exchange(volumeBeforeAlarm_, std::nullopt);
  co_await hooks_.setVolume(volume);
}

async::Task<void> Alarms::beforePlay() {
  if (starting_) co_return;
  co_await cancelFade();
}

// Counts today as the first of the 365 days: on day 1 the data must reach day 365, and on day 2 it
// must reach day 366, so data that ends exactly on day 365 is no longer enough then. An unreadable
// date counts as not covering.
bool Alarms::coversYear(const std::string& through) const {
  const auto day = parseIsoCalendarDate(through);
  return day && *day >= addDays(localDate(clock_.now()), kWorkdayDays - 1);
}

bool Alarms::loadCachedWorkdays() {
  // A damaged or outdated record is downloaded afresh.
  const auto text = preferences_.get(kWorkdayCacheKey);
  if (!text) return false;
  auto cached = readWorkdayCache(*text);
  if (!cached || !coversYear(cached->through)) return false;
  workdays_ = std::move(*cached);
  return true;
}

// Tries the memory, then the preferences, then the cloud, and stops at the first that reaches far
// enough.
async::Task<void> Alarms::ensureChinaWorkdays() {
  if (!workdays_.days.empty() && coversYear(workdays_.through)) co_return;
  if (loadCachedWorkdays()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  RadioApi::Query query;
  query.emplace_back("from", alarmDateKey(localDate(clock_.now())));
  query.emplace_back("days", std::to_string(kWorkdayDays));
  const ordered_json answer =
      co_await api_.call("GET", "calendar/china-workdays", std::nullopt, std::move(query));
  if (!*alive) co_return;
  // Held in memory before it is saved: a failed save is still reported through schedule, but a
  // later pass can use these days without another download as long as they reach far enough.
  workdays_ = readWorkdayAnswer(answer);
  if (!preferences_.set(kWorkdayCacheKey, workdayCacheText(workdays_))) {
    throw FileSystemError(appText("配置缓存保存失败", "Failed to save settings cache"));
  }
}

}  // namespace tavirel
