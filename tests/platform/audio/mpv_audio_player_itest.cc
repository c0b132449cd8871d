// The libmpv player against real streams from a loopback server: an MP3 made by ffmpeg when
// the tests start, served whole, as an endless live stream, as a stream that ends, inside
// playlists and as HLS, over http and https. No sound device is used.
#include "app/platform/audio/mpv_audio_player.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_player_factory.h"
#include "tests/support/audio_feed_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/task_outcome.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::runMainLoopUntil;

// Upper bound for each wait, so that a stuck player fails the test and does not hang it.
constexpr auto kLimit = 30s;

// Runs a program found on PATH and waits for its end. It throws with the program's own error text
// if it cannot be started or does not exit with success.
void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // g_spawn_sync wants a null-terminated array of mutable char pointers. They point into the
  // strings of argv, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  gchar* output = nullptr;
  gchar* errorText = nullptr;
  const bool ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               &output, &errorText, &status, &error);
  g_free(output);
  // Copied before the GLib buffers are freed. error is set if the program did not start; otherwise
  // its standard error tells what went wrong.
  std::string problem = error ? error->message : (errorText ? errorText : "");
  if (error) g_error_free(error);
  g_free(errorText);
  if (!ok || !g_spawn_check_wait_status(status, nullptr)) {
    throw std::runtime_error(argv[0] + " failed: " + problem);
  }
}

std::string readAll(const fs::path& file) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    throw std::runtime_error("cannot read " + file.string());
  }
  // Built from the length because media files may contain zero bytes, which would cut a C string
  // short.
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// Media made once for all tests, in a directory removed at the end.
struct Media {
  fs::path dir;
  std::string tone;  // 3 s of MP3, no tags, so copies can follow each other in one stream
  GTlsCertificate* certificate = nullptr;

  Media() {
    char* made = g_dir_make_tmp("tavirel-player-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    const std::string quiet = "-loglevel";
    // Without an ID3 tag and a Xing header the file is MP3 frames alone. At 64 kbit/s, 3 s come to
    // about 24,000 bytes.
    run({"ffmpeg", quiet, "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
         "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0",
         (dir / "tone.mp3").string()});
    tone = readAll(dir / "tone.mp3");
    fs::create_directories(dir / "hls");
    // Segments of 2 s split the 30 s into about 15 files, and a list size of 0 keeps all of them
    // in the playlist.
    run({"ffmpeg",
         quiet,
         "error",
         "-y",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=330:duration=30",
         "-c:a",
         "aac",
         "-b:a",
         "64k",
         "-f",
         "hls",
         "-hls_time",
         "2",
         "-hls_list_size",
         "0",
         "-hls_segment_filename",
         (dir / "hls" / "seg%d.ts").string(),
         (dir / "hls" / "index.m3u8").string()});
    // A self-signed certificate for the loopback address. -nodes leaves the key unencrypted, so it
    // can be loaded below without a passphrase.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
         (dir / "cert.pem").string()});
    GError* error = nullptr;
    certificate = g_tls_certificate_new_from_files((dir / "cert.pem").c_str(),
                                                   (dir / "key.pem").c_str(), &error);
    if (!certificate) throw std::runtime_error(error->message);
  }
  ~Media() {
    g_clear_object(&certificate);
    fs::remove_all(dir);
  }
};

// Set only while the MpvAudioPlayerTest suite runs; serveMedia needs it to be there.
Media* media = nullptr;

// Streams are fed in pieces of 4 KiB every 100 ms: faster than real time, so the player never
// waits for them. A live stream repeats the tone for ever.
void serveMedia(testing::AudioFeedServer& server) {
  // Both bodies are the same tone, sent in about six pieces. Only endless decides whether it
  // starts over or the stream ends.
  const testing::FedBody live{.data = media->tone, .endless = true};
  const testing::FedBody ending{.data = media->tone, .endless = false};
  server.serve("/tone.mp3", "audio/mpeg", media->tone);
  server.feed("/live.mp3", live);
  server.feed("/ending.mp3", ending);
  server.serve("/page.html", "text/html", "<!doctype html><html><body>Not audio</body></html>");
  // Answered never: the load stays pending until something overtakes it.
  server.hold("/slow.mp3");
  // Local entries are skipped by the engine; the network entry plays.
  const std::string local = (media->dir / "tone.mp3").string();
  // Two local entries, a plain path and a file address, come before the network one, so playing
  // this list shows that both were passed over.
  server.serve("/list.m3u", "audio/x-mpegurl",
               "#EXTM3U\n" + local + "\nfile://" + local + "\n" + server.url("/live.mp3") + "\n");
  // With nothing but a local entry there is nothing left to play, which makes this a load failure.
  server.serve("/local.m3u", "audio/x-mpegurl", "#EXTM3U\n" + local + "\n");
  // The files keep their names under /hls/, since the playlist refers to its segments by name.
  for (const auto& entry : fs::directory_iterator(media->dir / "hls")) {
    const std::string name = entry.path().filename().string();
    server.serve("/hls/" + name,
                 name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t",
                 readAll(entry.path()));
  }
}

// Runs a task to its end on the main loop, with a deadline instead of a hang.
using Outcome = testing::TaskOutcome<void>;
using testing::startTask;

// Returns a copy of the outcome. After a timeout the test is marked as failed but goes on, with an
// outcome that is not done.
Outcome finish(async::Task<void> task) {
  auto outcome = startTask(std::move(task));
  EXPECT_TRUE(runMainLoopUntil([&] { return outcome->done; }, kLimit)) << "operation hung";
  return *outcome;
}

// Records every state and error the player reports.
struct Recorder {
  // The vectors must stay ahead of the subscriptions. subscribeState reports the current state at
  // once, so states has to exist by then, and in destruction the subscriptions go before the
  // vectors they write to. The callbacks hold this, so a Recorder has to stay where it was made.
  std::vector<PlayerState> states;
  std::vector<PlaybackError> errors;
  Subscription stateSubscription;
  Subscription errorSubscription;

  explicit Recorder(AudioPlayer& player)
      : stateSubscription(
            player.subscribeState([this](const PlayerState& s) { states.push_back(s); })),
        errorSubscription(
            player.subscribeErrors([this](const PlaybackError& e) { errors.push_back(e); })) {}

  bool sawStable() const {
    return std::any_of(states.begin(), states.end(), [](auto& s) { return s.stable(); });
  }
};

constexpr PlayerState kIdle{false, ProcessingState::idle};
constexpr PlayerState kStable{true, ProcessingState::ready};

class MpvAudioPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes before the first player because libmpv needs LC_NUMERIC to be "C", which holds after
    // this call as the factory test at the end shows.
    initializeDesktopAudio();
    media = new Media();
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }

  // No sound device is touched, even on a machine that has one.
  std::unique_ptr<MpvAudioPlayer> player_ =
      std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{.audioOutput = "null"});
  testing::AudioFeedServer server_;

  // googletest builds a new fixture for each test, so request counts start from zero every time.
  MpvAudioPlayerTest() { serveMedia(server_); }

  void playUntilStable(const std::string& path) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_FALSE(finish(player_->load(server_.url(path))).error);
    ASSERT_FALSE(finish(player_->play()).error);
    ASSERT_TRUE(runMainLoopUntil([&] { return player_->state().stable(); }, kLimit));
  }
};

TEST_F(MpvAudioPlayerTest, LoadPlayPauseAndStopReportEachStateOnce) {
  Recorder recorder(*player_);
  ASSERT_EQ(recorder.states, std::vector<PlayerState>{kIdle});  // handed over at once

  ASSERT_FALSE(finish(player_->load(server_.url("/live.mp3"))).error);
  // The load may finish before the stream is ready, so ready is waited for separately.
  ASSERT_TRUE(runMainLoopUntil([&] { return player_->processingState() == ProcessingState::ready; },
                               kLimit));
  // play has not been called yet, so the first value stays false through all four states.
  const std::vector<PlayerState> loading = {kIdle,
                                            {false, ProcessingState::loading},
                                            {false, ProcessingState::buffering},
                                            {false, ProcessingState::ready}};
  EXPECT_EQ(recorder.states, loading);

  ASSERT_FALSE(finish(player_->play()).error);
  ASSERT_TRUE(runMainLoopUntil([&] { return player_->state().stable(); }, kLimit));
  ASSERT_FALSE(finish(player_->pause()).error);
  // Checked without another wait: the new state is in place when the pause is done, and the same
  // goes for stop below.
  EXPECT_EQ(player_->state(), (PlayerState{false, ProcessingState::ready}));
  ASSERT_FALSE(finish(player_->stop()).error);
  EXPECT_EQ(player_->state(), kIdle);

  for (std::size_t i = 1; i < recorder.states.size(); ++i) {
    EXPECT_NE(recorder.states[i], recorder.states[i - 1]) << "repeated state at " << i;
  }
  // A later subscriber starts from the latest pair.
  std::vector<PlayerState> late;
  auto lateSubscription = player_->subscribeState([&](const PlayerState& s) { late.push_back(s); });
  EXPECT_EQ(late, std::vector<PlayerState>{kIdle});

  // Stopped means unloaded: playing again needs a new load, and stopping reported no error.
  EXPECT_TRUE(finish(player_->play()).failedWith<StateError>());
  // The same player can be loaded again after a stop, and the refused play before it left no error
  // behind.
  playUntilStable("/live.mp3");
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(MpvAudioPlayerTest, LoadFailuresFailTheLoadAndLeaveThePlayerIdle) {
  Recorder recorder(*player_);
  // Not found, not audio, and a playlist of nothing but local files.
  for (const char* path : {"/missing.mp3", "/page.html", "/local.m3u"}) {
    SCOPED_TRACE(path);
    const Outcome outcome = finish(player_->load(server_.url(path)));
    ASSERT_TRUE(outcome.failedWith<PlayerLoadError>()) << outcome.text();
    // rfind with position 0 looks only at the start of the text, so this is a prefix check.
    EXPECT_EQ(outcome.text().rfind("Stream could not be loaded: ", 0), 0u) << outcome.text();
    // The three failures use one player in turn, so each also shows that the one before left it
    // fit for another load.
    EXPECT_EQ(player_->state(), kIdle);
  }
  // A failed load is the load's failure, not a playback error.
  playUntilStable("/live.mp3");
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(MpvAudioPlayerTest, PlaylistsHlsAndHttpsStreamsPlay) {
  // A second server with a certificate gives https addresses. It counts its own requests, so its
  // /live.mp3 does not add to the count of server_ checked at the end.
  testing::AudioFeedServer secure(media->certificate);
  serveMedia(secure);
  const std::string addresses[] = {server_.url("/list.m3u"), server_.url("/hls/index.m3u8"),
                                   secure.url("/live.mp3")};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const Outcome loaded = finish(player_->load(address));
    ASSERT_FALSE(loaded.error) << loaded.text();
    ASSERT_FALSE(finish(player_->play()).error);
    EXPECT_TRUE(runMainLoopUntil([&] { return player_->state().stable(); }, kLimit));
  }
  EXPECT_EQ(server_.requestCount("/live.mp3"), 1);  // reached through the playlist
}

TEST_F(MpvAudioPlayerTest, AddressesOtherThanHttpAreRefusedAndPlaybackGoesOn) {
  playUntilStable("/live.mp3");
  // Subscribed only once the stream plays, so the first state recorded is the stable one. A list
  // that still holds just that state shows that no refusal disturbed playback.
  Recorder recorder(*player_);
  // Local paths, other schemes, an empty host and text that is no address. The last one starts as
  // a valid address and carries a second one after a newline.
  const std::string refused[] = {
      (media->dir / "tone.mp3").string(),
      "file://" + (media->dir / "tone.mp3").string(),
      "ftp://127.0.0.1/tone.mp3",
      "rtmp://127.0.0.1/live",
      "av://lavfi:sine",
      "http://",
      "not an address",
      "",
      server_.url("/tone.mp3") + "\nfile:///etc/hostname",
  };
  for (const auto& address : refused) {
    SCOPED_TRACE(address);
    const Outcome outcome = finish(player_->load(address));
    ASSERT_TRUE(outcome.failedWith<PlayerLoadError>()) << outcome.text();
    try {
      // The type was asserted above, so the rethrow serves only to read the code.
      std::rethrow_exception(outcome.error);
    } catch (const PlayerLoadError& e) {
      EXPECT_EQ(e.code(), kRefusedAddressCode);
    }
  }
  EXPECT_EQ(recorder.states, std::vector<PlayerState>{kStable});
  // Zero requests show that even the last address, whose first line names this path, was refused
  // before the server was contacted.
  EXPECT_EQ(server_.requestCount("/tone.mp3"), 0);
}

TEST_F(MpvAudioPlayerTest, NewerLoadOrStopInterruptsAPendingLoad) {
  Recorder recorder(*player_);
  auto older = startTask(player_->load(server_.url("/slow.mp3")));
  // The request must have reached the server first, so that the newer load surely meets one in
  // flight.
  ASSERT_TRUE(runMainLoopUntil([&] { return server_.requestCount("/slow.mp3") == 1; }, kLimit));
  const Outcome newer = finish(player_->load(server_.url("/live.mp3")));
  EXPECT_FALSE(newer.error) << newer.text();
  ASSERT_TRUE(runMainLoopUntil([&] { return older->done; }, kLimit));
  EXPECT_TRUE(older->failedWith<PlayerInterruptedError>()) << older->text();

  auto stopped = startTask(player_->load(server_.url("/slow.mp3")));
  // Two, because the first load of this path was counted already.
  ASSERT_TRUE(runMainLoopUntil([&] { return server_.requestCount("/slow.mp3") == 2; }, kLimit));
  EXPECT_FALSE(finish(player_->stop()).error);
  ASSERT_TRUE(runMainLoopUntil([&] { return stopped->done; }, kLimit));
  EXPECT_TRUE(stopped->failedWith<PlayerInterruptedError>()) << stopped->text();
  EXPECT_EQ(player_->state(), kIdle);

  // Replacing a stream that plays is no failure either.
  playUntilStable("/live.mp3");
  // Loaded again while the first stream still plays. The end of the replaced stream must not be
  // reported as an error.
  playUntilStable("/live.mp3");
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(MpvAudioPlayerTest, AStreamThatEndsIsReportedOnTheErrorStream) {
  Recorder recorder(*player_);
  ASSERT_FALSE(finish(player_->load(server_.url("/ending.mp3"))).error);
  ASSERT_FALSE(finish(player_->play()).error);
  // The load has long succeeded when the stream runs out, so the end can be reported only through
  // the error subscription. The tone lasts 3 s, well inside the limit.
  ASSERT_TRUE(runMainLoopUntil([&] { return !recorder.errors.empty(); }, kLimit));
  EXPECT_TRUE(recorder.sawStable());
  ASSERT_EQ(recorder.errors.size(), 1u);
  EXPECT_EQ(recorder.errors[0].code, kStreamEndedCode);
  EXPECT_EQ(recorder.errors[0].message, std::optional<std::string>(kStreamEndedMessage));
  EXPECT_EQ(player_->state(), kIdle);
  // The end unloads the stream just as a stop does.
  EXPECT_TRUE(finish(player_->play()).failedWith<StateError>());
}

TEST_F(MpvAudioPlayerTest, VolumeIsAppliedAndValidated) {
  EXPECT_EQ(player_->volume(), 1.0);
  EXPECT_FALSE(finish(player_->setVolume(0.25)).error);
  EXPECT_EQ(player_->volume(), 0.25);
  // NaN is a case of its own: it is neither below 0 nor above 1, so a check for those two alone
  // would let it through.
  for (double bad : {-0.1, 1.5, std::nan("")}) {
    EXPECT_TRUE(finish(player_->setVolume(bad)).failedWith<ArgumentError>()) << bad;
  }
  // The refused values left the last good one in place.
  EXPECT_EQ(player_->volume(), 0.25);
}

TEST_F(MpvAudioPlayerTest, DisposeWithWorkInFlightInterruptsItAndIsSafe) {
  auto loading = startTask(player_->load(server_.url("/live.mp3")));
  // A second player, so that both ways to go are covered: one is disposed but still exists, the
  // other is destroyed.
  auto slowOne = std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{.audioOutput = "null"});
  auto pending = startTask(slowOne->load(server_.url("/slow.mp3")));
  // Events are queued for both; neither player may be reached once it is gone.
  player_->dispose();
  slowOne.reset();
  ASSERT_TRUE(runMainLoopUntil([&] { return loading->done && pending->done; }, kLimit));
  EXPECT_TRUE(loading->failedWith<PlayerInterruptedError>()) << loading->text();
  EXPECT_TRUE(pending->failedWith<PlayerInterruptedError>()) << pending->text();
  // Handles whatever is still queued; an event that reached the destroyed player would do so here.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // A disposed player still answers for its state, while a new load is refused with StateError.
  EXPECT_EQ(player_->state(), kIdle);
  EXPECT_TRUE(finish(player_->load(server_.url("/live.mp3"))).failedWith<StateError>());
  player_->dispose();  // again: nothing happens
}

// The engine the program makes on a worker thread reports on the main loop all the same.
TEST_F(MpvAudioPlayerTest, AnEngineMadeOnAWorkerThreadPlaysAndReports) {
  auto player = deferredAudioPlayer([] {
    return std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{.audioOutput = "null"});
  });
  // Subscribes before any load, and so before there is an engine. The recorder is declared after
  // the player and is therefore destroyed first.
  Recorder recorder(*player);
  ASSERT_FALSE(finish(player->load(server_.url("/live.mp3"))).error);
  ASSERT_FALSE(finish(player->play()).error);
  ASSERT_TRUE(runMainLoopUntil([&] { return player->state().stable(); }, kLimit));
  ASSERT_FALSE(finish(player->stop()).error);
  EXPECT_EQ(player->state(), kIdle);
  EXPECT_TRUE(recorder.errors.empty());
  player->dispose();
}

TEST(AudioPlayerFactoryTest, CreatesPlayersOnTheCLocaleOnce) {
  // In a full run the suite above has already called this, so here it is a repeated call.
  initializeDesktopAudio();
  EXPECT_TRUE(desktopAudioInitialized());
  // With a null locale setlocale only reads the current setting and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  auto player = createAudioPlayer();
  EXPECT_EQ(player->state(), kIdle);
  player->dispose();
}

}  // namespace
}  // namespace tavirel
