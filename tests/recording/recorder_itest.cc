// The stream recorder against real HTTP streams on loopback, real files in a temporary
// directory and a virtual clock for its time limits.
#include "app/recording/recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "tests/support/borrowed.h"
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
using nlohmann::ordered_json;
using testing::audioBytes;
using testing::LiveBody;
using testing::LoopbackServer;
using testing::readFile;
using testing::runMainLoopUntil;
using testing::ServerReply;
using testing::TempPaths;
using testing::VirtualClock;

// Bytes that differ from piece to piece, so a lost or repeated piece shows.
ServerReply streamReply(std::string type, std::vector<std::string> pieces,
                        testing::HeaderList extra = {}) {
  // The body ends after its last piece, so a recording of it completes without being stopped.
  ServerReply reply;
  reply.headers = std::move(extra);
  reply.headers.emplace_back("Content-Type", std::move(type));
  reply.pieces = std::move(pieces);
  return reply;
}

// The body stays open and the test keeps a share of it, so the test decides when bytes arrive.
// Such a recording ends only by a stop, a close or one of the recorder's limits.
ServerReply liveReply(std::shared_ptr<LiveBody> body, std::string type = "audio/mpeg") {
  ServerReply reply;
  reply.headers.emplace_back("Content-Type", std::move(type));
  reply.live = std::move(body);
  return reply;
}

// A body without Content-Type.
ServerReply bareReply() {
  ServerReply reply;
  reply.body = "data";
  return reply;
}

// Every regular file under `root`, relative to it.
std::vector<std::string> filesUnder(const fs::path& root) {
  // The order is whatever the file system gives, so callers compare the count, an empty list or a
  // single name. Folders are not listed: an empty day folder would go unnoticed.
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  return files;
}

// The recorder borrows the clock and the paths and reports to this fixture, so it is declared
// last: built after the members it uses and destroyed before them.
class RecorderTest : public ::testing::Test {
 protected:
  explicit RecorderTest(StreamRecorderOptions options = {})
      : recorder(
            testing::borrowed(clock), testing::borrowed(paths), [this] { onChanged(); }, options) {}

  fs::path root() const { return paths.root() / "recordings"; }

  void start(const std::string& path) {
    async::runUntilComplete(recorder.start(root(), "st-1", "Radio A/B", server.url(path)));
  }

  // The failure text of a start that must fail.
  std::string failedStart(const std::string& url) {
    // The call to `start()` is inside the try as well, so a refusal thrown at once and one thrown
    // after connecting are both caught. `ADD_FAILURE` is used because a fatal assertion cannot
    // leave a function that returns a value.
    try {
      async::runUntilComplete(recorder.start(root(), "st-1", "Radio A/B", url));
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the start of " << url << " succeeded";
    return {};
  }

  void waitUntilSaved() {
    ASSERT_TRUE(runMainLoopUntil([&] { return !recorder.isRecording(); }));
  }

  // Waits until a change notification has reported `bytes` written.
  void waitForNotifiedBytes(std::int64_t bytes) {
    // Waits for equality, so `bytes` must be the running total of all that was sent, not the size
    // of the last piece. Tests wait here before moving the clock or writing again, so that each
    // piece is recorded at a known time.
    ASSERT_TRUE(runMainLoopUntil([&] { return notifiedBytes == bytes; }))
        << "notified " << notifiedBytes << " of " << bytes;
  }

  // Parsing throws on malformed JSON, so a broken information file fails the test by itself.
  ordered_json infoFile(const RecordingInfo& info) {
    return ordered_json::parse(readFile(info.path + ".json"));
  }

  void onChanged() {
    ++changes;
    notifiedBytes = recorder.bytesWritten();
  }

  VirtualClock clock;
  TempPaths paths;
  LoopbackServer server;
  int changes = 0;
  // Starts at -1 so that a notification of 0 bytes can be told from none at all.
  std::int64_t notifiedBytes = -1;
  StreamRecorder recorder;
};

TEST_F(RecorderTest, AacPlusStreamIsSavedAsAacWithItsInformation) {
  const std::vector<std::string> pieces = {audioBytes(3000, 1), audioBytes(5000, 2),
                                           audioBytes(700, 3)};
  server.route("/live", streamReply("audio/aacp", pieces));

  start("/live");
  // The start is complete once the stream has been accepted; the audio is then written while the
  // main loop runs.
  EXPECT_TRUE(recorder.isRecording());
  EXPECT_FALSE(recorder.isConnecting());
  waitUntilSaved();

  ASSERT_TRUE(recorder.lastRecording());
  const RecordingInfo& info = *recorder.lastRecording();
  EXPECT_EQ(fs::path(info.path).extension(), ".aac");
  // One folder lies between the recordings folder and the file.
  EXPECT_EQ(fs::path(info.path).parent_path().parent_path(), root());
  // The slash in "Radio A/B" becomes an underscore, since it would otherwise name a subfolder.
  // `rfind` with position 0 matches only at the beginning, so this is a prefix check.
  EXPECT_EQ(fs::path(info.path).filename().string().rfind("Radio A_B_", 0), 0u) << info.path;
  EXPECT_EQ(readFile(info.path), pieces[0] + pieces[1] + pieces[2]);
  EXPECT_EQ(recorder.bytesWritten(), 8700);
  EXPECT_EQ(notifiedBytes, 8700);
  EXPECT_FALSE(recorder.lastError());

  const ordered_json json = infoFile(info);
  EXPECT_EQ(json["path"], info.path);
  EXPECT_EQ(json["stationId"], "st-1");
  EXPECT_EQ(json["stationName"], "Radio A/B");
  EXPECT_EQ(json["format"], "aac");
  EXPECT_EQ(json["reason"], "completed");
  EXPECT_EQ(json["bytes"], 8700);
  // The virtual clock was not moved, so no time has passed however long the download took.
  EXPECT_EQ(json["seconds"], 0);
  // Only the audio and its information are left: no ".part" names.
  EXPECT_EQ(filesUnder(root()).size(), 2u);

  ASSERT_EQ(server.requests().size(), 1u);
  // The value "0" asks the server not to mix title blocks into the audio.
  EXPECT_EQ(server.requests()[0].header("Icy-MetaData"), "0");
}

TEST_F(RecorderTest, IcyMetadataIsLeftOutOfTheFile) {
  // 40,000 audio bytes with a title block after every 16,000 and an empty block once.
  const std::string audio = audioBytes(40000, 4);
  // A block begins with a byte giving its length in units of 16 bytes. The title has 28 characters
  // and is padded with zeros to 32, hence the length byte 2. The empty block is a single 0 byte,
  // and the last 8,000 audio bytes are too few to need another.
  std::string title = "StreamTitle='Artist - Song';";
  title.resize(32, '\0');
  std::string body = audio.substr(0, 16000) + '\x02' + title + audio.substr(16000, 16000) + '\x00' +
                     audio.substr(32000);
  std::vector<std::string> pieces;
  // Pieces of 7,001 bytes do not line up with the 16,000-byte interval: the title block at offset
  // 16,000 lies inside the third piece. The recorder must therefore carry its count from one piece
  // to the next.
  for (std::size_t at = 0; at < body.size(); at += 7001) pieces.push_back(body.substr(at, 7001));
  server.route("/icy", streamReply("audio/mpeg", pieces, {{"icy-metaint", "16000"}}));

  start("/icy");
  waitUntilSaved();

  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(fs::path(recorder.lastRecording()->path).extension(), ".mp3");
  EXPECT_EQ(readFile(recorder.lastRecording()->path), audio);
  EXPECT_EQ(recorder.lastRecording()->bytes, 40000);
}

TEST_F(RecorderTest, RefusedAnswersLeaveNothingBehind) {
  struct Case {
    std::string path;
    ServerReply reply;
    std::string error;
  };
  // The charset is left out of the reported type. The last reply has a type that could be
  // recorded, so its error shows that the HTTP status is what refuses it.
  const std::vector<Case> cases = {
      {"/page", ServerReply::text("<html></html>", 200, "text/html; charset=utf-8"),
       "Unsupported recording type text/html; MP3/AAC/HLS are supported"},
      {"/bare", bareReply(),
       "Unsupported recording type (no content type); MP3/AAC/HLS are supported"},
      {"/gone", ServerReply::text("missing", 404, "audio/mpeg"), "Recording HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.route(c.path, c.reply);
    changes = 0;
    EXPECT_EQ(failedStart(server.url(c.path)), c.error);
    EXPECT_EQ(recorder.lastError(), c.error);
    EXPECT_FALSE(recorder.isConnecting());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(changes, 2);  // connecting, then the failure
    // Looks under the whole temporary root, not just the recordings folder, so a stray file
    // elsewhere would show as well.
    EXPECT_EQ(filesUnder(paths.root()), std::vector<std::string>{});
  }
}

TEST_F(RecorderTest, UnsupportedAddressesChangeNothing) {
  server.route("/page", ServerReply::text("<html></html>", 200, "text/html"));
  // Sets an error first; with none to begin with, the check below could not tell an untouched
  // error from a cleared one.
  failedStart(server.url("/page"));
  const auto previousError = recorder.lastError();
  changes = 0;

  // In turn: a scheme that is not HTTP, a user name and password in the address, no host, text
  // that is no address, and a local file.
  for (const std::string url : {"ftp://127.0.0.1/stream", "http://user:pw@127.0.0.1/stream",
                                "http:///stream", "no address at all", "file:///music/a.mp3"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(failedStart(url), "Invalid argument(s): Unsupported stream URL");
  }
  // These addresses are refused before the recorder reports that it is connecting, so not even
  // that notification is sent.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(recorder.lastError(), previousError);
  // The one request is that of "/page" above; none of the refused addresses reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RecorderTest, StoppingBeforeAnyAudioLeavesNoFile) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  // Makes sure the stream is open on the server's side, so the stop meets a live connection that
  // has sent no audio.
  ASSERT_TRUE(runMainLoopUntil([&] { return body->attached(); }));

  // With no audio there is nothing to save: the result is empty, but the stop is not an error.
  EXPECT_EQ(async::runUntilComplete(recorder.stopRecording()), std::nullopt);

  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.isStopping());
  EXPECT_EQ(recorder.stopReason(), "stopped");
  EXPECT_FALSE(recorder.lastRecording());
  EXPECT_FALSE(recorder.lastError());
  EXPECT_EQ(filesUnder(root()), std::vector<std::string>{});
}

TEST_F(RecorderTest, StopSavesWhatArrivedWithItsReason) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  body->write(audioBytes(4000, 6));
  waitForNotifiedBytes(4000);
  // Two steps of 20 s with audio between them give 40 s of recording while each gap stays below
  // the 30 s stall limit. A single silent step of 40 s would end the recording as interrupted.
  clock.advance(20s);
  body->write(audioBytes(2000, 7));
  waitForNotifiedBytes(6000);
  clock.advance(20s);

  auto stopping = recorder.stopRecording("station_changed");
  const std::optional<RecordingInfo> saved = async::runUntilComplete(std::move(stopping));

  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->reason, "station_changed");
  EXPECT_EQ(saved->seconds, 40);
  EXPECT_EQ(readFile(saved->path), audioBytes(4000, 6) + audioBytes(2000, 7));
  EXPECT_EQ(infoFile(*saved)["reason"], "station_changed");
  EXPECT_TRUE(recorder.hasLastRecording());
  recorder.clearLastRecording();
  EXPECT_FALSE(recorder.hasLastRecording());
}

TEST_F(RecorderTest, CloseEndsTheRecordingAsAppClosed) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body, "audio/aac"));
  start("/live");
  body->write(audioBytes(1000, 8));
  waitForNotifiedBytes(1000);

  // Unlike `stopRecording()`, closing returns nothing to wait for: the recorder is stopping at
  // once, and the save finishes as the main loop runs.
  recorder.close();
  EXPECT_TRUE(recorder.isStopping());
  waitUntilSaved();

  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "app_closed");
  EXPECT_EQ(recorder.lastRecording()->format, "aac");
}

TEST_F(RecorderTest, StalledStreamEndsAsInterruptedAndKeepsTheAudio) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  body->write(audioBytes(3000, 9));
  // The audio has to be received before the clock moves, because the 30 s of silence count from
  // the last data.
  waitForNotifiedBytes(3000);

  // 29 s of silence are still accepted; the next second completes the 30 and ends the recording.
  clock.advance(29s);
  EXPECT_TRUE(recorder.isRecording());
  clock.advance(1s);
  waitUntilSaved();

  EXPECT_EQ(recorder.stopReason(), "interrupted");
  EXPECT_EQ(recorder.lastError(), "The stream sent no data for 30 seconds");
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "interrupted");
  EXPECT_EQ(readFile(recorder.lastRecording()->path), audioBytes(3000, 9));
}

TEST_F(RecorderTest, SixHoursEndTheRecordingAsDurationLimit) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  // A piece every 29 s keeps the stream alive past its stall limit.
  std::int64_t sent = 0;
  int steps = 0;
  // The time limit fires inside `advance()`, but saving takes further turns of the main loop.
  // Checking `isStopping()` ends the loop in between; another piece written then would never be
  // reported, and the wait for it would fail.
  while (recorder.isRecording() && !recorder.isStopping()) {
    body->write(audioBytes(100, steps));
    sent += 100;
    waitForNotifiedBytes(sent);
    // A fatal assertion inside a helper leaves only the helper, so the test has to check for it
    // and return by itself.
    if (HasFatalFailure()) return;
    clock.advance(29s);
    // Counts the step and also bounds the loop, so a time limit that never fires fails the test
    // instead of running on.
    ASSERT_LT(++steps, 800);
  }
  waitUntilSaved();

  EXPECT_EQ(steps, 745);  // 6 h = 21,600 s lies within the 745th step of 29 s
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "duration_limit");
  EXPECT_EQ(recorder.lastRecording()->bytes, sent);
  // After 744 steps 21,576 s have passed and after 745 steps 21,605 s, so the recorded length may
  // lie past the limit, depending on when within the last step it is taken.
  EXPECT_GE(recorder.lastRecording()->seconds, 21600);
  EXPECT_FALSE(recorder.lastError());
}

class SmallCapRecorderTest : public RecorderTest {
 protected:
  // The cap is small enough to reach with a few pieces: 3 x 3,000 + 1,000 bytes fill it exactly.
  SmallCapRecorderTest() : RecorderTest({.maxBytes = 10000}) {}
};

TEST_F(SmallCapRecorderTest, SizeLimitEndsBeforeTheChunkThatWouldPassIt) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    sent += audioBytes(3000, i);
    body->write(audioBytes(3000, i));
    // Waiting after each write keeps the pieces from arriving joined together, which would change
    // where the limit falls.
    waitForNotifiedBytes(static_cast<std::int64_t>(sent.size()));
  }
  body->write(audioBytes(1000, 3));  // 10,000 exactly: still allowed
  sent += audioBytes(1000, 3);
  waitForNotifiedBytes(10000);
  // One byte more would make 10,001, so this chunk is dropped whole and the recording ends with
  // the 10,000 bytes before it.
  body->write("z");
  waitUntilSaved();

  EXPECT_EQ(recorder.stopReason(), "size_limit");
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "size_limit");
  EXPECT_EQ(readFile(recorder.lastRecording()->path), sent);
  // Reaching the cap is a normal end for a direct stream, so no error is set.
  EXPECT_FALSE(recorder.lastError());
}

// Writes beyond the process's file-size limit fail with EFBIG, as a full disk fails them.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process when a write passes the limit. It is ignored before
    // the limit is lowered, so that the write returns an error instead.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit is lowered. The hard limit keeps its value, which lets the destructor
    // raise the soft one again without special rights.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal's old handler returns, the reverse of the constructor,
    // so the limit is never in force without the signal being ignored.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(RecorderTest, WriteFailureKeepsThePartFileAndSavesNoInformation) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  start("/live");
  // The audio is written under this name and renamed only when saved, so after a failed write this
  // is where to look.
  const fs::path part = recorder.outputPath().string() + ".part";
  {
    // The limit holds for every file the process writes, so the block ends it before the checks.
    // The first 40,000 bytes fit; the next 40,000 would make 80,000 and fail on the way.
    FileSizeLimit limit(50000);
    body->write(audioBytes(40000, 10));
    waitForNotifiedBytes(40000);
    body->write(audioBytes(40000, 11));
    waitUntilSaved();
  }

  EXPECT_EQ(recorder.stopReason(), "interrupted");
  ASSERT_TRUE(recorder.lastError());
  EXPECT_NE(recorder.lastError()->find("File too large"), std::string::npos)
      << *recorder.lastError();
  EXPECT_FALSE(recorder.lastRecording());
  // The second piece may arrive in several reads; the file holds all that fitted.
  EXPECT_GE(recorder.bytesWritten(), 40000);
  // The write that meets the limit gets only part of its chunk into the file. The file therefore
  // reaches 50,000 bytes while the count leaves that last chunk out.
  EXPECT_LT(recorder.bytesWritten(), 50000);
  EXPECT_EQ(readFile(part), (audioBytes(40000, 10) + audioBytes(40000, 11)).substr(0, 50000));
  EXPECT_EQ(filesUnder(root()), std::vector<std::string>{fs::relative(part, root()).string()});
}

TEST_F(RecorderTest, WhileConnectingStartAndStopAreRefusedAndCloseEndsTheStart) {
  ServerReply silent;
  // The server takes the request but sends no reply head, which holds the recorder in its
  // connecting state for as long as the test needs.
  silent.stallHead = true;
  server.route("/slow", silent);
  std::optional<std::string> startError;
  // Spawned rather than run to completion, because this start cannot finish before the test closes
  // the recorder. The callback writes to a local variable, so the test waits for it before
  // returning.
  async::spawn(recorder.start(root(), "st-1", "Radio", server.url("/slow")),
               [&](std::exception_ptr error) {
                 try {
                   std::rethrow_exception(error);
                 } catch (const std::exception& e) {
                   startError = e.what();
                 }
               });
  ASSERT_TRUE(recorder.isConnecting());

  EXPECT_EQ(failedStart(server.url("/slow")), "Bad state: A recording is already in progress");
  try {
    async::runUntilComplete(recorder.stopRecording());
    ADD_FAILURE() << "stop while connecting succeeded";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "Recorder is connecting. Please wait.");
  }
  // Neither refusal has disturbed the start that is under way.
  EXPECT_TRUE(recorder.isConnecting());

  recorder.close();
  ASSERT_TRUE(runMainLoopUntil([&] { return startError.has_value(); }));
  EXPECT_FALSE(recorder.isConnecting());
  EXPECT_FALSE(recorder.isRecording());
  // The text is not fixed here; what matters is that the caller and the recorder's state report
  // the same error.
  EXPECT_EQ(recorder.lastError(), startError);
  EXPECT_EQ(filesUnder(paths.root()), std::vector<std::string>{});
}

// The controller's stops (sleep timer, a station taken down) cannot wait for the connection:
// they call the start off rather than leave a recording running after playback has ended.
TEST_F(RecorderTest, AControllerStopWhileConnectingCallsOffTheStart) {
  ServerReply silent;
  silent.stallHead = true;
  server.route("/slow", silent);
  bool startFailed = false;
  async::spawn(recorder.start(root(), "st-1", "Radio", server.url("/slow")),
               [&](std::exception_ptr) { startFailed = true; });
  ASSERT_TRUE(recorder.isConnecting());

  // `stop()` is accepted while connecting, where `stopRecording()` throws. The start then fails
  // for its own caller, and no file is left.
  async::runUntilComplete(recorder.stop("sleep_timer"));
  ASSERT_TRUE(runMainLoopUntil([&] { return startFailed; }));
  EXPECT_FALSE(recorder.isConnecting());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.lastRecording());
  EXPECT_EQ(filesUnder(paths.root()), std::vector<std::string>{});
}

TEST_F(RecorderTest, RecordButtonNeedsAPlayingStationAndTogglesTheRecording) {
  auto body = std::make_shared<LiveBody>();
  server.route("/live", liveReply(body));
  Station::Fields fields;
  fields.id = "st-9";
  fields.name = "Nine";
  fields.streamUrl = server.url("/live");
  const Station station(fields);

  // A chosen station is not enough: the button is refused both with no station and with one that
  // is not playing.
  for (const auto& [current, playing] : std::vector<std::pair<std::optional<Station>, bool>>{
           {std::nullopt, false}, {station, false}}) {
    try {
      async::runUntilComplete(toggleRecording(recorder, current, playing));
      ADD_FAILURE() << "recording started without playback";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "Play a station first.");
    }
  }

  async::runUntilComplete(toggleRecording(recorder, station, true));
  ASSERT_TRUE(recorder.isRecording());
  body->write(audioBytes(500, 12));
  waitForNotifiedBytes(500);
  // The same call now stops the recording, with the default reason, and completes only after the
  // save, so the result is there without a wait.
  async::runUntilComplete(toggleRecording(recorder, station, true));

  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(recorder.lastRecording()->reason, "stopped");
  EXPECT_EQ(recorder.lastRecording()->stationId, "st-9");
  // The caller passes no folder; `toggleRecording` puts its recordings under the documents
  // directory.
  EXPECT_EQ(fs::path(recorder.lastRecording()->path).parent_path().parent_path(),
            paths.documentsDirectory() / "recordings");
}

TEST_F(RecorderTest, RecordingGoesThroughTheStreamProxy) {
  testing::ProxyServer proxy(testing::ProxyServer::Kind::kSocks5);
  recorder.setProxy(proxy.address());
  server.route("/live", streamReply("audio/mpeg", {audioBytes(2000, 13)}));

  start("/live");
  waitUntilSaved();

  // A direct connection would produce the same file, so this check is the one that shows the proxy
  // was used.
  EXPECT_TRUE(proxy.carried(server.port()));
  ASSERT_TRUE(recorder.lastRecording());
  EXPECT_EQ(readFile(recorder.lastRecording()->path), audioBytes(2000, 13));
}

}  // namespace
}  // namespace tavirel
