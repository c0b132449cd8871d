// Records the station that is playing to a file while playback goes on.
//
// The recorder opens its own connection to the stream, judges the answer and copies MP3 and AAC
// bodies to disk as they arrive, with ICY metadata removed. HLS playlists are captured segment
// by segment into a cache directory while the bundled ffmpeg encodes them to MP3 in real time.
// The file is written under its name plus ".part" and renamed when the recording ends; an
// information file (".json") is written beside it the same way.
//
// Everything runs on the main loop. Each change of state is reported through the change
// callback (once per written chunk while recording), so the receiver must be cheap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/station.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/stores/paths.h"
#include "app/recording/mp3_encoding.h"
#include "app/recording/recorder_port.h"
#include "app/recording/recordings.h"

namespace tavirel {

struct StreamRecorderOptions {
  // A plain recording ends with "size_limit" before a chunk would take it past this size; an
  // HLS recording before its downloaded segments would.
  std::int64_t maxBytes = std::int64_t{512} * 1024 * 1024;
  // Every recording ends with "duration_limit" after this long.
  Duration maxDuration = std::chrono::hours(6);
  // Starts the MP3 encoder of HLS recordings; the bundled ffmpeg when empty.
  Mp3EncoderStart startEncoder = {};
};

class StreamRecorder : public RecorderPort {
 public:
  // The recorder shares `clock` and `paths` with whatever recording is still saving after it
  // is gone. `onChanged` is called after every change of state; it is never called once the
  // recorder is destroyed.
  StreamRecorder(std::shared_ptr<Clock> clock, std::shared_ptr<const Paths> paths,
                 std::function<void()> onChanged, StreamRecorderOptions options = {});
  // A recording still running is cut off and saved as far as it got.
  ~StreamRecorder() override;
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  // Starts recording `uri` (an http or https stream address) into `directory`, the recordings
  // root. Completes once the answer has been accepted and the file is open; the copying then
  // runs on its own. Fails with StateError while a recording is connecting, running or
  // stopping, with ArgumentError for an address that is not http(s), and otherwise with the
  // failure of the connection or the answer (which also becomes lastError).
  async::Task<void> start(std::filesystem::path directory, std::string stationId,
                          std::string stationName, std::string uri);

  // Ends the running recording with `reason`, waits until it is saved and gives the saved
  // recording (none when nothing was saved). Fails with StateError while connecting.
  async::Task<std::optional<RecordingInfo>> stopRecording(std::string reason = "stopped");

  // The recording last saved; cleared by the next start and by clearLastRecording.
  const std::optional<RecordingInfo>& lastRecording() const;
  // Why the running or last recording ended (the "reason" of its information).
  const std::string& stopReason() const;
  // "mp3", "aac" or "hls" for the running or last recording; empty before the first.
  const std::string& format() const;
  // Final path of the running or last recording; its data goes to this path + ".part" first.
  const std::filesystem::path& outputPath() const;

  // RecorderPort.
  bool isConnecting() const override;
  bool isRecording() const override;
  bool isStopping() const override;
  std::int64_t bytesWritten() const override;
  bool hasLastRecording() const override;
  std::optional<std::string> lastError() const override;
  // Stops a running recording ("stopped"), otherwise starts recording `station` into the
  // documents directory's "recordings" folder.
  async::Task<void> toggle(const Station& station) override;
  // Unlike stopRecording, also takes effect while connecting: the connection is cut (the start
  // fails), or the recording ends with `reason` as soon as it is up.
  async::Task<void> stop(std::string reason) override;
  void clearLastRecording() override;
  void setProxy(std::optional<HttpProxy> proxy) override;
  // While connecting, makes the start fail; otherwise stops with "app_closed" in the
  // background.
  void close() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The record button: stops a running recording; otherwise records `current` when the player
// is playing it, and fails with StateError "Play a station first." when it is not.
async::Task<void> toggleRecording(RecorderPort& recorder, const std::optional<Station>& current,
                                  bool playing);

}  // namespace tavirel
