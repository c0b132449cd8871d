// Playback control: play, pause/resume, skip, the sleep timer, and recovery from stream
// failures with up to three reconnects (after 2, 4 and 8 s).
#include "app/controller/playback.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/async/completion.h"
#include "app/platform/async/wait.h"
#include "app/recording/recorder.h"

namespace tavirel {

using namespace std::chrono_literals;

namespace {
// Bounds one load, both for a new play request and for a reconnect; running over it counts as a
// load failure.
constexpr Duration kLoadLimit = 25s;
constexpr Duration kStableLimit = 10s;
// A reconnected stream has to last this long before the attempt count returns to 0. Without the
// reset, unrelated drops hours apart would add up to the limit.
constexpr Duration kReconnectReset = 60s;
constexpr int kMaxReconnects = 3;

// Rethrows the stored exception to learn its type. Callers treat an interruption as no failure of
// the stream: it is neither logged nor answered with a reconnect.
bool isInterruption(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlayerInterruptedError&) {
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

// Wires the player's three event sources to the notices. The media controls listen to the playback
// channel, so code that changes something they show has to call notifyPlayback(), or show()
// directly as dropStations() does.
Playback::Playback(Clock& clock, std::unique_ptr<AudioPlayer> player,
                   std::unique_ptr<RecorderPort> recorder, PlaybackErrorLog errorLog,
                   ControllerNotices& notices, Hooks hooks,
                   std::unique_ptr<MediaControls> mediaControls)
    : clock_(clock),
      notices_(notices),
      hooks_(std::move(hooks)),
      player_(std::move(player)),
      recorder_(std::move(recorder)),
      errorLog_(std::move(errorLog)),
      mediaControls_(std::move(mediaControls), notices),
      sleepTimer_(
          clock, [this] { sleepExpired(); }, [this] { notices_.notifyPlayback(); }) {
  playerStateSubscription_ = player_->subscribeState([this](const PlayerState&) {
    if (hooks_.stateChanged) hooks_.stateChanged();
    notices_.notifyPlayback();
  });
  playerErrorSubscription_ =
      player_->subscribeErrors([this](const PlaybackError& error) { onPlayerError(error); });
  playerTitleSubscription_ =
      player_->subscribeStreamTitle([this](const std::optional<std::string>& title) {
        // A title repeated unchanged causes no notification.
        if (title == streamTitle_) return;
        streamTitle_ = title;
        notices_.notifyPlayback();
      });
  // Everything the controls show changes with a notification of the playback channel.
  mediaControls_.setCommands(mediaCommands());
  mediaStateSubscription_ =
      notices_.playback().addListener([this] { mediaControls_.show(mediaState()); });
}

// `*alive_` turns false here and not in dispose(): suspended coroutines hold their own copy of the
// pointer and may read members, `disposed_` included, only while it is true.
Playback::~Playback() {
  if (!disposed_) dispose();
  *alive_ = false;
}

// Runs once; later calls return at the flag. The subscriptions go before the player is disposed,
// so its teardown does not call back into this object.
void Playback::dispose() {
  if (disposed_) return;
  mediaControls_.stop();
  mediaStateSubscription_.reset();
  disposed_ = true;
  wantsPlayback_ = false;
  stopReconnecting();
  recorder_->close();
  sleepTimer_.cancel();
  playerStateSubscription_.reset();
  playerErrorSubscription_.reset();
  playerTitleSubscription_.reset();
  player_->dispose();
}

void Playback::setProxy(const std::optional<HttpProxy>& proxy) {
  player_->setProxy(proxy);
  recorder_->setProxy(proxy);
}

// Cancels the timers but not a reconnect() that is already loading. That one gives up by itself
// when it finds `wantsPlayback_` false or a newer generation.
void Playback::stopReconnecting() {
  reconnectTimer_.cancel();
  reconnectResetTimer_.cancel();
}

// Runs one request from load to stable playback. The caller waits through all of it, yet load and
// playback failures end in failure(). After each wait the coroutine checks `alive` first, then,
// once it has a generation, whether a newer request has replaced it.
async::Task<void> Playback::play(Station station, std::vector<Station> queue) {
  const std::shared_ptr<bool> alive = alive_;
  if (hooks_.beforePlay) {
    co_await hooks_.beforePlay();
    if (!*alive) co_return;
  }
  co_await mediaControls_.activate();
  if (!*alive) co_return;
  if (hooks_.playStarting) hooks_.playStarting();
  wantsPlayback_ = true;
  reconnectAttempts_ = 0;
  stopReconnecting();
  playStartedAt_ = clock_.monotonic();

  // Tested before the station, queue and generation change, so a refused switch leaves those three
  // as they were.
  if (recorder_->isConnecting()) {
    throw StateError(
        appText("录音连接中，请稍后切台", "Recorder is connecting. Switch stations later."));
  }
  // Playing the same station again lets its recording go on and keeps the last recording's result.
  const bool sameStation = currentStation_ && currentStation_->id() == station.id();
  if (recorder_->isRecording() && !sameStation) {
    co_await recorder_->stop("station_changed");
    if (!*alive) co_return;
  }
  if (!sameStation) recorder_->clearLastRecording();

  // Identifies this request. If it is number 4 and a skip starts number 5 during the load, the
  // check after the load finds 5 and number 4 leaves without a message or a reconnect.
  const int generation = ++playGeneration_;
  currentStation_ = station;
  queue_ = std::move(queue);
  // What the last stream named is not on the next one.
  streamTitle_.reset();
  notices_.clearMessage();
  notices_.notifyPlayback();

  std::exception_ptr failed;
  try {
    co_await async::withTimeout(clock_, kLoadLimit, player_->load(station.streamUrl()),
                                "Stream did not load within 25 s");
    if (!*alive || playGeneration_ != generation) co_return;
    // The player's play() is not awaited here. Success is judged by the stable state below, and a
    // failure of play() reaches failure() through startPlaying().
    startPlaying(generation, "play_future");
    co_await waitForStablePlayback();
    if (!*alive || playGeneration_ != generation) co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!*alive) co_return;
  // The stream already plays at this point, so an exception from the hook is kept apart from
  // `failed` and does not lead to a reconnect.
  if (!failed && hooks_.playedStably) {
    std::exception_ptr history;
    try {
      co_await hooks_.playedStably(station);
    } catch (...) {
      history = std::current_exception();
    }
    if (!*alive) co_return;
    // An outdated request must not write its text over the message of the station that followed.
    if (history && playGeneration_ == generation) {
      const std::string text = errorDisplayText(history);
      notices_.setMessage(
          appText("播放中，但历史同步失败：" + text, "Playing, but history sync failed: " + text));
      notices_.notify();
    }
  }
  if (!*alive) co_return;
  // Stops the player directly because stop() would cancel the reconnect that failure() has just
  // scheduled and raise the generation it depends on. An error from this stop adds nothing to the
  // failure already reported.
  if (failed && !isInterruption(failed) && playGeneration_ == generation) {
    failure("load", errorDisplayText(failed));
    try {
      co_await player_->stop();
    } catch (...) {
    }
    if (!*alive) co_return;
  }
  notices_.notifyPlayback();
}

// Starts the player without making the caller wait. The lambda takes parameters instead of
// captures because a coroutine keeps its parameters in its frame, while captures would vanish with
// the temporary lambda at the first suspension.
void Playback::startPlaying(int generation, const char* failureCode) {
  async::spawn([](Playback* self, std::shared_ptr<bool> alive, int generation,
                  std::string code) -> async::Task<void> {
    try {
      co_await self->player_->play();
    } catch (...) {
      auto error = std::current_exception();
      // `alive` is tested before anything is read through `self`, which may dangle by now.
      if (*alive && !isInterruption(error) && !self->disposed_ &&
          self->playGeneration_ == generation) {
        self->failure(code, errorDisplayText(error));
      }
    }
  }(this, alive_, generation, failureCode));
}

// Waits for a stable state or the 10 s limit, whichever settles the completion first; the timeout
// reaches play() as an exception. The subscription and the timer are declared after `stable`,
// which their callbacks refer to, and so are destroyed before it.
async::Task<void> Playback::waitForStablePlayback() {
  async::Completion stable;
  Subscription watching = player_->subscribeState([&stable](const PlayerState& state) {
    if (state.stable()) stable.succeed();
  });
  Timer limit = clock_.oneShot(
      kStableLimit, [&stable] { stable.fail(TimeoutError("Playback did not start within 10 s")); });
  co_await stable;
}

async::Task<void> Playback::togglePlayback() {
  if (player_->playing()) {
    // Cleared before the pause, so an error the player reports meanwhile is logged but starts no
    // reconnect.
    wantsPlayback_ = false;
    stopReconnecting();
    co_await player_->pause();
    co_return;
  }
  if (!currentStation_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  co_await mediaControls_.activate();
  if (!*alive) co_return;
  wantsPlayback_ = true;
  // An idle player has no stream to resume, so the station is loaded afresh with its queue. play()
  // takes both by value, which matters because it assigns the very members passed here.
  if (player_->processingState() == ProcessingState::idle) {
    co_await play(*currentStation_, queue_);
    co_return;
  }
  // Resumes the loaded stream. A failure here goes to the message line alone, without a log entry
  // or a reconnect.
  async::spawn([](Playback* self, std::shared_ptr<bool> alive) -> async::Task<void> {
    try {
      co_await self->player_->play();
    } catch (...) {
      if (!*alive || self->disposed_) co_return;
      self->notices_.setMessage(errorDisplayText(std::current_exception()));
      self->notices_.notify();
    }
  }(this, alive_));
}

async::Task<void> Playback::skip(int delta) {
  if (queue_.empty() || !currentStation_) co_return;
  const auto count = static_cast<long>(queue_.size());
  long index = -1;
  for (long i = 0; i < count; ++i) {
    if (queue_[i].id() == currentStation_->id()) {
      index = i;
      break;
    }
  }
  // The remainder of a negative number is negative in C++, hence the added count. With 3 stations,
  // going back from index 0 gives -1, then 2; going on from index 2 gives 3, then 0.
  const long next = ((index + delta) % count + count) % count;
  co_await play(queue_[next], queue_);
}

async::Task<void> Playback::toggleRecording() {
  // The qualified name selects the free function; unqualified, it would find this method.
  co_await tavirel::toggleRecording(*recorder_, currentStation_, player_->playing());
}

void Playback::sleep(int minutes) {
  sleepTimer_.start(minutes);
  notices_.notifyPlayback();
}

// A timer callback cannot wait, so both stops run detached. Unlike stop(), this ends a recording
// too.
void Playback::sleepExpired() {
  stopped();
  async::spawn(recorder_->stop("sleep_timer"));
  async::spawn(player_->stop());
  notices_.notifyPlayback();
}

async::Task<void> Playback::stop() {
  stopped();
  // A play request still loading gives up.
  ++playGeneration_;
  notices_.notifyPlayback();
  co_await player_->stop();
}

// What every stop has in common: no reconnect, and no song named any more.
void Playback::stopped() {
  wantsPlayback_ = false;
  stopReconnecting();
  streamTitle_.reset();
}

void Playback::dropStations(const std::set<std::string>& disabled) {
  auto isDisabled = [&](const Station& s) { return disabled.count(s.id()) > 0; };
  std::erase_if(queue_, isDisabled);
  if (!currentStation_ || !isDisabled(*currentStation_)) {
    // The queue may have shrunk below two stations.
    mediaControls_.show(mediaState());
    return;
  }
  // Makes a load or reconnect still under way for the disabled station give up when it resumes.
  ++playGeneration_;
  stopped();
  if (recorder_->isRecording() || recorder_->isConnecting()) {
    async::spawn(recorder_->stop("station_disabled"));
  }
  async::spawn(player_->stop());
  currentStation_.reset();
  notices_.notifyPlayback();
}

void Playback::onPlayerError(const PlaybackError& error) {
  failure(std::to_string(error.code), error.message.value_or("Unknown source error"));
}

// Common end of all stream failures. The entry is logged first, even if nothing is to be
// reconnected; then either the next attempt is scheduled or playback is given up.
void Playback::failure(const std::string& code, const std::string& message) {
  const std::optional<Station> station = currentStation_;
  // Both the log and the final message use the reduced text, so neither shows the query part of an
  // address.
  const std::string reduced = reduceStreamAddresses(message);
  std::optional<std::int64_t> elapsed;
  if (playStartedAt_) {
    // Counted in whole seconds from the play request, not from the latest reconnect: 12.9 s gives
    // 12.
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - *playStartedAt_)
                  .count();
  }
  errorLog_.append(
      PlaybackErrorEntry{clock_.now(), station ? station->id() : std::optional<std::string>{},
                         station ? station->name() : std::optional<std::string>{}, code, reduced,
                         elapsed, std::string(processingStateName(player_->processingState()))});

  if (disposed_ || !wantsPlayback_ || !station) return;
  // One broken stream may be reported by the load, by play() and by the player's error event.
  // While a reconnect is waiting, further reports are logged but use up no attempt.
  if (reconnectTimer_.active()) return;
  if (reconnectAttempts_ < kMaxReconnects) {
    const int attempt = ++reconnectAttempts_;
    // Attempts 1, 2 and 3 wait 2, 4 and 8 s; a fourth failure before the count is reset takes the
    // other branch.
    const int delaySeconds = 2 << (attempt - 1);
    notices_.setMessage(appText("播放源中断（" + code + "），" + std::to_string(delaySeconds) +
                                    "秒后重新连接（" + std::to_string(attempt) + "/3）",
                                "Stream interrupted (" + code + "). Reconnecting in " +
                                    std::to_string(delaySeconds) + "s (" + std::to_string(attempt) +
                                    "/3)."));
    const int generation = playGeneration_;
    reconnectResetTimer_.cancel();
    reconnectTimer_ = clock_.oneShot(
        std::chrono::seconds(delaySeconds),
        [this, station, generation] { async::spawn(reconnect(*station, generation)); });
  } else {
    // Clears `wantsPlayback_`, so errors that still arrive are logged without a new round of
    // attempts.
    stopped();
    async::spawn(player_->stop());
    notices_.setMessage(
        appText("播放源中断（" + code + "）：" + reduced + "；重连失败，请重试或切换电台",
                "Stream interrupted (" + code + "): " + reduced +
                    ". Reconnection failed; retry or switch stations."));
  }
  notices_.notify();
}

// Loads the stream again under the generation of the original request. It does not wait for stable
// playback: a later error calls failure() again, which schedules the next attempt.
async::Task<void> Playback::reconnect(Station station, int generation) {
  if (disposed_ || !wantsPlayback_ || playGeneration_ != generation) co_return;
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failed;
  try {
    co_await async::withTimeout(clock_, kLoadLimit, player_->load(station.streamUrl()),
                                "Stream did not load within 25 s");
  } catch (...) {
    failed = std::current_exception();
  }
  if (!*alive || disposed_ || !wantsPlayback_ || playGeneration_ != generation) co_return;
  if (failed) {
    if (!isInterruption(failed)) failure("retry_load", errorDisplayText(failed));
    co_return;
  }
  startPlaying(generation, "retry_play");
  notices_.clearMessage();
  // failure() cancels this timer, so the count drops to 0 only after 60 s without a new failure.
  reconnectResetTimer_ = clock_.oneShot(kReconnectReset, [this] { reconnectAttempts_ = 0; });
  notices_.notify();
}

}  // namespace tavirel
