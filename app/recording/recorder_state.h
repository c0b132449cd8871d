// What the stream recorder and its running pipeline share. The pipeline holds the state by
// shared pointer, so a recorder destroyed mid-recording leaves it to finish on its own.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/completion.h"
#include "app/platform/network/http_client.h"
#include "app/platform/stores/paths.h"
#include "app/recording/hls_archive.h"
#include "app/recording/icy_filter.h"
#include "app/recording/mp3_encoding.h"
#include "app/recording/recorder.h"
#include "app/recording/recordings.h"

namespace tavirel {

struct StreamRecorder::State : std::enable_shared_from_this<StreamRecorder::State> {
  State(std::shared_ptr<Clock> clockOwner, std::shared_ptr<const Paths> pathsOwner,
        std::function<void()> onChanged, StreamRecorderOptions options)
      : clockOwner(std::move(clockOwner)),
        pathsOwner(std::move(pathsOwner)),
        clock(*this->clockOwner),
        paths(*this->pathsOwner),
        onChanged(std::move(onChanged)),
        options(options) {}
  ~State() {
    if (output) g_object_unref(output);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // A recording saving after the application has let go of the recorder still needs these.
  std::shared_ptr<Clock> clockOwner;
  std::shared_ptr<const Paths> pathsOwner;
  Clock& clock;
  const Paths& paths;
  std::function<void()> onChanged;  // emptied when the recorder goes away
  StreamRecorderOptions options;
  std::optional<HttpProxy> proxy;

  bool connecting = false;
  bool recording = false;
  bool stopping = false;
  bool cancelRequested = false;
  bool finalising = false;  // the pipeline is saving; a late stop only waits for it

  std::int64_t bytesWritten = 0;
  WallTime startedAt{};
  std::string stationId;
  std::string stationName;
  std::string format;
  std::filesystem::path outputPath;
  std::filesystem::path partPath;
  std::string stopReason = "completed";
  std::optional<std::string> lastError;
  std::optional<RecordingInfo> lastRecording;

  std::unique_ptr<HttpClient> client;  // of the current recording
  GOutputStream* output = nullptr;     // the open ".part" file (plain pipeline)
  Timer durationTimer;

  // HLS pipeline.
  bool hlsActive = false;  // the capture is running
  std::filesystem::path cacheDirectory;
  std::unique_ptr<HlsArchive> archive;
  std::shared_ptr<Mp3Encoding> encoder;
  Timer sizePoll;
  std::vector<async::Completion> stopWaiters;  // settled when the pipeline has finished

  void changed() const {
    if (onChanged) onChanged();
  }
  void closeClient() const {
    if (client) client->close(true);
  }
  // The information of the recording being finalised, saved as `savedFormat`.
  RecordingInfo info(std::string savedFormat) const {
    const auto elapsed = clock.now() - startedAt;
    return RecordingInfo{
        .path = outputPath.string(),
        .stationId = stationId,
        .stationName = stationName,
        .format = std::move(savedFormat),
        .reason = stopReason,
        .startedAt = startedAt,
        .bytes = bytesWritten,
        .seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(),
    };
  }
  // Wakes everyone waiting for the end of the recording.
  void finished() {
    recording = false;
    stopping = false;
    finalising = false;
    for (async::Completion& waiter : std::exchange(stopWaiters, {})) waiter.succeed();
    changed();
  }
};

namespace recording_detail {

// The plain pipeline: copies the body (through `filter` when there is one) into the open
// ".part" file until the stream ends, fails, stalls, reaches the size limit or is cancelled,
// then saves the recording.
async::Task<void> consume(std::shared_ptr<StreamRecorder::State> state, HttpResponse response,
                          std::optional<IcyAudioFilter> filter);

// Sets up an HLS recording once its first answer is accepted: the cache directory, the
// archive and the output names. The encoder starts once the first segment is on disk.
void prepareHlsRecording(StreamRecorder::State& state, const std::filesystem::path& directory,
                         const std::string& stationName);

// The HLS pipeline: captures until the playlist ends, fails or is cancelled, then waits for
// the encoder and saves the MP3.
async::Task<void> consumeHls(std::shared_ptr<StreamRecorder::State> state, std::string uri,
                             HttpResponse response);

}  // namespace recording_detail

}  // namespace tavirel
