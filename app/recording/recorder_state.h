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

#include "app/platform/clock.h"
#include "app/platform/completion.h"
#include "app/platform/http_client.h"
#include "app/platform/paths.h"
#include "app/recording/icy_filter.h"
#include "app/recording/recorder.h"
#include "app/recording/recordings.h"

namespace tavirel {

struct StreamRecorder::State {
  State(Clock& clock, const Paths& paths, std::function<void()> onChanged,
        StreamRecorderOptions options)
      : clock(clock), paths(paths), onChanged(std::move(onChanged)), options(options) {}
  ~State() {
    if (output) g_object_unref(output);
  }

  Clock& clock;
  const Paths& paths;
  std::function<void()> onChanged;  // emptied when the recorder goes away
  StreamRecorderOptions options;
  std::optional<std::string> proxy;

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
  GOutputStream* output = nullptr;     // the open ".part" file
  Timer durationTimer;
  std::vector<async::Completion> stopWaiters;  // settled when the pipeline has finished

  void changed() const {
    if (onChanged) onChanged();
  }
  void closeClient() const {
    if (client) client->close(true);
  }
};

namespace recording_detail {

// Creates `path` for writing, replacing a file already there; the file appears under this
// very name (no temporary name in between).
async::Task<GOutputStream*> createOutputFile(std::filesystem::path path);

// The plain pipeline: copies the body (through `filter` when there is one) into the open
// ".part" file until the stream ends, fails, stalls, reaches the size limit or is cancelled,
// then saves the recording.
async::Task<void> consume(std::shared_ptr<StreamRecorder::State> state, HttpResponse response,
                          std::optional<IcyAudioFilter> filter);

}  // namespace recording_detail

}  // namespace tavirel
