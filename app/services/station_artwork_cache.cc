#include "app/services/station_artwork_cache.h"

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <system_error>
#include <utility>
#include <vector>

#include "app/model/station.h"
#include "app/platform/base/errors.h"
#include "app/platform/stores/xdg_paths.h"
#include "app/services/station_artwork_image.h"
#include "app/services/station_artwork_store.h"

namespace tavirel {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLogoPrefix = "/station-logos/";

constexpr Duration kConnectTimeout = 10s;
constexpr Duration kOpenTimeout = 10s;
constexpr Duration kHeadTimeout = 15s;
constexpr Duration kIdleTimeout = 15s;
// The per-read limit alone would let a server trickle a byte every 14 s for ever, holding the
// lookup (and every view waiting on it) open; no logo takes a minute on any working link.
constexpr Duration kDownloadTimeout = 60s;

int effectivePort(const std::string& scheme, int port) {
  if (port >= 0) return port;
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return 443;
  if (g_ascii_strcasecmp(scheme.c_str(), "http") == 0) return 80;
  return -1;
}

// Aborts `request` with a TimeoutError when it fires.
Timer limit(Clock& clock, Duration after, HttpRequest request, const char* message) {
  return clock.oneShot(after,
                       [request, message]() mutable { request.abort(TimeoutError(message)); });
}

}  // namespace

// One running lookup and the coroutines waiting for its result.
struct StationArtworkCache::Lookup {
  bool done = false;
  std::optional<std::filesystem::path> result;
  std::vector<std::coroutine_handle<>> waiters;

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Lookup> lookup) : lookup_(std::move(lookup)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    // A waiter destroyed while suspended must not be resumed later.
    ~Awaiter() {
      if (handle_) std::erase(lookup_->waiters, handle_);
    }
    bool await_ready() const noexcept { return lookup_->done; }
    void await_suspend(std::coroutine_handle<> h) {
      handle_ = h;
      lookup_->waiters.push_back(h);
    }
    std::optional<std::filesystem::path> await_resume() {
      handle_ = {};
      return lookup_->result;
    }

   private:
    std::shared_ptr<Lookup> lookup_;
    std::coroutine_handle<> handle_;
  };
};

StationArtworkCache::StationArtworkCache(Clock& clock, const Paths& paths, ServiceOrigin origin)
    : clock_(clock), paths_(paths), origin_(std::move(origin)) {}

StationArtworkCache& StationArtworkCache::shared() {
  static GLibClock clock;
  static XdgPaths paths;
  static StationArtworkCache cache(clock, paths, cloudOrigin());
  return cache;
}

bool StationArtworkCache::validUrl(std::string_view url) const {
  const std::string text(url);
  char *scheme = nullptr, *userinfo = nullptr, *host = nullptr, *path = nullptr;
  char *query = nullptr, *fragment = nullptr;
  int port = -1;
  // A logo URL never needs percent-encoding, and GLib would turn "%2E" into "." before the
  // path rule could see it.
  if (text.find('%') != std::string::npos) return false;
  // Split, not parse: parsing would resolve "." and ".." segments, and the path must pass the
  // logo rule exactly as it will be sent.
  const bool parsed = g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host,
                                  &port, &path, &query, &fragment, nullptr);
  bool valid = false;
  if (parsed && scheme && host) {
    const std::string_view pathText(path ? path : "");
    valid = g_ascii_strcasecmp(scheme, origin_.scheme.c_str()) == 0 &&
            g_ascii_strcasecmp(host, origin_.host.c_str()) == 0 &&
            effectivePort(scheme, port) == effectivePort(origin_.scheme, origin_.port) &&
            !userinfo && !query && !fragment && pathText.starts_with(kLogoPrefix) &&
            validStationLogoPath(pathText.substr(kLogoPrefix.size()));
  }
  g_free(scheme);
  g_free(userinfo);
  g_free(host);
  g_free(path);
  g_free(query);
  g_free(fragment);
  return valid;
}

std::filesystem::path StationArtworkCache::root() const {
  return paths_.dataDirectory() / "station-artwork" / "v1";
}

std::filesystem::path StationArtworkCache::cacheFileFor(std::string_view url) const {
  char* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(url.data()), url.size());
  const std::string hash(digest);
  g_free(digest);
  return root() / hash.substr(0, 2) / (hash + ".img");
}

async::Task<std::optional<std::filesystem::path>> StationArtworkCache::fileFor(std::string url) {
  if (!validUrl(url)) co_return std::nullopt;
  std::shared_ptr<Lookup> lookup;
  if (auto it = inFlight_.find(url); it != inFlight_.end()) {
    lookup = it->second;
  } else {
    lookup = std::make_shared<Lookup>();
    inFlight_.emplace(url, lookup);
    // Runs on its own, so the download goes on for the others when the first asker goes away.
    async::spawn(run(url, lookup));
  }
  co_return co_await Lookup::Awaiter(lookup);
}

async::Task<void> StationArtworkCache::run(std::string url, std::shared_ptr<Lookup> lookup) {
  auto result = co_await load(url);
  if (auto it = inFlight_.find(url); it != inFlight_.end() && it->second == lookup) {
    inFlight_.erase(it);
  }
  lookup->done = true;
  lookup->result = std::move(result);
  // One at a time: a resumed waiter may destroy another, which then leaves the list.
  while (!lookup->waiters.empty()) {
    auto waiter = lookup->waiters.front();
    lookup->waiters.erase(lookup->waiters.begin());
    waiter.resume();
  }
}

async::Task<std::optional<std::filesystem::path>> StationArtworkCache::load(std::string url) {
  std::exception_ptr failure;
  try {
    const std::filesystem::path file = cacheFileFor(url);
    if (auto cached = usableCachedFile(file)) co_return cached;
    Bytes bytes = co_await fetchBytes(url);
    if (bytes.empty() || bytes.size() > kMaxBytes) co_return std::nullopt;
    const auto micros = clock_.now().time_since_epoch().count();
    std::filesystem::path temp = file;
    temp += ".tmp." + std::to_string(micros);
    if (!co_await storeArtwork(std::move(bytes), file, std::move(temp), kMaxSide)) {
      co_return std::nullopt;
    }
    co_return file;
  } catch (...) {
    failure = std::current_exception();
  }
  g_printerr("Station artwork unavailable: %s\n", async::describe(failure).c_str());
  co_return std::nullopt;
}

std::optional<std::filesystem::path> StationArtworkCache::usableCachedFile(
    const std::filesystem::path& file) const {
  std::error_code error;
  // The entry itself, not what a link would lead to: only a plain file is ever ours.
  const auto status = std::filesystem::symlink_status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) throw FileSystemError("Cannot read artwork file: " + error.message(), file.string());
  if (status.type() == std::filesystem::file_type::regular) {
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size >= 1 && size <= kMaxBytes) {
      try {
        const ArtworkImageInfo image = inspectArtworkFile(file);
        if (image.width <= kMaxSide && image.height <= kMaxSide) return file;
      } catch (const FormatError&) {
        // Not an image we would have stored: replace it.
      }
    }
  }
  // Not recursive: a folder in its place is not ours to empty, and failing here is logged.
  if (!std::filesystem::remove(file, error) && error) {
    throw FileSystemError("Cannot remove damaged artwork file: " + error.message(), file.string());
  }
  return std::nullopt;
}

async::Task<Bytes> StationArtworkCache::fetchBytes(std::string uri) {
  // A client of its own, direct: logos never go through the listener's stream proxy.
  HttpClient client(clock_, HttpClientOptions{.connectionTimeout = kConnectTimeout, .proxy = {}});
  HttpRequest request = client.open(HttpMethod::kGet, uri);
  request.setFollowRedirects(false);
  Timer overall =
      limit(clock_, kDownloadTimeout, request, "Artwork download not finished within 60 s");
  Timer step = limit(clock_, kOpenTimeout, request, "Artwork request not sent within 10 s");
  // Called only while the send is pending, so this frame is still there.
  request.onRequestWritten([this, &step, &request] {
    step = limit(clock_, kHeadTimeout, request, "No artwork response within 15 s");
  });
  std::exception_ptr failure;
  try {
    HttpResponse response = co_await request.send();
    step.cancel();
    const auto length = response.contentLength();
    if (response.status() != 200 || (length && *length > static_cast<std::int64_t>(kMaxBytes))) {
      throw HttpProtocolError("Invalid artwork response");
    }
    Bytes body;
    while (true) {
      step = limit(clock_, kIdleTimeout, request, "No artwork data for 15 s");
      auto chunk = co_await response.nextChunk();
      if (!chunk) break;
      if (chunk->size() > kMaxBytes - body.size()) {
        throw FormatError("Artwork exceeds size limit");
      }
      body.insert(body.end(), chunk->begin(), chunk->end());
    }
    step.cancel();
    overall.cancel();
    client.close();
    co_return body;
  } catch (...) {
    failure = std::current_exception();
  }
  step.cancel();
  overall.cancel();
  // Drops the connection of an answer that is not read to its end.
  client.close(true);
  std::rethrow_exception(failure);
}

}  // namespace tavirel
