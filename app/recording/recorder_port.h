// What playback control needs of the stream recorder. The recorder itself implements it; until
// a recorder is wired in, IdleRecorder stands in (never connecting, never recording).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/station.h"
#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/http_proxy.h"

namespace tavirel {

class RecorderPort {
 public:
  virtual ~RecorderPort() = default;
  virtual bool isConnecting() const = 0;
  virtual bool isRecording() const = 0;
  virtual bool isStopping() const = 0;
  // Bytes of the running (or last) recording written so far.
  virtual std::int64_t bytesWritten() const = 0;
  // The notice of the last finished recording is there to show.
  virtual bool hasLastRecording() const = 0;
  // Text of the last recording failure, if any.
  virtual std::optional<std::string> lastError() const = 0;
  // Starts recording `station`, or stops the running recording with "stopped".
  virtual async::Task<void> toggle(const Station& station) = 0;
  // Stops a running recording with a reason ("station_changed", "sleep_timer", …) and
  // completes when it is saved. While connecting, the start is called off instead.
  virtual async::Task<void> stop(std::string reason) = 0;
  // Forgets the notice of the last finished recording.
  virtual void clearLastRecording() = 0;
  // The stream proxy a recording reads when it starts.
  virtual void setProxy(std::optional<HttpProxy> proxy) = 0;
  // Stops a running recording with "app_closed"; the controller's disposal calls it.
  virtual void close() = 0;
};

// What the screens show of the recorder, read in one go.
struct RecorderStatus {
  bool connecting = false;
  bool recording = false;
  bool stopping = false;
  std::int64_t bytesWritten = 0;
  bool hasLastRecording = false;
  std::optional<std::string> lastError;
};

inline RecorderStatus statusOf(const RecorderPort& recorder) {
  return {recorder.isConnecting(), recorder.isRecording(),      recorder.isStopping(),
          recorder.bytesWritten(), recorder.hasLastRecording(), recorder.lastError()};
}

class IdleRecorder : public RecorderPort {
 public:
  bool isConnecting() const override { return false; }
  bool isRecording() const override { return false; }
  bool isStopping() const override { return false; }
  std::int64_t bytesWritten() const override { return 0; }
  bool hasLastRecording() const override { return false; }
  std::optional<std::string> lastError() const override { return std::nullopt; }
  async::Task<void> toggle(const Station&) override {
    throw UnsupportedError("Recording is not available in this build");
    co_return;
  }
  async::Task<void> stop(std::string) override { co_return; }
  void clearLastRecording() override {}
  void setProxy(std::optional<HttpProxy>) override {}
  void close() override {}
};

}  // namespace tavirel
