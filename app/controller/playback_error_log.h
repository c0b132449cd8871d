// The local log of playback failures, "playback-errors.jsonl" in the data directory: one JSON
// object per line, emptied once it has grown past 1 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/async/clock.h"
#include "app/platform/async/local_time.h"

namespace tavirel {

struct PlaybackErrorEntry {
  WallTime time;
  std::optional<std::string> stationId;
  std::optional<std::string> stationName;
  std::string code;
  std::string message;  // stream addresses already reduced
  std::optional<std::int64_t> elapsedSeconds;
  std::string processingState;
};

class PlaybackErrorLog {
 public:
  static constexpr std::uintmax_t kMaxBytes = 1024 * 1024;

  // `directory` is asked for the data directory at each append.
  explicit PlaybackErrorLog(std::function<std::filesystem::path()> directory)
      : directory_(std::move(directory)) {}

  // Appends one line. Entries are small and written whole in one call on the main loop, so
  // appends never interleave; any failure is ignored (the log is a diagnostic aid only).
  void append(const PlaybackErrorEntry& entry) const;
  std::filesystem::path file() const;

 private:
  std::function<std::filesystem::path()> directory_;
};

// Every "http(s)://…" address in `text` cut down to scheme, host and path (no user, port,
// query or fragment), or "[stream URL]" when it cannot be read as an address.
std::string reduceStreamAddresses(std::string_view text);

}  // namespace tavirel
