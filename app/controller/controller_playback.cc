// Playback control: play, pause/resume, skip, the sleep timer, and recovery from stream
// failures with up to three reconnects.
#include <glib.h>

#include <cmath>

#include "app/controller/controller.h"
#include "app/controller/playback_error_log.h"
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/async/completion.h"
#include "app/platform/async/wait.h"

namespace tavirel {

using namespace std::chrono_literals;

namespace {
// The wait limits and the retry count are also written out by hand in the message texts ("25 s",
// "10 s", "/3"), so change both together.
constexpr Duration kLoadLimit = 25s;
constexpr Duration kStableLimit = 10s;
constexpr Duration kReconnectReset = 60s;
constexpr int kMaxReconnects = 3;

// Rethrows to classify by type, so the pointer must not be null; callers pass a caught exception.
bool isInterruption(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlayerInterruptedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string twoDigits(std::int64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}
}  // namespace

async::Task<void> RadioController::play(Station station, std::vector<Station> queue) {
  co_await mediaControls_.activate();
  wantsPlayback_ = true;
  // A new play starts with the full retry budget, and a reconnect still pending for the previous
  // stream must not load over this one.
  reconnectAttempts_ = 0;
  reconnectTimer_.cancel();
  reconnectResetTimer_.cancel();
  playStartedAt_ = clock_.monotonic();

  if (recorder_->isConnecting()) {
    throw StateError(
        appText("录音连接中，请稍后切台", "Recorder is connecting. Switch stations later."));
  }
  const bool sameStation = currentStation_ && currentStation_->id() == station.id();
  if (recorder_->isRecording() && !sameStation) co_await recorder_->stop("station_changed");
  if (!sameStation) recorder_->clearLastRecording();

  // Both are local copies that outlive a suspension. After each co_await, alive is tested before
  // any member is touched, and a changed generation means a later play() has taken over, so this
  // one leaves quietly.
  const std::shared_ptr<bool> alive = alive_;
  const int generation = ++playGeneration_;
  currentStation_ = station;
  queue_ = std::move(queue);
  message_.reset();
  notifyPlayback();

  std::exception_ptr failure;
  try {
    co_await async::withTimeout(clock_, kLoadLimit, player_->load(station.streamUrl()),
                                "Stream did not load within 25 s");
    if (!*alive || playGeneration_ != generation) co_return;
    // Not awaited, so the wait for a stable state can begin while the player's play() is still
    // pending.
    startPlaying(generation, "play_future");
    co_await waitForStablePlayback();
    if (!*alive || playGeneration_ != generation) co_return;
    // Recent plays are recorded here once accounts exist.
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure && !isInterruption(failure) && playGeneration_ == generation) {
    // Reported before stop(), so the log entry holds the player state at the moment of failure.
    // Code "load" also covers a stream that loaded but did not become stable in time.
    playbackFailure("load", errorDisplayText(failure));
    try {
      co_await player_->stop();
    } catch (...) {
    }
    if (!*alive) co_return;
  }
  notifyPlayback();
}

void RadioController::startPlaying(int generation, const char* failureCode) {
  // State goes in as parameters, which the coroutine frame copies; captures would die with the
  // temporary lambda while the coroutine is suspended.
  async::spawn([](RadioController* self, std::shared_ptr<bool> alive, int generation,
                  std::string code) -> async::Task<void> {
    try {
      co_await self->player_->play();
    } catch (...) {
      auto error = std::current_exception();
      if (*alive && !isInterruption(error) && !self->disposed_ &&
          self->playGeneration_ == generation) {
        self->playbackFailure(code, errorDisplayText(error));
      }
    }
  }(this, alive_, generation, failureCode));
}

// Either the player's state or the timer completes the wait, and the timeout surfaces as an
// exception at co_await. Both callbacks hold a reference to stable, which is why it is declared
// first and destroyed last.
async::Task<void> RadioController::waitForStablePlayback() {
  async::Completion stable;
  Subscription watching = player_->subscribeState([&stable](const PlayerState& state) {
    if (state.stable()) stable.succeed();
  });
  Timer limit = clock_.oneShot(
      kStableLimit, [&stable] { stable.fail(TimeoutError("Playback did not start within 10 s")); });
  co_await stable;
}

async::Task<void> RadioController::togglePlayback() {
  if (player_->playing()) {
    // Clearing the wish also stops a reconnect that is already loading: it checks the flag again
    // once the load returns.
    wantsPlayback_ = false;
    reconnectTimer_.cancel();
    reconnectResetTimer_.cancel();
    co_await player_->pause();
    co_return;
  }
  if (!currentStation_) co_return;
  co_await mediaControls_.activate();
  wantsPlayback_ = true;
  if (player_->processingState() == ProcessingState::idle) {
    // play() takes its arguments by value, so it can overwrite currentStation_ and queue_ while
    // using them.
    co_await play(*currentStation_, queue_);
    co_return;
  }
  // A failed resume just shows its message; unlike startPlaying(), it neither logs nor reconnects.
  async::spawn([](RadioController* self, std::shared_ptr<bool> alive) -> async::Task<void> {
    try {
      co_await self->player_->play();
    } catch (...) {
      if (!*alive || self->disposed_) co_return;
      self->message_ = errorDisplayText(std::current_exception());
      self->notifyListeners();
    }
  }(this, alive_));
}

async::Task<void> RadioController::skip(int delta) {
  if (queue_.empty() || !currentStation_) co_return;
  const auto count = static_cast<long>(queue_.size());
  long index = -1;
  for (long i = 0; i < count; ++i) {
    if (queue_[i].id() == currentStation_->id()) {
      index = i;
      break;
    }
  }
  // The remainder of a negative number is negative in C++, hence the added count: from index 0 of
  // 5, delta -1 gives -1, then 4. A current station absent from the queue leaves index at -1, so
  // delta 1 picks the first entry.
  const long next = ((index + delta) % count + count) % count;
  co_await play(queue_[next], queue_);
}

// Replaces any running timer; zero or less just switches it off. The ticker changes nothing
// itself, it makes the views redraw the countdown every second.
void RadioController::sleep(int minutes) {
  sleepTimer_.cancel();
  sleepTicker_.cancel();
  sleepUntil_.reset();
  if (minutes > 0) {
    const Duration length = std::chrono::minutes(minutes);
    sleepUntil_ = clock_.monotonic() + length;
    sleepTimer_ = clock_.oneShot(length, [this] { sleepExpired(); });
    sleepTicker_ = clock_.periodic(1s, [this] { notifyPlayback(); });
  }
  notifyPlayback();
}

void RadioController::sleepExpired() {
  // Cleared before the stops, so a failure they provoke is logged but starts no reconnect.
  wantsPlayback_ = false;
  reconnectTimer_.cancel();
  reconnectResetTimer_.cancel();
  async::spawn(recorder_->stop("sleep_timer"));
  async::spawn(player_->stop());
  sleepUntil_.reset();
  sleepTicker_.cancel();
  notifyPlayback();
}

std::string RadioController::sleepCountdown() const {
  Duration remaining = Duration::zero();
  if (sleepUntil_ && *sleepUntil_ > clock_.monotonic())
    remaining = *sleepUntil_ - clock_.monotonic();
  // Rounded up, so the display reaches 00:00 only when time is up: 59.2 s left shows 01:00, and
  // 3725 s shows 01:02:05.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
  const auto hours = seconds / 3600;
  std::string text = twoDigits((seconds % 3600) / 60) + ":" + twoDigits(seconds % 60);
  return hours >= 1 ? twoDigits(hours) + ":" + text : text;
}

std::optional<Duration> RadioController::sleepRemaining() const {
  if (!sleepUntil_) return std::nullopt;
  return std::max(Duration::zero(), *sleepUntil_ - clock_.monotonic());
}

// Logs every failure, then decides whether to retry. reconnect() reports its own failures back
// here, which is how one attempt leads to the next.
void RadioController::playbackFailure(const std::string& code, const std::string& message) {
  const std::optional<Station> station = currentStation_;
  const std::string reduced = reduceStreamAddresses(message);
  std::optional<std::int64_t> elapsed;
  // reconnect() leaves the start time alone, so after retries the elapsed seconds still count from
  // play().
  if (playStartedAt_) {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - *playStartedAt_)
                  .count();
  }
  errorLog_.append(
      PlaybackErrorEntry{clock_.now(), station ? station->id() : std::optional<std::string>{},
                         station ? station->name() : std::optional<std::string>{}, code, reduced,
                         elapsed, std::string(processingStateName(player_->processingState()))});

  if (disposed_ || !wantsPlayback_ || !station) return;
  // A second report while a retry is waiting must not use up another attempt.
  if (reconnectTimer_.active()) return;
  if (reconnectAttempts_ < kMaxReconnects) {
    const int attempt = ++reconnectAttempts_;
    // Doubles each time: 2, 4, then 8 seconds.
    const int delaySeconds = 2 << (attempt - 1);
    message_ = appText("播放源中断（" + code + "），" + std::to_string(delaySeconds) +
                           "秒后重新连接（" + std::to_string(attempt) + "/3）",
                       "Stream interrupted (" + code + "). Reconnecting in " +
                           std::to_string(delaySeconds) + "s (" + std::to_string(attempt) + "/3).");
    const int generation = playGeneration_;
    // Otherwise the timer from an earlier success could zero the count in the middle of a failing
    // series.
    reconnectResetTimer_.cancel();
    reconnectTimer_ = clock_.oneShot(
        std::chrono::seconds(delaySeconds),
        [this, station, generation] { async::spawn(reconnect(*station, generation)); });
  } else {
    wantsPlayback_ = false;
    async::spawn(player_->stop());
    message_ = appText("播放源中断（" + code + "）：" + reduced + "；重连失败，请重试或切换电台",
                       "Stream interrupted (" + code + "): " + reduced +
                           ". Reconnection failed; retry or switch stations.");
  }
  notifyListeners();
}

async::Task<void> RadioController::reconnect(Station station, int generation) {
  if (disposed_ || !wantsPlayback_ || playGeneration_ != generation) co_return;
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    co_await async::withTimeout(clock_, kLoadLimit, player_->load(station.streamUrl()),
                                "Stream did not load within 25 s");
  } catch (...) {
    failure = std::current_exception();
  }
  // Pause, sleep or another play() may have come during the load, so everything checked on entry
  // is checked again.
  if (!*alive || disposed_ || !wantsPlayback_ || playGeneration_ != generation) co_return;
  if (failure) {
    if (!isInterruption(failure)) playbackFailure("retry_load", errorDisplayText(failure));
    co_return;
  }
  startPlaying(generation, "retry_play");
  message_.reset();
  // The count is cleared after 60 seconds rather than at once; a stream that drops sooner after
  // its first retry goes on to attempt 2 with a 4-second delay.
  reconnectResetTimer_ = clock_.oneShot(kReconnectReset, [this] { reconnectAttempts_ = 0; });
  notifyListeners();
}

}  // namespace tavirel
