// Captures a live HLS stream for the recorder: follows the station's playlist down to one
// media playlist, downloads every new segment (with the keys and initialisation sections it
// needs) into a cache directory, and keeps a local media playlist there, "recording.m3u8",
// that names only downloaded files. The encoder reads that playlist while it grows; the
// capture ends by writing the playlist's end marker, also when it fails.
//
// Nothing is decrypted here: AES-128 segments are stored as downloaded and their keys as
// files beside them. Downloads run strictly one after another and go to disk chunk by chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors/failures.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/completion.h"
#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/hls_playlist.h"
#include "app/platform/network/http_client.h"

namespace tavirel {

// A playlist or download the archive cannot use; the text is the message alone.
class HlsError : public Error {
 public:
  explicit HlsError(const std::string& message) : Error(message) {}
};

struct HlsArchiveOptions {
  // Cap on all bytes downloaded into the cache.
  std::int64_t maxBytes = std::int64_t{512} * 1024 * 1024;
};

class HlsArchive {
 public:
  // `client` and `clock` must outlive the archive. `isCancelled` is asked before every
  // playlist pass, line and downloaded chunk; `onProgress` gets the bytes downloaded so far.
  HlsArchive(HttpClient& client, Clock& clock, std::filesystem::path cacheDirectory,
             std::function<bool()> isCancelled, std::function<void(std::int64_t)> onProgress,
             HlsArchiveOptions options = {});
  HlsArchive(const HlsArchive&) = delete;
  HlsArchive& operator=(const HlsArchive&) = delete;

  // Captures until the playlist ends or the capture is cancelled; `uri` is the station
  // address and `response` the accepted first answer to it. Fails on any error, after
  // writing the final playlist.
  async::Task<void> run(std::string uri, HttpResponse response);
  // Ends the wait between playlist reloads; later calls do nothing.
  void interrupt();

  // Called with the playlist path after every write of the local playlist and awaited. May
  // be replaced or cleared at any time (also from inside the call).
  using PlaylistReady = std::function<async::Task<void>(std::filesystem::path)>;
  void setOnPlaylistReady(PlaylistReady callback) { onPlaylistReady_ = std::move(callback); }

  // Writes the local playlist, with the end marker when finalising; nothing before the
  // first segment.
  async::Task<void> save(bool finalizing = false);
  // One GET within 15 s to open and 20 s to the head; 206 required with a range, else 200.
  async::Task<HttpResponse> fetch(std::string uri, std::optional<std::string> range = {});
  // The body as UTF-8 text, at most 1 MiB, no pause over 30 s.
  async::Task<std::string> text(HttpResponse response);
  // Downloads `uri` to "asset-N.<extension>" in the cache (once per identity) and gives the
  // file name.
  async::Task<std::string> asset(std::string uri, std::string extension,
                                 std::optional<std::string> identity = {},
                                 std::optional<std::string> range = {});

  // "bytes=<offset>-<last>" for a BYTERANGE value "<length>[@<offset>]".
  static std::string range(std::string_view byteRange, std::int64_t defaultOffset);
  // `reference` resolved against `base`; http(s) with a host and no user information only.
  static std::string resolve(std::string_view base, std::string_view reference);

  const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
  std::filesystem::path playlistPath() const { return cacheDirectory_ / "recording.m3u8"; }
  std::int64_t bytesDownloaded() const { return bytesDownloaded_; }
  int segmentCount() const { return segmentCount_; }
  std::int64_t targetDuration() const { return targetDuration_; }
  // The reload delay for a target duration: half of it in whole seconds, within 1..10 s.
  static Duration reloadDelay(std::int64_t targetDuration);

 private:
  struct MediaPass;
  async::Task<void> mediaPass(std::string& uri, const std::vector<HlsLine>& lines);
  async::Task<void> archiveSegment(MediaPass& pass, const std::string& uri,
                                   const std::string& line);
  async::Task<void> capture(std::string& uri, HttpResponse response);
  async::Task<void> waitForReload();
  bool cancelled() const;
  std::string playlistText(bool finalizing) const;

  HttpClient& client_;
  Clock& clock_;
  std::filesystem::path cacheDirectory_;
  std::function<bool()> isCancelled_;
  std::function<void(std::int64_t)> onProgress_;
  HlsArchiveOptions options_;
  PlaylistReady onPlaylistReady_;

  std::vector<std::string> entries_;
  std::set<std::string> seen_;
  std::map<std::string, std::string> assets_;
  std::int64_t bytesDownloaded_ = 0;
  int segmentCount_ = 0;
  std::int64_t targetDuration_ = 1;
  std::optional<std::int64_t> lastSequence_;
  bool interrupted_ = false;
  std::optional<async::Completion> reloadWake_;
};

}  // namespace tavirel
