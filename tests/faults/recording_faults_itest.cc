// Recordings meeting faults halfway: the station's connection cut, HLS segments and keys gone,
// the disk full, the encoder killed. Each recording keeps what it had with the reason it ended
// and the message the listener sees, and leaves no half-written ".part" file behind.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/recording/mp3_encoding.h"
#include "app/recording/recorder.h"
#include "tests/support/borrowed.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hls_media.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_media.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::audioBytes;
using ::testing::HasSubstr;
using testing::HlsKind;
using testing::hlsMedia;
using testing::LiveBody;
using testing::LoopbackServer;
using ::testing::MatchesRegex;
using testing::probedSeconds;
using testing::readFile;
using testing::runMainLoopUntil;
using testing::segmentSeconds;
using testing::ServerReply;
using testing::systemFfmpeg;

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

std::vector<std::string> partFilesUnder(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().native().ends_with(".part")) found.push_back(entry.path().string());
  }
  return found;
}

class RecordingFaultTest : public ::testing::Test {
 protected:
  RecordingFaultTest()
      : recorder(
            testing::borrowed(clock), testing::borrowed(paths), [this] { onChanged(); },
            options()) {}

  StreamRecorderOptions options() {
    StreamRecorderOptions options;
    options.startEncoder = [this](const std::vector<std::string>& arguments) {
      auto started = ProcessMp3Encoding::start(clock, systemFfmpeg(), arguments);
      encoder = started.get();
      return std::unique_ptr<Mp3Encoding>(std::move(started));
    };
    return options;
  }

  void onChanged() {
    const auto error = recorder.lastError();
    if (error && (errorsSeen.empty() || errorsSeen.back() != *error)) errorsSeen.push_back(*error);
  }

  fs::path root() const { return paths.root() / "recordings"; }

  void start(const std::string& url) {
    async::runUntilComplete(recorder.start(root(), "st-1", "Faulty FM", url));
  }

  void waitUntilSaved() {
    ASSERT_TRUE(runMainLoopUntil([&] { return !recorder.isRecording(); }, 60s));
  }

  // Serves the media's files at "/media/" of `media` and, at "/station.m3u8" of `station`,
  // the first window for the first request and the second for every later one. The windows
  // name the media by absolute address, so the station's server can go away on its own.
  void serveLive(const testing::HlsMedia& hls, std::size_t firstCount, std::size_t laterCount) {
    testing::serveHls(media, hls, "/media");
    const std::string prefix = media.url("/media/");
    const std::string first = testing::hlsWindow(hls, 0, firstCount, 0, false, prefix);
    const std::string later = testing::hlsWindow(hls, 0, laterCount, 0, false, prefix);
    auto served = std::make_shared<int>(0);
    station->route("/station.m3u8", [first, later, served](const testing::ReceivedRequest&) {
      return ServerReply::text((*served)++ == 0 ? first : later, 200, kPlaylistType);
    });
  }

  fs::path cacheDirectory() const {
    if (!fs::exists(root())) return {};
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().extension() == ".hls") return entry.path();
    }
    return {};
  }

  int archivedSegments() const {
    const fs::path playlist = cacheDirectory() / "recording.m3u8";
    if (cacheDirectory().empty() || !fs::exists(playlist)) return 0;
    const std::string text = readFile(playlist);
    int count = 0;
    for (auto at = text.find("#EXTINF:"); at != std::string::npos;
         at = text.find("#EXTINF:", at + 1)) {
      ++count;
    }
    return count;
  }

  fs::path partPath() const { return recorder.outputPath().string() + ".part"; }

  testing::VirtualClock clock;
  testing::TempPaths paths;
  LoopbackServer media;
  std::optional<LoopbackServer> station{std::in_place};
  ProcessMp3Encoding* encoder = nullptr;  // the running one, held by the recorder
  std::vector<std::string> errorsSeen;    // every distinct lastError, in order
  StreamRecorder recorder;
};

// The station's server goes away in the middle of a chunk of a chunked stream (as a server
// killed while writing leaves it), so the body is known to be cut short.
TEST_F(RecordingFaultTest, AStreamCutMidRecordingIsSavedAsFarAsItGot) {
  const std::string sent = audioBytes(9000, 1);
  char size[16];
  std::snprintf(size, sizeof size, "%zx", sent.size() + 4000);
  auto server = std::make_unique<testing::RawServer>(
      "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n" +
          std::string(size) + "\r\n" + sent,
      testing::RawServer::Then::kHold);
  start(server->url("/live.mp3"));
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.bytesWritten() == 9000; }));
  clock.advance(12s);

  server.reset();
  waitUntilSaved();

  EXPECT_EQ(recorder.stopReason(), "interrupted");
  EXPECT_THAT(recorder.lastError().value_or(""), HasSubstr("Connection terminated unexpectedly"));
  ASSERT_TRUE(recorder.lastRecording());
  const RecordingInfo& info = *recorder.lastRecording();
  EXPECT_EQ(readFile(info.path), sent);
  const auto json = ordered_json::parse(readFile(info.path + ".json"));
  EXPECT_EQ(json["reason"], "interrupted");
  EXPECT_EQ(json["bytes"], 9000);
  EXPECT_EQ(json["seconds"], 12);
  EXPECT_EQ(partFilesUnder(root()), std::vector<std::string>{});
}

// A live HLS recording whose source fails after two segments: the MP3 holds those two, ends as
// interrupted with the failure's text, and the cache goes with the clean encode.
TEST_F(RecordingFaultTest, HlsSourceFailingMidRecordingKeepsWhatWasCaptured) {
  struct Case {
    std::string name;
    HlsKind kind;
    std::function<void(const testing::HlsMedia&)> fail;
    ::testing::Matcher<std::string> error;
  };
  const std::vector<Case> cases = {
      {"next segment gone", HlsKind::kClearTs,
       [this](const testing::HlsMedia& hls) {
         media.route("/media/" + hls.segments[2].uri, ServerReply::text("gone", 404));
       },
       "HLS HTTP 404"},
      {"key gone", HlsKind::kAes128Ts,
       [this](const testing::HlsMedia&) {
         media.route("/media/key.bin", ServerReply::text("gone", 404));
       },
       "HLS HTTP 404"},
      {"station's server gone", HlsKind::kClearTs,
       [this](const testing::HlsMedia&) { station.reset(); }, HasSubstr("Connection refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    errorsSeen.clear();
    if (!station) station.emplace();
    const testing::HlsMedia& hls = hlsMedia(c.kind);
    serveLive(hls, 2, 3);

    start(station->url("/station.m3u8"));
    ASSERT_TRUE(runMainLoopUntil([&] { return archivedSegments() == 2; }));
    c.fail(hls);
    clock.advance(1s);  // the reload
    waitUntilSaved();

    EXPECT_EQ(recorder.stopReason(), "interrupted");
    EXPECT_THAT(recorder.lastError().value_or(""), c.error);
    ASSERT_TRUE(recorder.lastRecording());
    EXPECT_EQ(recorder.lastRecording()->reason, "interrupted");
    EXPECT_NEAR(probedSeconds(recorder.lastRecording()->path), segmentSeconds(hls, 2), 0.5);
    EXPECT_TRUE(fs::exists(recorder.lastRecording()->path + ".json"));
    EXPECT_TRUE(cacheDirectory().empty());
    EXPECT_EQ(partFilesUnder(root()), std::vector<std::string>{});
  }
}

TEST_F(RecordingFaultTest, AnEncoderKilledMidRecordingKeepsThePartialMp3AndTheCache) {
  const testing::HlsMedia& hls = hlsMedia(HlsKind::kClearTs);
  serveLive(hls, 2, 2);
  start(station->url("/station.m3u8"));
  ASSERT_TRUE(runMainLoopUntil([&] {
    std::error_code error;
    return encoder && fs::file_size(partPath(), error) > 0 && !error;
  }));

  ASSERT_TRUE(encoder->process().kill());
  waitUntilSaved();

  EXPECT_EQ(recorder.stopReason(), "encoding_error");
  // First while the capture is ended, then once what was encoded has been saved.
  EXPECT_EQ(errorsSeen,
            (std::vector<std::string>{
                "Live MP3 encoding failed (-9); HLS cache was kept",
                "MP3 encoding ended abnormally (-9); partial MP3 and HLS cache were kept",
            }));
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "encoding_error");
  EXPECT_GT(fs::file_size(recorder.lastRecording()->path), 0u);
  EXPECT_EQ(recorder.lastRecording()->bytes,
            static_cast<std::int64_t>(fs::file_size(recorder.lastRecording()->path)));
  EXPECT_TRUE(fs::exists(recorder.lastRecording()->path + ".json"));
  ASSERT_FALSE(cacheDirectory().empty());
  EXPECT_TRUE(readFile(cacheDirectory() / "recording.m3u8").ends_with("#EXT-X-ENDLIST\n"));
  EXPECT_EQ(partFilesUnder(root()), std::vector<std::string>{});
}

TEST_F(RecordingFaultTest, DiskFullDuringAnHlsRecording) {
  const testing::HlsMedia& hls = hlsMedia(HlsKind::kClearTs);
  std::uint64_t largestSegment = 0;
  for (const auto& segment : hls.segments) {
    largestSegment = std::max<std::uint64_t>(largestSegment, hls.files.at(segment.uri).size());
  }
  struct Case {
    std::string name;
    std::uint64_t room;
    std::string reason;
    ::testing::Matcher<std::string> error;
    bool mp3Kept;
  };
  const std::vector<Case> cases = {
      // Segments fit; the encoder's MP3 (128 kbit/s against 64) runs out of room first.
      {"the encoder's output", largestSegment + 4096, "encoding_error",
       MatchesRegex("MP3 encoding ended abnormally \\([1-9][0-9]*\\); partial MP3 and HLS "
                    "cache were kept"),
       true},
      {"the first segment", 1024, "interrupted", HasSubstr("File too large"), false},
  };
  serveLive(hls, 3, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    {
      testing::FileSizeLimit full(c.room);
      start(station->url("/station.m3u8"));
      waitUntilSaved();
    }
    EXPECT_EQ(recorder.stopReason(), c.reason);
    EXPECT_THAT(recorder.lastError().value_or(""), c.error);
    EXPECT_EQ(recorder.lastRecording().has_value(), c.mp3Kept);
    if (recorder.lastRecording()) {
      const auto size = fs::file_size(recorder.lastRecording()->path);
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, c.room);
      EXPECT_EQ(ordered_json::parse(readFile(recorder.lastRecording()->path + ".json"))["bytes"],
                size);
    }
    EXPECT_FALSE(cacheDirectory().empty());
    EXPECT_EQ(partFilesUnder(root()), std::vector<std::string>{});
  }
}

// Room for the audio but not for its information file: the audio is kept under its final
// name and the listener is told the save failed; no unfinished information file is left.
TEST_F(RecordingFaultTest, DiskFullForTheInformationFileKeepsTheAudio) {
  auto body = std::make_shared<LiveBody>();
  ServerReply live;
  live.headers = {{"Content-Type", "audio/mpeg"}};
  live.live = body;
  station->route("/live.mp3", live);
  start(station->url("/live.mp3"));
  body->write(audioBytes(100, 3));
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder.bytesWritten() == 100; }));
  {
    testing::FileSizeLimit full(150);
    async::runUntilComplete(recorder.stopRecording());
  }

  EXPECT_THAT(recorder.lastError().value_or(""),
              ::testing::StartsWith("Failed to save recording file: "));
  EXPECT_THAT(recorder.lastError().value_or(""), HasSubstr("File too large"));
  EXPECT_EQ(readFile(recorder.outputPath()), audioBytes(100, 3));
  EXPECT_FALSE(fs::exists(recorder.outputPath().string() + ".json"));
  EXPECT_EQ(partFilesUnder(root()), std::vector<std::string>{});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(recorder.outputPath().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{recorder.outputPath().filename().string()});
}

}  // namespace
}  // namespace tavirel
