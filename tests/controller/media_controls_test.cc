// The song the stream names and the media-control bridge, on the virtual clock with the
// scripted player: what the desktop's controls are shown, and their commands reaching playback.
#include <gtest/gtest.h>

#include "app/l10n/l10n.h"
#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using testing::ControllerTest;

// The logo path is given so that the station has a local logo for the controls to show.
Station station(const std::string& id) {
  return Station::fromJson(testing::stationJson(id, "01/demo-logo-01.png"));
}

// Media controls that keep what they were shown and hand the commands to the test.
struct RecordedControls {
  std::vector<MediaControlState> shown;
  MediaCommands commands;
  int starts = 0;
  bool stopped = false;
  std::optional<std::string> refusal;  // start fails with this
};

// The controller owns these controls, so everything worth checking is written to a record that the
// test holds by itself.
class FakeControls : public MediaControls {
 public:
  explicit FakeControls(RecordedControls& record) : record_(record) {}
  async::Task<void> start(MediaCommands commands) override {
    // Counted before the refusal, so a failed attempt shows too. The commands are kept only when
    // the start succeeds.
    ++record_.starts;
    if (record_.refusal) throw Error(*record_.refusal);
    record_.commands = std::move(commands);
    co_return;
  }
  void show(const MediaControlState& state) override { record_.shown.push_back(state); }
  void stop() override { record_.stopped = true; }

 private:
  RecordedControls& record_;
};

// Replaces the base fixture's controller with one that has media controls. The base player_
// pointer is moved to the new player as well, since the tests both script and observe playback
// through it.
class MediaControlsTest : public ControllerTest {
 protected:
  MediaControlsTest() {
    setLanguageOverride("en");
    auto player = std::make_unique<testing::ScriptedAudioPlayer>();
    player_ = player.get();
    // The factory refers to a local variable and can hand the player over only once, so it has to
    // be called before this constructor returns.
    auto made = services([&player]() -> std::unique_ptr<AudioPlayer> { return std::move(player); });
    made.createMediaControls = [this] { return std::make_unique<FakeControls>(controls_); };
    // A station without a local logo gives no file; the "/logos/" prefix shows that the path went
    // through this function.
    made.logoFile = [](const Station& s) -> std::optional<std::string> {
      if (s.localFavicon().empty()) return std::nullopt;
      return "/logos/" + s.localFavicon();
    };
    controller_ = std::make_unique<RadioController>(cloud_.makeApi(clock_), made);
  }
  ~MediaControlsTest() override { setLanguageOverride("system"); }

  void pump() {
    // Runs what is ready on the main loop without blocking, because FALSE means do not wait. The
    // rounds are repeated since one callback can queue the next. Virtual time does not move here.
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  void play(const Station& s, std::vector<Station> queue) {
    // Spawned instead of run, so the test does not wait for play to end; the pump carries it
    // forward.
    async::spawn(controller_->play(s, std::move(queue)));
    pump();
  }
  // Needs at least one state to have been shown, since back() on an empty vector is undefined.
  const MediaControlState& last() const { return controls_.shown.back(); }

  RecordedControls controls_;
};

TEST_F(MediaControlsTest, AStationChangeAndAStopClearTheSong) {
  play(station("a"), {station("a"), station("b")});
  EXPECT_EQ(controller_->streamTitle(), std::nullopt);
  player_->pushStreamTitle("Artist - Song");
  EXPECT_EQ(controller_->streamTitle(), "Artist - Song");

  // The scripted player keeps its title across loads; playback forgets it all the same.
  run(controller_->skip(+1));
  EXPECT_EQ(controller_->currentStation()->id(), "b");
  EXPECT_EQ(controller_->streamTitle(), std::nullopt);

  player_->pushStreamTitle("Other - Song");
  EXPECT_EQ(controller_->streamTitle(), "Other - Song");
  // initialize is not called in this test; the controls have been started by now all the same, so
  // the commands are there to use.
  controls_.commands.stop();
  pump();
  EXPECT_EQ(controller_->streamTitle(), std::nullopt);
  EXPECT_FALSE(controller_->wantsPlayback());
  EXPECT_EQ(player_->processingState(), ProcessingState::idle);
  // A stop forgets the song but keeps the station, so that playing can resume with it.
  EXPECT_EQ(controller_->currentStation()->id(), "b");
}

TEST_F(MediaControlsTest, TheControlsShowTheStationThenTheSong) {
  run(controller_->initialize());
  EXPECT_EQ(controls_.starts, 1);
  EXPECT_EQ(last().status, MediaPlaybackStatus::stopped);
  EXPECT_FALSE(last().stationId);
  // With no station chosen there is nothing to play, so the control is not offered.
  EXPECT_FALSE(last().canPlay);

  play(station("a"), {station("a")});
  // Start-up already started the controls; playing must not do it again.
  EXPECT_EQ(controls_.starts, 1);
  EXPECT_EQ(last().status, MediaPlaybackStatus::playing);
  EXPECT_EQ(last().stationId, "a");
  EXPECT_EQ(last().stationName, "Station a");
  EXPECT_EQ(last().songTitle, std::nullopt);
  EXPECT_EQ(last().logoFile, "/logos/01/demo-logo-01.png");
  EXPECT_TRUE(last().canPlay && last().canPause);
  // One station: nowhere to skip to.
  EXPECT_FALSE(last().canGoNext || last().canGoPrevious);

  player_->pushStreamTitle("Artist - Song");
  EXPECT_EQ(last().songTitle, "Artist - Song");
  EXPECT_EQ(last().stationName, "Station a");
}

// Each second of a sleep timer is a playback notice, but nothing the controls show changes.
TEST_F(MediaControlsTest, ANoticeThatChangesNothingShownReachesNoControls) {
  run(controller_->initialize());
  play(station("a"), {station("a")});
  // Taken after playing has settled, so that later states can be counted exactly.
  const std::size_t shown = controls_.shown.size();
  int notices = 0;
  const Subscription counting = controller_->playbackUi().addListener([&] { ++notices; });
  controller_->sleep(5);
  clock_.advance(std::chrono::seconds(3));
  pump();
  // The notices did arrive, which proves that the unchanged count below comes from comparing
  // states and not from silence.
  EXPECT_GE(notices, 3);
  EXPECT_EQ(controls_.shown.size(), shown);

  player_->pushStreamTitle("Artist - Song");
  // Exactly one more: the new title is a visible change and is shown once.
  ASSERT_EQ(controls_.shown.size(), shown + 1);
  EXPECT_EQ(last().songTitle, "Artist - Song");
}

TEST_F(MediaControlsTest, CommandsReachPlayback) {
  run(controller_->initialize());
  play(station("a"), {station("a"), station("b"), station("c")});
  // Both directions are open even at the first station, because the queue wraps: previous from "a"
  // leads to "c", and next from "c" leads back to "a".
  EXPECT_TRUE(last().canGoNext && last().canGoPrevious);

  controls_.commands.playPause();
  pump();
  EXPECT_FALSE(player_->playing());
  EXPECT_EQ(last().status, MediaPlaybackStatus::paused);
  controls_.commands.pause();  // already paused: nothing happens
  pump();
  EXPECT_EQ(last().status, MediaPlaybackStatus::paused);
  controls_.commands.play();
  pump();
  EXPECT_EQ(last().status, MediaPlaybackStatus::playing);
  controls_.commands.play();  // already playing: nothing happens
  pump();
  EXPECT_TRUE(player_->playing());

  controls_.commands.previous();
  pump();
  EXPECT_EQ(last().stationId, "c");
  controls_.commands.next();
  pump();
  EXPECT_EQ(last().stationId, "a");

  controls_.commands.stop();
  pump();
  EXPECT_EQ(last().status, MediaPlaybackStatus::stopped);
  // Playing after a stop starts the station afresh.
  controls_.commands.playPause();
  pump();
  EXPECT_EQ(last().status, MediaPlaybackStatus::playing);
  // Resuming from a pause needs no load, but a stop leaves the player idle, so the address of the
  // current station is loaded again.
  EXPECT_EQ(player_->loadedUrls.back(), "http://s/a");

  controls_.commands.setVolume(0.25);
  pump();
  EXPECT_DOUBLE_EQ(player_->volume(), 0.25);
  // The new volume also comes back to the controls, so what they display matches the player.
  EXPECT_DOUBLE_EQ(last().volume, 0.25);

  controller_->dispose();
  EXPECT_TRUE(controls_.stopped);
}

TEST_F(MediaControlsTest, ControlsThatCannotStartAreReportedOnceAndPlaybackGoesOn) {
  // Set before initialize, since start reads it when it is called.
  controls_.refusal = "no session bus";
  run(controller_->initialize());
  EXPECT_EQ(controller_->message(),
            "Failed to initialize system playback controls: no session bus");

  play(station("a"), {station("a")});
  EXPECT_TRUE(player_->playing());
  // The failed start is not tried again when playback begins.
  EXPECT_EQ(controls_.starts, 1);
}

}  // namespace
}  // namespace tavirel
