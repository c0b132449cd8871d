/*
 * Plays stations through the controller with a scripted player and a virtual clock, and checks the
 * message shown, the player's state and the error log. A test sets load outcomes or pushes an
 * engine error, moves the clock to the next deadline and pumps the main loop so that waiting tasks
 * go on. A reconnect is timed, so the clock has to reach it before its load can succeed or fail.
 * Further tests cover a recording during a change of station, the form of addresses and times in
 * the log, and cached logos.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/l10n/l10n.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/time_zone.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::PlayerOutcome;

Station station(const std::string& id) {
  return Station::fromJson(testing::stationJson(id));
}

// The log holds one JSON object per line. A missing file gives an empty list, while a line that is
// not JSON throws and fails the test.
std::vector<nlohmann::ordered_json> logLines(const std::filesystem::path& file) {
  std::vector<nlohmann::ordered_json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::ordered_json::parse(line));
  }
  return lines;
}

// The messages are compared word for word, so the language is fixed to English. The override is
// not part of the fixture's own state and has to be put back for the tests that follow.
class PlaybackTest : public ControllerTest {
 protected:
  PlaybackTest() { setLanguageOverride("en"); }
  ~PlaybackTest() override { setLanguageOverride("system"); }

  // Runs what the main loop has ready, so awaiting tasks move on.
  void pump() {
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  // Moves the clock first and then runs what became due. Two calls in a row differ from one long
  // step: the work due after the first is done before the second starts to count.
  void advance(Duration d) {
    clock_.advance(d);
    pump();
  }
  // Spawns the play instead of running it to its end, so it returns even when the load is held. An
  // exception from the play ends up in failures as display text.
  void startPlay(const Station& s, std::vector<Station> queue) {
    async::spawn(controller_->play(s, std::move(queue)),
                 [&](std::exception_ptr e) { failures.push_back(errorDisplayText(e)); });
    pump();
  }
  std::string message() const { return controller_->message().value_or(""); }
  // Counts loads, reconnects included, not stations.
  int loads() const { return static_cast<int>(player_->loadedUrls.size()); }

  std::vector<std::string> failures;
};

TEST_F(PlaybackTest, OnlyTheNewestOfTwoQuickPlaysPlays) {
  // The script covers one load: the play of a stays held, and that of b finds no outcome set and
  // succeeds.
  player_->loadScript = {PlayerOutcome::held()};
  startPlay(station("a"), {});
  startPlay(station("b"), {});
  EXPECT_EQ(controller_->currentStation()->id(), "b");
  EXPECT_TRUE(player_->state().stable());
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(failures.empty());
  // A play overtaken by a newer one is no failure, so the log file is not even created.
  EXPECT_FALSE(std::filesystem::exists(controller_->playbackErrorLog().file()));
}

// The window, and the controller with it, may close while a play request waits for its
// stream; the request ends without touching playback again (the sanitizer build reports any
// touch).
TEST_F(PlaybackTest, APlayWaitingForItsStreamWhenTheControllerGoesEndsQuietly) {
  player_->loadScript = {PlayerOutcome::held()};
  bool ended = false;
  auto watched = [](async::Task<void> play, bool& ended) -> async::Task<void> {
    try {
      co_await std::move(play);
    } catch (const std::exception&) {
    }
    ended = true;
  };
  async::spawn(watched(controller_->play(station("a"), {}), ended));
  pump();
  // Makes sure the play is really waiting inside the load. If it had already ended, the reset
  // would prove nothing.
  ASSERT_TRUE(player_->loadHeld());
  controller_.reset();
  pump();
  EXPECT_TRUE(ended);
}

TEST_F(PlaybackTest, AStreamThatNeverSettlesIsRetriedThreeTimesThenGivenUp) {
  // The load itself succeeds but the player does not become ready, so it is the wait of 10 s that
  // ends the attempt.
  player_->readyAfterLoad = false;
  startPlay(station("a"), {});
  advance(10s);
  EXPECT_EQ(message(), "Stream interrupted (load). Reconnecting in 2s (1/3).");
  EXPECT_EQ(player_->calls.back(), "stop");

  // User, password, port and query must appear neither in the message nor in the log. The outcomes
  // below are used up one per reconnect.
  const std::string broken = "Connection lost http://user:pw@radio.example:8000/live?key=1";
  player_->loadScript = {PlayerOutcome::failure(-13, broken), PlayerOutcome::failure(-13, broken),
                         PlayerOutcome::failure(-13, broken)};
  // The waits double: 2 s, 4 s and 8 s. The scripted loads fail at once, so each step of the clock
  // already shows the announcement of the next wait.
  advance(2s);
  EXPECT_EQ(message(), "Stream interrupted (retry_load). Reconnecting in 4s (2/3).");
  advance(4s);
  EXPECT_EQ(message(), "Stream interrupted (retry_load). Reconnecting in 8s (3/3).");
  advance(8s);
  EXPECT_EQ(message(),
            "Stream interrupted (retry_load): Connection lost http://radio.example/live. "
            "Reconnection failed; retry or switch stations.");
  EXPECT_FALSE(controller_->wantsPlayback());
  EXPECT_EQ(player_->processingState(), ProcessingState::idle);
  // One first load and three reconnects. Another minute adds none, so no timer is left running.
  EXPECT_EQ(loads(), 4);
  advance(60s);
  EXPECT_EQ(loads(), 4);

  const auto lines = logLines(controller_->playbackErrorLog().file());
  // One line for each failed load. The first has the code "load" and the 10 s it waited.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["code"], "load");
  EXPECT_EQ(lines[0]["stationId"], "a");
  EXPECT_EQ(lines[0]["elapsedSeconds"], 10);
  EXPECT_EQ(lines[3]["message"], "Connection lost http://radio.example/live");

  // Toggling after the final failure starts afresh with three new attempts.
  player_->readyAfterLoad = true;
  async::spawn(controller_->togglePlayback());
  pump();
  EXPECT_EQ(loads(), 5);
  EXPECT_TRUE(player_->state().stable());
  EXPECT_EQ(message(), "");
}

TEST_F(PlaybackTest, SixtySecondsOfPlayAfterAReconnectEarnNewAttempts) {
  startPlay(station("a"), {});
  player_->pushError(-5);  // an engine error without message
  EXPECT_EQ(message(), "Stream interrupted (-5). Reconnecting in 2s (1/3).");
  advance(2s);
  EXPECT_EQ(message(), "");
  // 30 s of play are too short to earn new attempts, so the next failure counts as the second and
  // waits 4 s.
  advance(30s);
  player_->pushError(-5, "gone");
  EXPECT_EQ(message(), "Stream interrupted (-5). Reconnecting in 4s (2/3).");
  // The reconnect has to happen in a step of its own, because the 60 s count from the play that
  // follows it.
  advance(4s);
  advance(60s);
  player_->pushError(-5, "gone");
  EXPECT_EQ(message(), "Stream interrupted (-5). Reconnecting in 2s (1/3).");
  // A failure while a reconnect is already due adds nothing.
  player_->pushError(-5, "gone again");
  EXPECT_EQ(message(), "Stream interrupted (-5). Reconnecting in 2s (1/3).");

  const auto lines = logLines(controller_->playbackErrorLog().file());
  // Four errors were pushed and four are logged. The one that came while a reconnect was due is
  // written too, though it moves neither the count nor the wait.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["message"], "Unknown source error");
  EXPECT_EQ(lines[0]["code"], "-5");
  EXPECT_EQ(lines[0]["processingState"], "ready");
}

TEST_F(PlaybackTest, SkipWrapsAroundTheQueueBothWays) {
  const std::vector<Station> queue = {station("a"), station("b"), station("c")};
  startPlay(queue[0], queue);
  // From a, the first entry, a step back leads to c, the last. The step forward from there leads
  // to a again.
  async::spawn(controller_->skip(-1));
  pump();
  EXPECT_EQ(controller_->currentStation()->id(), "c");
  async::spawn(controller_->skip(+1));
  pump();
  EXPECT_EQ(controller_->currentStation()->id(), "a");
  // A current station outside its queue: next is the first entry.
  startPlay(station("x"), {station("b"), station("c")});
  async::spawn(controller_->skip(+1));
  pump();
  EXPECT_EQ(controller_->currentStation()->id(), "b");
}

TEST_F(PlaybackTest, SleepTimerCountsDownAndStopsPlayback) {
  startPlay(station("a"), {});
  int ticks = 0;
  auto listening = controller_->playbackUi().addListener([&] { ++ticks; });
  controller_->sleep(15);
  EXPECT_EQ(controller_->sleepCountdown(), "15:00");
  advance(1500ms);
  // 14 minutes and 58.5 seconds are left, and the part of a second is rounded up. The countdown
  // thus shows 00:00 no sooner than the time is over.
  EXPECT_EQ(controller_->sleepCountdown(), "14:59");
  EXPECT_GE(ticks, 2);
  // Replaces the running timer. From an hour on the text gains a third field, and 0 switches the
  // timer off.
  controller_->sleep(90);
  EXPECT_EQ(controller_->sleepCountdown(), "01:30:00");
  controller_->sleep(0);
  EXPECT_EQ(controller_->sleepCountdown(), "00:00");
  EXPECT_FALSE(controller_->sleepTimerActive());

  controller_->sleep(1);
  advance(60s);
  EXPECT_FALSE(controller_->sleepTimerActive());
  EXPECT_FALSE(controller_->wantsPlayback());
  EXPECT_EQ(player_->processingState(), ProcessingState::idle);
  // Stopping on time is no error, so no message appears.
  EXPECT_EQ(message(), "");
}

TEST_F(PlaybackTest, TheErrorLogIsEmptiedOnceItOutgrowsOneMebibyte) {
  const auto file = controller_->playbackErrorLog().file();
  {
    std::ofstream big(file, std::ios::binary);
    // 1048575 characters and a newline make exactly 1048576 bytes, the largest size that is kept.
    // The block closes the stream, so all of it is in the file before the first error is logged.
    big << std::string(1048575, 'x') << "\n";
  }
  startPlay(station("a"), {});
  player_->pushError(1);
  EXPECT_GT(std::filesystem::file_size(file), 1048576u) << "a log of exactly 1 MiB is kept";
  // Cuts the file to one byte over the limit. The next error empties it before writing, so its
  // line is the only one left; a remnant of the x characters would not parse.
  std::filesystem::resize_file(file, 1048577);
  player_->pushError(2);
  const auto lines = logLines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code"], "2");
}

// A recorder whose state the test sets directly. stop ends the recording and keeps the reason
// given, which shows whether and why the controller stopped it.
class RecorderStub : public RecorderPort {
 public:
  bool isConnecting() const override { return connecting; }
  bool isRecording() const override { return recording; }
  bool isStopping() const override { return false; }
  std::int64_t bytesWritten() const override { return 0; }
  bool hasLastRecording() const override { return false; }
  std::optional<std::string> lastError() const override { return std::nullopt; }
  async::Task<void> toggle(const Station&) override { co_return; }
  async::Task<void> stop(std::string reason) override {
    stops.push_back(reason);
    recording = false;
    co_return;
  }
  void clearLastRecording() override { ++cleared; }
  void setProxy(std::optional<HttpProxy>) override {}
  void close() override {}
  bool connecting = false;
  bool recording = false;
  std::vector<std::string> stops;
  int cleared = 0;
};

TEST(PlaybackRecorderTest, PlayRespectsARunningRecording) {
  setLanguageOverride("en");
  testing::VirtualClock clock;
  testing::TestCloud cloud;
  testing::MemoryPreferenceStore store;
  testing::TempPaths paths;
  // The controller owns the recorder, and this pointer only looks at it. It is set when the
  // factory runs and is good for as long as the controller lives.
  RecorderStub* recorder = nullptr;
  RadioController controller(
      cloud.makeApi(clock),
      ControllerServices{clock, store, paths,
                         [] { return std::make_unique<testing::ScriptedAudioPlayer>(); },
                         [&](std::function<void()>) {
                           auto made = std::make_unique<RecorderStub>();
                           recorder = made.get();
                           return made;
                         }});
  async::runUntilComplete(controller.play(station("a"), {}));
  recorder->recording = true;
  // Playing the same station again leaves its recording alone. Changing to b stops it with a
  // reason.
  async::runUntilComplete(controller.play(station("a"), {}));
  EXPECT_TRUE(recorder->stops.empty());
  async::runUntilComplete(controller.play(station("b"), {}));
  EXPECT_EQ(recorder->stops, std::vector<std::string>{"station_changed"});

  // While the recorder connects, a change is refused instead of stopping it, and b stays the
  // current station.
  recorder->connecting = true;
  try {
    async::runUntilComplete(controller.play(station("c"), {}));
    ADD_FAILURE() << "play while connecting";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Recorder is connecting. Switch stations later.");
  }
  EXPECT_EQ(controller.currentStation()->id(), "b");
  setLanguageOverride("system");
}

TEST(PlaybackErrorLogTest, AddressesAreReducedToSchemeHostAndPath) {
  // User, port, query and fragment go, while the words around an address stay. The address with an
  // unclosed bracket cannot be taken apart, so a placeholder stands for all of it.
  const std::pair<const char*, const char*> cases[] = {
      {"failed https://u:p@radio.example:8443/a/b.mp3?t=1#x now",
       "failed https://radio.example/a/b.mp3 now"},
      {"two http://a.example/x and http://b.example",
       "two http://a.example/x and http://b.example"},
      {"odd http://[bad/x", "odd [stream URL]"},
      {"no address", "no address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(reduceStreamAddresses(in), out) << in;
}

TEST(PlaybackErrorLogTest, TimesAreLocalWithMillisecondsAndMicrosecondsWhenPresent) {
  // The text is in local time, so the zone is fixed to make the expected hours hold on any
  // machine.
  testing::ScopedTimeZone utc("UTC");
  const WallTime base = WallTime(std::chrono::seconds(1740814205));  // 2025-03-01T07:30:05Z
  // 123456 microseconds need six digits. 123000 are whole milliseconds and get three, as does a
  // time without a fraction.
  EXPECT_EQ(isoLocalTime(base + std::chrono::microseconds(123456)), "2025-03-01T07:30:05.123456");
  EXPECT_EQ(isoLocalTime(base + std::chrono::microseconds(123000)), "2025-03-01T07:30:05.123");
  EXPECT_EQ(isoLocalTime(base), "2025-03-01T07:30:05.000");
}

TEST_F(ControllerTest, ALogoOnceSeenStaysWithItsStation) {
  const std::string logo = "ab/" + std::string(64, 'c') + ".webp";
  controller_->cacheLiveArtwork({Station::fromJson(testing::stationJson("a", logo))}, true);
  // Even with replacing allowed, a path that is not valid does not push out the good one.
  controller_->cacheLiveArtwork({Station::fromJson(testing::stationJson("a", "bad path"))}, true);
  EXPECT_EQ(controller_->artwork().at("a")[1], logo);
  // The station is built anew, and the cached logo is put on it by its id.
  EXPECT_EQ(controller_->applyCachedArtwork(station("a")).localFavicon(), logo);
  // Without replacing, an existing path stays even when a new valid one arrives.
  controller_->cacheLiveArtwork({Station::fromJson(testing::stationJson("a", "12/new.png"))},
                                false);
  EXPECT_EQ(controller_->artwork().at("a")[1], logo);
  controller_->cacheLiveArtwork({Station::fromJson(testing::stationJson("a", "12/new.png"))}, true);
  EXPECT_EQ(controller_->artwork().at("a")[1], "12/new.png");
  // The store is written as well, so the replaced path is what a later start would find.
  EXPECT_EQ(nlohmann::ordered_json::parse(store_.values[controller_->artworkCacheStorageKey()])
                .at("a")[1],
            "12/new.png");
}

}  // namespace
}  // namespace tavirel
