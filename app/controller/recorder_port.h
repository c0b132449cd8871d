// What playback control needs of the stream recorder. The recorder itself implements it; until
// a recorder is wired in, IdleRecorder stands in (never connecting, never recording).
#pragma once

#include <optional>
#include <string>

#include "app/platform/task.h"

namespace tavirel {

class RecorderPort {
 public:
  virtual ~RecorderPort() = default;
  virtual bool isConnecting() const = 0;
  virtual bool isRecording() const = 0;
  // Stops a running recording with a reason ("station_changed", "sleep_timer", …) and
  // completes when it is saved.
  virtual async::Task<void> stop(std::string reason) = 0;
  // Forgets the notice of the last finished recording.
  virtual void clearLastRecording() = 0;
  // The stream proxy a recording reads when it starts.
  virtual void setProxy(std::optional<std::string> proxy) = 0;
  // Stops a running recording with "app_closed"; the controller's disposal calls it.
  virtual void close() = 0;
};

class IdleRecorder : public RecorderPort {
 public:
  bool isConnecting() const override { return false; }
  bool isRecording() const override { return false; }
  async::Task<void> stop(std::string) override { co_return; }
  void clearLastRecording() override {}
  void setProxy(std::optional<std::string>) override {}
  void close() override {}
};

}  // namespace tavirel
