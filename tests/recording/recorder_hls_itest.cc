// HLS recordings end to end: ffmpeg-made HLS served on loopback, the archive capturing it, and
// the real ffmpeg (or small stand-in programs) encoding the local playlist to MP3.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/recording/mp3_encoding.h"
#include "app/recording/recorder.h"
#include "tests/support/borrowed.h"
#include "tests/support/hls_media.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_media.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HlsKind;
using testing::hlsMedia;
using testing::LoopbackServer;
using testing::probedSeconds;
using testing::readFile;
using testing::runMainLoopUntil;
using testing::segmentSeconds;
using testing::ServerReply;
using testing::systemFfmpeg;
using testing::TempDir;
using testing::TempPaths;
using testing::VirtualClock;

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

// Sorting matters because directory iteration has no fixed order, and callers compare the result
// with literal lists. It does not descend into subfolders but does list their names, and a missing
// directory gives an empty list instead of an exception.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The recorder borrows the clock and the paths, and its callbacks use this fixture, so `recorder`
// must stay the last member: it is built after everything it uses and destroyed before it.
class HlsRecorderTest : public ::testing::Test {
 protected:
  // Records with `program` as the encoder (the system's ffmpeg, of which the bundled one is a
  // copy, unless a test says otherwise) and the size cap `maxBytes`.
  explicit HlsRecorderTest(std::int64_t maxBytes = StreamRecorderOptions().maxBytes)
      : recorder(
            testing::borrowed(clock), testing::borrowed(paths), [this] { ++changes; },
            options(maxBytes)) {}

  // Runs while `recorder` is still being constructed, so it may touch only members declared before
  // it. The lambda reads `program` when an encoder starts, not now, which lets a derived fixture
  // point it elsewhere in its constructor body.
  StreamRecorderOptions options(std::int64_t maxBytes) {
    StreamRecorderOptions options;
    options.maxBytes = maxBytes;
    options.startEncoder = [this](const std::vector<std::string>& arguments) {
      return std::unique_ptr<Mp3Encoding>(ProcessMp3Encoding::start(clock, program, arguments));
    };
    return options;
  }

  fs::path root() const { return paths.root() / "recordings"; }

  // Runs the main loop until the start has finished; a refused start throws from here and fails
  // the test.
  void start(const std::string& path) {
    async::runUntilComplete(recorder.start(root(), "st-9", "Live HLS", server.url(path)));
  }

  // Serves `media`'s files under "/live" and, at "/live/station.m3u8", the windows given:
  // each playlist request answers the next one (the last repeats).
  void serveWindows(const testing::HlsMedia& media, std::vector<std::string> windows) {
    testing::serveHls(server, media, "/live");
    // The count is shared because a lambda's own copies are const and it must outlive this
    // function. With three windows, requests 1, 2, 3 and 4 get indexes 0, 1, 2 and 2. `windows`
    // must not be empty, or `size() - 1` would wrap around.
    auto served = std::make_shared<std::size_t>(0);
    server.route("/live/station.m3u8",
                 [windows = std::move(windows), served](const testing::ReceivedRequest&) {
                   const std::size_t index = std::min(*served, windows.size() - 1);
                   ++*served;
                   return ServerReply::text(windows[index], 200, kPlaylistType);
                 });
  }

  // The one HLS cache directory of the recording, or an empty path.
  fs::path cacheDirectory() const {
    // Iterating throws if the recordings folder does not exist, so a caller that may run before it
    // is created, or after it was removed, checks for it first.
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().extension() == ".hls") return entry.path();
    }
    return {};
  }

  // Counts the segments by their "#EXTINF:" tags in the archive's local playlist, one tag per
  // segment. Until the folder, the cache and the playlist exist the answer is 0, so polling can
  // begin as soon as a recording has started.
  int archivedSegments() const {
    const fs::path cache = fs::exists(root()) ? cacheDirectory() : fs::path();
    if (cache.empty() || !fs::exists(cache / "recording.m3u8")) return 0;
    const std::string playlist = readFile(cache / "recording.m3u8");
    int count = 0;
    for (std::size_t at = playlist.find("#EXTINF:"); at != std::string::npos;
         at = playlist.find("#EXTINF:", at + 1)) {
      ++count;
    }
    return count;
  }

  // Waits until the archive has saved `segments` segments; it then waits for its next reload.
  void waitForArchived(int segments) {
    ASSERT_TRUE(runMainLoopUntil([&] { return archivedSegments() >= segments; }))
        << archivedSegments() << " of " << segments << " segments archived";
  }

  // The longer limit leaves time for a real ffmpeg process to finish; this wait does not move the
  // virtual clock.
  void waitUntilSaved() {
    ASSERT_TRUE(runMainLoopUntil([&] { return !recorder.isRecording(); }, 60s));
  }

  VirtualClock clock;
  TempPaths paths;
  LoopbackServer server;
  fs::path program = systemFfmpeg();
  int changes = 0;
  StreamRecorder recorder;
};

TEST_F(HlsRecorderTest, EncryptedLiveStreamIsEncodedToMp3AndTheCacheRemoved) {
  // The windows below cover segments 0-1, 1-2 and 2-3, so four segments are the least this test
  // can work with.
  const testing::HlsMedia& media = hlsMedia(HlsKind::kAes128Ts);
  ASSERT_GE(media.segments.size(), 4u);
  // A sliding live window: each reload overlaps the last, the third one ends the stream.
  serveWindows(
      media, {testing::hlsWindow(media, 0, 2, 0, false), testing::hlsWindow(media, 1, 2, 1, false),
              testing::hlsWindow(media, 2, 2, 2, true)});

  start("/live/station.m3u8");
  EXPECT_TRUE(recorder.isRecording());
  EXPECT_EQ(recorder.format(), "hls");
  // The clock may move only after the window's segments are archived. Advancing earlier could pass
  // the moment before the reload timer is set, and the next window would then never be asked for.
  // The first second brings segment 2, the next brings segment 3 and the end of the stream.
  waitForArchived(2);
  clock.advance(1s);
  waitForArchived(3);
  clock.advance(1s);
  waitUntilSaved();

  EXPECT_FALSE(recorder.lastError()) << *recorder.lastError();
  ASSERT_TRUE(recorder.lastRecording());
  const RecordingInfo& info = *recorder.lastRecording();
  EXPECT_EQ(info.format, "mp3");
  EXPECT_EQ(info.reason, "completed");
  EXPECT_EQ(fs::path(info.path).extension(), ".mp3");
  EXPECT_EQ(info.bytes, static_cast<std::int64_t>(fs::file_size(info.path)));
  // The count ends as the size of the finished MP3, not of the segments captured for it.
  EXPECT_EQ(recorder.bytesWritten(), info.bytes);
  // The three windows name six segments in all but only four different ones. A segment recorded
  // twice or skipped would move the length by a whole segment, well outside the tolerance as long
  // as segments last over half a second.
  EXPECT_NEAR(probedSeconds(info.path), segmentSeconds(media, 4), 0.5);
  // After a clean encode only the MP3 and its information are left.
  const fs::path day = fs::path(info.path).parent_path();
  EXPECT_EQ(namesIn(root()), std::vector<std::string>{day.filename().string()});
  const std::string name = fs::path(info.path).filename().string();
  EXPECT_EQ(namesIn(day), (std::vector<std::string>{name, name + ".json"}));
  EXPECT_NE(readFile(info.path + ".json").find("\"format\":\"mp3\""), std::string::npos);
  // One request per window: the end marker in the third stops the reloading.
  EXPECT_EQ(server.requestCount("/live/station.m3u8"), 3u);
  // Segments 1 and 2 each appear in two windows, yet each is fetched only once.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(server.requestCount("/live/" + media.segments[i].uri), 1u) << i;
  }
}

TEST_F(HlsRecorderTest, StopEndsTheCaptureAndTheEncoderFinishesWhatWasCaptured) {
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  // This window has no end marker, so nothing but the stop below can end the capture.
  serveWindows(media, {testing::hlsWindow(media, 0, 2, 0, false)});

  start("/live/station.m3u8");
  waitForArchived(2);
  // The stop completes only when the encoder has finished and the file is saved, so the result can
  // be checked at once without another wait.
  const std::optional<RecordingInfo> saved =
      async::runUntilComplete(recorder.stopRecording("sleep_timer"));

  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->reason, "sleep_timer");
  EXPECT_FALSE(recorder.lastError()) << *recorder.lastError();
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.isStopping());
  EXPECT_NEAR(probedSeconds(saved->path), segmentSeconds(media, 2), 0.5);
  // The clock never moves here, so no reload comes due after the first playlist request.
  EXPECT_EQ(server.requestCount("/live/station.m3u8"), 1u);
}

TEST_F(HlsRecorderTest, MissingEncoderKeepsTheCacheAndSaysWhereItLooked) {
  // A recorder of its own with default options, because the fixture's one replaces `startEncoder`.
  // This one looks for the bundled program, and the test relies on there being none where it
  // looks. The fixture's recorder stays idle.
  StreamRecorder bundled(testing::borrowed(clock), testing::borrowed(paths), [] {});
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  testing::serveHls(server, media, "/Live");
  // An upper-case ".M3U8" path means HLS whatever the type says.
  server.route("/Live/INDEX.M3U8",
               ServerReply::text(testing::hlsWindow(media, 0, 2, 0, true), 200, "audio/mpeg"));

  async::runUntilComplete(
      bundled.start(root(), "st-9", "Live HLS", server.url("/Live/INDEX.M3U8")));
  ASSERT_TRUE(runMainLoopUntil([&] { return !bundled.isRecording(); }));

  EXPECT_EQ(bundled.lastError(),
            "Bundled FFmpeg was not found: " + ProcessMp3Encoding::bundledExecutable().string());
  EXPECT_EQ(bundled.stopReason(), "interrupted");
  EXPECT_FALSE(bundled.lastRecording());
  // The capture is kept, with its playlist closed; no MP3 was made.
  const fs::path cache = cacheDirectory();
  ASSERT_FALSE(cache.empty());
  EXPECT_TRUE(
      std::regex_match(cache.filename().string(), std::regex("[0-9]{16}-[0-9a-f]{1,8}\\.hls")))
      << cache;
  // The window lists two segments but only the first is in the cache: the missing encoder ended
  // the capture before the second was saved.
  EXPECT_EQ(namesIn(cache), (std::vector<std::string>{"asset-0.ts", "recording.m3u8"}));
  // The end marker turns the kept cache into a finished playlist, which a player would not try to
  // reload.
  EXPECT_TRUE(readFile(cache / "recording.m3u8").ends_with("#EXT-X-ENDLIST\n"));
}

// The playlist and its segments come from two servers, so a proxy applied to the playlist request
// alone would be noticed.
TEST_F(HlsRecorderTest, EveryDownloadGoesThroughTheStreamProxy) {
  testing::ProxyServer proxy(testing::ProxyServer::Kind::kHttpConnect);
  recorder.setProxy(proxy.address());
  // Segments named by absolute addresses on another server.
  LoopbackServer segments;
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  testing::serveHls(segments, media, "/media");
  server.route("/station.m3u8",
               ServerReply::text(testing::hlsWindow(media, 0, 2, 0, true, segments.url("/media/")),
                                 200, kPlaylistType));

  start("/station.m3u8");
  waitUntilSaved();

  ASSERT_TRUE(recorder.lastRecording()) << recorder.lastError().value_or("");
  EXPECT_EQ(segments.requestCount("/media/" + media.segments[1].uri), 1u);
  // Both servers are on loopback, so their ports tell them apart in what the proxy carried.
  EXPECT_TRUE(proxy.carried(server.port()));
  EXPECT_TRUE(proxy.carried(segments.port()));
}

// Small programs in place of the encoder, each ending on its own while the capture runs.
class EncoderExitTest : public HlsRecorderTest {
 protected:
  // This runs after the base class has built the recorder. It still takes effect because the
  // program's path is read only when an encoder starts, and the script itself may be written
  // later.
  EncoderExitTest() { program = scripts / "encoder"; }

  // Each call replaces the same file, so the next recording runs the new body. Without the execute
  // permission the script could not be started.
  void useScript(const std::string& body) {
    const fs::path script = scripts.write("encoder", "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  TempDir scripts;
};

TEST_F(EncoderExitTest, AnEncoderThatEndsDuringCaptureEndsTheRecording) {
  struct Case {
    std::string script;
    std::string reason;
    std::optional<std::string> error;
    bool mp3Kept;
    bool cacheKept;
  };
  // The output is the last argument.
  const std::string writeOutput = "for last; do :; done; printf 'ID3-partial' > \"$last\"; ";
  // The exit code decides the reason: 0 gives "size_limit", anything else "encoding_error".
  // Whether the output holds any bytes decides what is kept, and an empty output file counts as no
  // MP3, as the third case shows. Only exit 0 with output removes the cache.
  const std::vector<Case> cases = {
      {"exit 1", "encoding_error", "No MP3 was generated; HLS cache was kept", false, true},
      {"exit 0", "size_limit", "No MP3 was generated; HLS cache was kept", false, true},
      {"for last; do :; done; : > \"$last\"; exit 1", "encoding_error",
       "No MP3 was generated; HLS cache was kept", false, true},
      {writeOutput + "exit 3", "encoding_error",
       "MP3 encoding ended abnormally (3); partial MP3 and HLS cache were kept", true, true},
      // Ending by itself with 0 is the encoder's own size cap: a complete recording.
      {writeOutput + "exit 0", "size_limit", std::nullopt, true, false},
  };
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  // The window stays open, so the capture is still running when the script exits. Being the only
  // window, it answers every request of every case.
  serveWindows(media, {testing::hlsWindow(media, 0, 1, 0, false)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Clears the previous case's files; otherwise `cacheDirectory()` could find an older cache.
    fs::remove_all(root());
    useScript(c.script);

    start("/live/station.m3u8");
    waitUntilSaved();

    EXPECT_EQ(recorder.stopReason(), c.reason);
    EXPECT_EQ(recorder.lastError(), c.error);
    EXPECT_EQ(recorder.lastRecording().has_value(), c.mp3Kept);
    if (recorder.lastRecording()) {
      EXPECT_EQ(recorder.lastRecording()->reason, c.reason);
      EXPECT_EQ(readFile(recorder.lastRecording()->path), "ID3-partial");
      // A partial MP3 gets its information file too, not just a complete one.
      EXPECT_TRUE(fs::exists(recorder.lastRecording()->path + ".json"));
    }
    EXPECT_EQ(fs::exists(root()) && !cacheDirectory().empty(), c.cacheKept);
    // No unfinished MP3 is left beside what was kept.
    fs::path part = recorder.outputPath();
    part += ".part";
    EXPECT_FALSE(fs::exists(part));
  }
}

// `${last%.part}` strips the suffix to get the final name, and `mkdir -p` makes a folder there
// with another inside. A file cannot be renamed over a folder. The script's exit code is that of
// `mkdir`, 0, so the encoding itself succeeds and only the rename fails.
TEST_F(EncoderExitTest, AFailedSaveSaysWhereTheCacheIsAndKeepsEverything) {
  // The encoder finishes, but a folder has taken the MP3's final name meanwhile.
  useScript(
      "for last; do :; done; printf 'ID3-partial' > \"$last\"; mkdir -p \"${last%.part}/taken\"");
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  serveWindows(media, {testing::hlsWindow(media, 0, 1, 0, true)});

  start("/live/station.m3u8");
  waitUntilSaved();

  const std::string error = recorder.lastError().value_or("");
  EXPECT_TRUE(error.starts_with("Failed to save recording: Cannot rename the recording: "))
      << error;
  EXPECT_TRUE(error.ends_with("; HLS cache is at " + cacheDirectory().string())) << error;
  EXPECT_FALSE(recorder.lastRecording());
  EXPECT_FALSE(recorder.isRecording());
  fs::path part = recorder.outputPath();
  part += ".part";
  // The finished audio stays under its temporary name, so a failed rename loses nothing.
  EXPECT_EQ(readFile(part), "ID3-partial");
  EXPECT_TRUE(fs::exists(cacheDirectory() / "recording.m3u8"));
}

// The cap is the first segment's size plus 10 bytes, so the first fits and a second of more than
// 10 bytes does not. `firstSegmentSize()` is static because it is called before the base class
// exists.
class SmallCapHlsRecorderTest : public HlsRecorderTest {
 protected:
  // Room for the first segment only.
  SmallCapHlsRecorderTest() : HlsRecorderTest(firstSegmentSize() + 10) {}

  static std::int64_t firstSegmentSize() {
    const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
    return static_cast<std::int64_t>(media.files.at(media.segments[0].uri).size());
  }
};

TEST_F(SmallCapHlsRecorderTest, CaptureSizeLimitEndsTheRecordingWithWhatFitted) {
  const testing::HlsMedia& media = hlsMedia(HlsKind::kClearTs);
  serveWindows(media, {testing::hlsWindow(media, 0, 3, 0, true)});

  start("/live/station.m3u8");
  waitUntilSaved();

  EXPECT_EQ(recorder.stopReason(), "size_limit");
  // Unlike the encoder's own size limit, the capture's limit is reported as an error, even though
  // an MP3 is saved.
  EXPECT_EQ(recorder.lastError(), "HLS recording size limit");
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "size_limit");
  EXPECT_NEAR(probedSeconds(recorder.lastRecording()->path), segmentSeconds(media, 1), 0.5);
}

}  // namespace
}  // namespace tavirel
