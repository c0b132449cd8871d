/*
 * Plays no sound: each load or play takes the next outcome from its script and turns it into
 * published states or a thrown error. A held load parks its coroutine on a completion kept in
 * held_, which the test or a later call settles. Calls are recorded before they are checked, so
 * refused ones show up in the record too.
 */
#include "tests/support/scripted_audio_player.h"

#include <glib.h>

#include <sstream>

namespace tavirel::testing {

namespace {
PlayerOutcome next(std::deque<PlayerOutcome>& script) {
  if (script.empty()) return PlayerOutcome::success();
  PlayerOutcome outcome = std::move(script.front());
  script.pop_front();
  return outcome;
}

// Stream formatting gives "0.5" where std::to_string would give "0.500000", which keeps the
// recorded calls short to compare.
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
}  // namespace

async::Task<void> ScriptedAudioPlayer::load(std::string url) {
  calls.push_back("load " + url);
  if (disposed) throw StateError("The audio player is disposed");
  loadedUrls.push_back(url);
  // A load still waiting fails as interrupted before this one publishes its own state.
  interruptHeld();
  const PlayerOutcome outcome = next(loadScript);
  publishState({playing(), ProcessingState::loading});
  switch (outcome.kind) {
    case PlayerOutcome::Kind::success:
      finishLoad();
      co_return;
    case PlayerOutcome::Kind::failure:
      publishState({false, ProcessingState::idle});
      throw PlayerLoadError(outcome.code, outcome.message);
    // Unlike a failure, an interruption publishes no idle state, so the player stays at loading.
    case PlayerOutcome::Kind::interruption:
      throw PlayerInterruptedError();
    case PlayerOutcome::Kind::held:
      break;
  }
  async::Completion completion;
  // The member and the local stand for the same completion, so settling the member resumes the
  // wait below.
  held_ = completion;
  co_await completion;
}

void ScriptedAudioPlayer::completeHeldLoad() {
  // Emptying held_ first means one load cannot be settled twice; with no load held the call does
  // nothing.
  if (auto completion = std::exchange(held_, std::nullopt)) {
    finishLoad();
    completion->succeed();
  }
}

void ScriptedAudioPlayer::failHeldLoad(int code, std::string message) {
  if (auto completion = std::exchange(held_, std::nullopt)) {
    publishState({false, ProcessingState::idle});
    completion->fail(PlayerLoadError(code, std::move(message)));
  }
}

void ScriptedAudioPlayer::finishLoad() {
  publishState({playing(), readyAfterLoad ? ProcessingState::ready : ProcessingState::buffering});
}

void ScriptedAudioPlayer::interruptHeld() {
  if (auto completion = std::exchange(held_, std::nullopt)) {
    completion->fail(PlayerInterruptedError());
  }
}

async::Task<void> ScriptedAudioPlayer::play() {
  calls.push_back("play");
  if (disposed) throw StateError("The audio player is disposed");
  // This check comes before the script is read, so a play refused for want of a stream uses up no
  // outcome.
  if (processingState() == ProcessingState::idle) throw StateError("No stream is loaded");
  const PlayerOutcome outcome = next(playScript);
  switch (outcome.kind) {
    case PlayerOutcome::Kind::failure:
      throw PlayerException(outcome.code, outcome.message);
    case PlayerOutcome::Kind::interruption:
      throw PlayerInterruptedError();
    case PlayerOutcome::Kind::success:
    // A held outcome has no meaning for play and counts as success.
    case PlayerOutcome::Kind::held:
      break;
  }
  publishState({true, processingState()});
  co_return;
}

async::Task<void> ScriptedAudioPlayer::pause() {
  calls.push_back("pause");
  if (disposed) throw StateError("The audio player is disposed");
  publishState({false, processingState()});
  co_return;
}

async::Task<void> ScriptedAudioPlayer::stop() {
  calls.push_back("stop");
  if (disposed) throw StateError("The audio player is disposed");
  interruptHeld();
  publishState({false, ProcessingState::idle});
  co_return;
}

async::Task<void> ScriptedAudioPlayer::setVolume(double volume) {
  calls.push_back("setVolume " + number(volume));
  if (disposed) throw StateError("The audio player is disposed");
  // Written as a negated range so that NaN is refused as well. A refused value appears in calls
  // but not in volumes.
  if (!(volume >= 0.0 && volume <= 1.0)) {
    throw ArgumentError("volume must be between 0.0 and 1.0, got " + number(volume));
  }
  volume_ = volume;
  volumes.push_back(volume);
  co_return;
}

void ScriptedAudioPlayer::setProxy(std::optional<HttpProxy> proxy) {
  calls.push_back("setProxy " + (proxy ? proxy->url() : "none"));
  proxy_ = std::move(proxy);
}

void ScriptedAudioPlayer::dispose() {
  if (disposed) return;
  calls.push_back("dispose");
  disposed = true;
  interruptHeld();
}

void ScriptedAudioPlayer::runPending() {
  // FALSE means do not block: the loop ends at the first pass that dispatches nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tavirel::testing
