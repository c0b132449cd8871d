// The on-disk cache of station logos.
//
// Logos come only from "/station-logos/" of the cloud origin; any other address is never
// requested. Each logo is downloaded once, checked (size on the wire, image format, first-frame
// size) and kept as a file that later lookups find on disk. Lookups of one URL that overlap
// share one download and one file write. Every failure ends in "no file": the caller shows its
// placeholder and a later lookup tries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"
#include "app/platform/network/service_origin.h"
#include "app/platform/stores/paths.h"

namespace tavirel {

class StationArtworkCache {
 public:
  // A logo is at most 4 MiB on the wire and on disk, its first frame at most 4096 × 4096.
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr int kMaxSide = 4096;

  // Logos of `origin`, kept under paths.dataDirectory() + "/station-artwork/v1". `clock` and
  // `paths` must outlive the cache, and the cache every lookup it started.
  StationArtworkCache(Clock& clock, const Paths& paths, ServiceOrigin origin);
  StationArtworkCache(const StationArtworkCache&) = delete;
  StationArtworkCache& operator=(const StationArtworkCache&) = delete;

  // The one cache of the process, made on first use for the configured cloud origin and the
  // desktop's data directory. Throws like cloudOrigin() when the origin setting is invalid.
  static StationArtworkCache& shared();

  // Whether `url` may be fetched: the cloud origin's scheme, host and port; no user
  // information, query or fragment; the path "/station-logos/" followed by a valid logo path.
  bool validUrl(std::string_view url) const;

  // The cache file of `url`, downloading it first when needed; none when the URL is not valid
  // or the logo is unavailable. Never fails.
  async::Task<std::optional<std::filesystem::path>> fileFor(std::string url);

  // Where the logo of `url` is kept: root + "/" + H[0..2] + "/" + H + ".img", H being the
  // lower-case hexadecimal SHA-256 of the URL. Throws FileSystemError when the data directory
  // cannot be made.
  std::filesystem::path cacheFileFor(std::string_view url) const;
  // paths.dataDirectory() + "/station-artwork/v1".
  std::filesystem::path root() const;

  // Lookups still running (one per URL).
  std::size_t inFlightCount() const { return inFlight_.size(); }

 private:
  struct Lookup;

  async::Task<void> run(std::string url, std::shared_ptr<Lookup> lookup);
  async::Task<std::optional<std::filesystem::path>> load(std::string url);
  // The cached file when it is usable; an unusable one is removed.
  std::optional<std::filesystem::path> usableCachedFile(const std::filesystem::path& file) const;
  async::Task<Bytes> fetchBytes(std::string uri);

  Clock& clock_;
  const Paths& paths_;
  ServiceOrigin origin_;
  std::unordered_map<std::string, std::shared_ptr<Lookup>> inFlight_;
};

}  // namespace tavirel
