// The alarms part of the controller: keeps the next ring time of every enabled alarm of the
// personal state, checks them every second while any is set, starts the alarm's station (with
// the optional volume ramp), and keeps the China workday set the "chinaWorkday" alarms need
// (downloaded for the coming year, cached in the preferences). Alarms ring only while the
// program runs.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/cloud/api.h"
#include "app/controller/controller_notices.h"
#include "app/model/alarm_rules.h"
#include "app/model/china_workdays.h"
#include "app/model/station.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/stores/preference_store.h"

namespace tavirel {

class Alarms {
 public:
  static constexpr const char* kWorkdayCacheKey = "radio-china-workdays-v1";

  struct Hooks {
    // The personal state document and the known stations.
    std::function<const nlohmann::ordered_json&()> state;
    std::function<const std::map<std::string, Station>&()> stations;
    // The player's volume (0.0–1.0) and setting it.
    std::function<double()> volume;
    std::function<async::Task<void>(double)> setVolume;
    // Plays the alarm's station with itself as the queue.
    std::function<async::Task<void>(Station)> play;
  };

  Alarms(Clock& clock, PreferenceStore& preferences, RadioApi& api, ControllerNotices& notices,
         Hooks hooks);
  ~Alarms();
  Alarms(const Alarms&) = delete;
  Alarms& operator=(const Alarms&) = delete;

  // Recomputes the next ring times when the alarms, their stations, the ramp settings or the
  // day's ring times changed. Never fails: failures go to the message line.
  async::Task<void> schedule();
  // Forgets what the last pass saw, so the next one recomputes; starts one.
  void refresh();
  // Starts every alarm whose ring time has come (at most 60 s late); a later one is skipped.
  void check();
  // Starts `station` for an alarm, quietly first when the ramp is on.
  async::Task<void> playAlarm(Station station);
  // The ramp: raises the volume one step every "alarmFadeSeconds" up to "alarmFadeEnd".
  void startFade();
  // Stops the ramp and gives back the volume from before the first ramped alarm.
  async::Task<void> cancelFade();
  // Run before every play: an alarm's own play keeps its ramp, any other ends it.
  async::Task<void> beforePlay();
  // The workday set covers the coming 365 days afterwards; fails with the download's failure.
  async::Task<void> ensureChinaWorkdays();

  const std::map<std::string, WallTime>& nextTimes() const { return next_; }
  const WorkdaySet& chinaWorkdays() const { return workdays_.days; }
  bool fadeRunning() const { return fadeTimer_.active(); }

  void dispose();

 private:
  bool needsWorkdays() const;
  std::string payload(WallTime now) const;
  void recompute(WallTime now);
  void updateTicker();
  void notifyOnly() {
    if (!notices_.disposed()) notices_.notifyListenersOnly();
  }
  bool coversYear(const std::string& through) const;
  bool loadCachedWorkdays();
  async::Task<void> playAlarmReporting(Station station);

  Clock& clock_;
  PreferenceStore& preferences_;
  RadioApi& api_;
  ControllerNotices& notices_;
  Hooks hooks_;

  std::map<std::string, WallTime> next_;
  std::optional<std::string> scheduledPayload_;
  bool scheduling_ = false;
  bool rescheduleRequested_ = false;
  bool loadingWorkdays_ = false;
  bool starting_ = false;
  Timer ticker_;
  Timer fadeTimer_;
  std::optional<double> volumeBeforeAlarm_;
  ChinaWorkdays workdays_;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
