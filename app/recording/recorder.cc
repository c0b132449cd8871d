/*
 * Drives one recording at a time, from checking the address through the HTTP answer to handing the
 * body to a pipeline that runs on its own. The flags and handles live in a State held by
 * shared_ptr, which the coroutines and the pipeline share, so work under way can outlast the
 * StreamRecorder. A start moves the flags from connecting to recording; a stop sets
 * cancelRequested, closes the client to wake a pending read and waits for the save. A start needs
 * an idle recorder, and stopRecording is refused while connecting.
 */
#include "app/recording/recorder.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/ascii_text.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/hls_playlist_rewrite.h"
#include "app/platform/network/web_uri.h"
#include "app/recording/output_file.h"
#include "app/recording/recorder_state.h"
#include "app/recording/timed_send.h"

namespace tavirel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = StreamRecorder::State;

// Both limits are spelled out again in the messages of streamLimits(), so the numbers there must
// change with these. kConnectLimit is also the HTTP client's own connection timeout.
constexpr Duration kConnectLimit = 15s;
constexpr Duration kAnswerLimit = 20s;

// Checks the stream address before anything changes: http or https, a host and no user
// information.
void checkStreamUri(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  const bool valid = isWebUri(parsed) && !g_uri_get_userinfo(parsed);
  if (parsed) g_uri_unref(parsed);
  if (!valid) throw ArgumentError("Unsupported stream URL");
}

// "mp3" or "aac" for a plain stream's media type; fails for any other type.
std::string plainFormat(const std::optional<std::string>& mimeType) {
  // Lower-casing lets "Audio/MPEG" match. A missing type becomes an empty string, matches neither
  // list and fails below with its own wording.
  const std::string type = mimeType ? asciiLower(*mimeType) : std::string();
  if (type == "audio/mpeg" || type == "audio/mp3") return "mp3";
  if (type == "audio/aac" || type == "audio/aacp" || type == "audio/x-aac") return "aac";
  const std::string named = mimeType ? type : appText("（无内容类型）", "(no content type)");
  throw FormatError(appText("不支持录音类型 " + named + "；支持 MP3/AAC/HLS",
                            "Unsupported recording type " + named + "; MP3/AAC/HLS are supported"));
}

recording_detail::SendLimits streamLimits() {
  return {.open = kConnectLimit,
          .openMessage = "Recording connection timed out after 15 s",
          .head = kAnswerLimit,
          .headMessage = "The stream did not answer within 20 s"};
}

async::Task<std::optional<RecordingInfo>> stopRunning(std::shared_ptr<State> state,
                                                      std::string reason) {
  // There is no running pipeline to wait for yet; StreamRecorder::stop() handles this phase itself
  // by cutting the connection.
  if (state->connecting) {
    throw StateError(appText("录音连接中，请稍候", "Recorder is connecting. Please wait."));
  }
  if (state->recording) {
    // The first reason to end a recording is the one it is saved with.
    if (!state->stopping && !state->finalising) state->stopReason = std::move(reason);
    // The flags go up before closeClient(), so whoever wakes from the cut read already sees
    // cancelRequested. A second stop gets a waiter of its own but does not change the reason.
    state->stopping = true;
    state->cancelRequested = true;
    if (state->archive) state->archive->interrupt();
    state->changed();
    // Wakes the pending body read, which a cancel flag alone would not.
    state->closeClient();
    async::Completion saved;
    state->stopWaiters.push_back(saved);
    co_await saved;
  }
  // With nothing running this is reached at once and gives the previous recording, or none if it
  // was cleared or the last start failed to connect.
  co_return state->lastRecording;
}

// For timers and close, which start a stop without waiting for it.
async::Task<void> stopInBackground(std::shared_ptr<State> state, std::string reason) {
  co_await stopRunning(std::move(state), std::move(reason));
}

// Closing the application must not cut a recording off half-saved: the running application
// is held (its main loop goes on without a window) until the recording has been saved.
async::Task<void> saveBeforeExit(std::shared_ptr<State> state) {
  GApplication* application = g_application_get_default();
  // g_application_get_default() hands out no reference, hence the explicit one, which is dropped
  // after the hold.
  if (application) {
    g_object_ref(application);
    g_application_hold(application);
  }
  // Failures are swallowed so that the hold is released in any case; a hold left behind would keep
  // the application running.
  try {
    co_await stopRunning(std::move(state), "app_closed");
  } catch (...) {
  }
  if (application) {
    g_application_release(application);
    g_object_unref(application);
  }
}

// The output is set up: the recording runs from here until its pipeline has saved it.
void beginRecording(const std::shared_ptr<State>& state, std::string stationId,
                    std::string stationName, std::string format) {
  state->stationId = std::move(stationId);
  state->stationName = std::move(stationName);
  state->format = std::move(format);
  // The two flags swap with no suspension in between, so no other coroutine on the main loop finds
  // the recorder idle.
  state->recording = true;
  state->connecting = false;
  // The state keeps the timer, so a strong pointer in the timer's callback could form a cycle that
  // keeps the state alive.
  std::weak_ptr<State> weak = state;
  state->durationTimer = state->clock.oneShot(state->options.maxDuration, [weak] {
    if (auto locked = weak.lock()) async::spawn(stopInBackground(locked, "duration_limit"));
  });
}

// Steps from the connection to the running pipeline; any failure here ends the start.
async::Task<void> connectAndRecord(std::shared_ptr<State> state, fs::path directory,
                                   std::string stationId, std::string stationName,
                                   std::string uri) {
  // The client is stored in the state before the first wait, so stop(), close() and the destructor
  // can cut the connection through closeClient().
  state->client = std::make_unique<HttpClient>(
      state->clock, HttpClientOptions{.connectionTimeout = kConnectLimit, .proxy = state->proxy});
  HttpRequest request = state->client->open(HttpMethod::kGet, uri);
  // Asks the server to leave metadata out; if an answer announces icy-metaint all the same, the
  // filter below removes the blocks.
  request.setHeader("Icy-MetaData", "0");
  HttpResponse response =
      co_await recording_detail::sendWithinLimits(state->clock, std::move(request), streamLimits());

  // Other success codes are refused too: a 206, for instance, would carry a partial body.
  if (response.status() != 200) {
    throw HttpProtocolError("Recording HTTP " + std::to_string(response.status()));
  }
  const std::optional<std::string> mimeType = response.mimeType();
  // Playlists are recognised before plainFormat() is called, because that throws for any type
  // other than MP3 and AAC.
  if (isHlsPlaylist(mimeType, uri)) {
    recording_detail::prepareHlsRecording(*state, directory, stationName);
    beginRecording(state, std::move(stationId), std::move(stationName), "hls");
    async::spawn(recording_detail::consumeHls(state, std::move(uri), std::move(response)));
    state->changed();
    co_return;
  }
  // The type is judged before this path touches the disk, so an unsupported answer leaves no
  // directory or file behind.
  std::string format = plainFormat(mimeType);
  std::optional<IcyAudioFilter> filter =
      icyAudioFilterForHeaderValues(response.headerValues("icy-metaint"));

  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    throw FileSystemError("Cannot create the recordings directory: " + error.message(),
                          directory.string());
  }
  state->startedAt = state->clock.now();
  state->outputPath = recordingPath(directory, stationName, state->startedAt, format);
  state->partPath = state->outputPath;
  state->partPath += ".part";
  // The state still counts as connecting during this wait. A stop() arriving now leaves its reason
  // and cancelRequested behind, and startRecording() acts on them once this function returns.
  state->output = co_await recording_detail::createOutputFile(state->partPath);

  beginRecording(state, std::move(stationId), std::move(stationName), std::move(format));
  // The pipeline is spawned, not awaited, so the start completes while the copying goes on. An
  // empty filter is passed along as it is.
  async::spawn(recording_detail::consume(state, std::move(response), std::move(filter)));
  state->changed();
}

async::Task<void> startRecording(std::shared_ptr<State> state, fs::path directory,
                                 std::string stationId, std::string stationName, std::string uri) {
  // No suspension lies between this test and setting connecting, so two starts on the main loop
  // cannot both get through.
  if (state->recording || state->connecting || state->stopping) {
    throw StateError(appText("已有录音任务", "A recording is already in progress"));
  }
  // Checked before the resets below, so a bad address leaves lastRecording and lastError as they
  // were.
  checkStreamUri(uri);

  state->connecting = true;
  state->bytesWritten = 0;
  state->lastError.reset();
  state->lastRecording.reset();
  state->cancelRequested = false;
  state->finalising = false;
  // Stands until something gives another reason, as stopRunning(), stop() and the destructor do.
  state->stopReason = "completed";
  state->changed();

  std::exception_ptr failure;
  try {
    co_await connectAndRecord(state, std::move(directory), std::move(stationId),
                              std::move(stationName), std::move(uri));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // A stop that came while connecting ends the recording as soon as it runs.
    if (state->cancelRequested) {
      if (state->archive) state->archive->interrupt();
      state->closeClient();
    }
    co_return;
  }
  // Cleared before changed() is called, so the receiver sees lastError together with a recorder
  // that is no longer connecting. The failure is both kept for display and rethrown to whoever
  // awaits the start.
  state->connecting = false;
  state->closeClient();
  state->lastError = errorDisplayText(failure);
  state->changed();
  std::rethrow_exception(failure);
}

}  // namespace

StreamRecorder::StreamRecorder(std::shared_ptr<Clock> clock, std::shared_ptr<const Paths> paths,
                               std::function<void()> onChanged, StreamRecorderOptions options)
    : state_(std::make_shared<State>(std::move(clock), std::move(paths), std::move(onChanged),
                                     options)) {}

StreamRecorder::~StreamRecorder() {
  // The callback goes first, because the state can live on in a pipeline that still reports
  // changes. A reason set by an earlier stop is kept.
  state_->onChanged = nullptr;
  if (state_->recording && !state_->stopping && !state_->finalising) {
    state_->stopReason = "app_closed";
  }
  state_->cancelRequested = true;
  if (state_->archive) state_->archive->interrupt();
  state_->closeClient();
}

// The coroutine gets its own shared pointer to the state, so it does not depend on the recorder
// while it waits.
async::Task<void> StreamRecorder::start(fs::path directory, std::string stationId,
                                        std::string stationName, std::string uri) {
  return startRecording(state_, std::move(directory), std::move(stationId), std::move(stationName),
                        std::move(uri));
}

async::Task<std::optional<RecordingInfo>> StreamRecorder::stopRecording(std::string reason) {
  return stopRunning(state_, std::move(reason));
}

const std::optional<RecordingInfo>& StreamRecorder::lastRecording() const {
  return state_->lastRecording;
}
const std::string& StreamRecorder::stopReason() const {
  return state_->stopReason;
}
const std::string& StreamRecorder::format() const {
  return state_->format;
}
const fs::path& StreamRecorder::outputPath() const {
  return state_->outputPath;
}
bool StreamRecorder::isConnecting() const {
  return state_->connecting;
}
bool StreamRecorder::isRecording() const {
  return state_->recording;
}
bool StreamRecorder::isStopping() const {
  return state_->stopping;
}
std::int64_t StreamRecorder::bytesWritten() const {
  return state_->bytesWritten;
}
bool StreamRecorder::hasLastRecording() const {
  return state_->lastRecording.has_value();
}
std::optional<std::string> StreamRecorder::lastError() const {
  return state_->lastError;
}

async::Task<void> StreamRecorder::toggle(const Station& station) {
  // The local copy keeps the state alive if the recorder is destroyed during a wait. While
  // connecting, recording is still false, so a toggle goes on to startRecording() and fails there
  // with StateError.
  std::shared_ptr<State> state = state_;
  if (state->recording) {
    co_await stopRunning(state, "stopped");
    co_return;
  }
  co_await startRecording(state, recordingsRoot(state->paths), station.id(), station.name(),
                          station.streamUrl());
}

async::Task<void> StreamRecorder::stop(std::string reason) {
  std::shared_ptr<State> state = state_;
  // Here the task ends without waiting for the start to fail. Of several stops while connecting
  // the last reason counts, whereas stopRunning() keeps the first.
  if (state->connecting) {
    // The controller stops for reasons that cannot wait (sleep timer, a station gone): the
    // connection is cut, or, when the answer is already in, the pipeline ends at once.
    state->stopReason = std::move(reason);
    state->cancelRequested = true;
    state->closeClient();
    co_return;
  }
  co_await stopRunning(state, std::move(reason));
}

void StreamRecorder::clearLastRecording() {
  state_->lastRecording.reset();
}

// connectAndRecord() reads the proxy when it builds its client, so a change made here applies from
// the next start.
void StreamRecorder::setProxy(std::optional<HttpProxy> proxy) {
  state_->proxy = std::move(proxy);
}

// Returns at once; the save goes on in the spawned task, which holds the application open. When
// idle, nothing happens.
void StreamRecorder::close() {
  if (state_->connecting) {
    state_->closeClient();
  } else if (state_->recording) {
    async::spawn(saveBeforeExit(state_));
  }
}

async::Task<void> toggleRecording(RecorderPort& recorder, const std::optional<Station>& current,
                                  bool playing) {
  // Tested before the station and playing, so a recording can still be stopped after playback has
  // ended.
  if (recorder.isRecording()) {
    co_await recorder.stop("stopped");
    co_return;
  }
  if (!current || !playing) {
    throw StateError(appText("请先播放一个电台", "Play a station first."));
  }
  co_await recorder.toggle(*current);
}

}  // namespace tavirel
