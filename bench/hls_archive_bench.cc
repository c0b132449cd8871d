// The HLS archive's CPU cost for one minute of a 128 kbit/s live stream: ten 6 s segments
// (96,000 bytes each) published through a sliding three-segment window that moves on every
// second playlist request, as a live server seen at the usual reload rate (half the target
// duration) would. The reload waits are skipped so the minute is captured as fast as
// possible; what is measured is the main thread's CPU time (playlist passes, HTTP reads and
// the asynchronous file writes), the server running on a thread of its own.
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"
#include "app/recording/hls_archive.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

constexpr int kSegments = 10;
constexpr int kSegmentSeconds = 6;
constexpr std::size_t kSegmentBytes = 128'000 / 8 * kSegmentSeconds;
constexpr int kWindow = 3;

// A live HLS server on its own thread and main context.
class LiveHlsServer {
 public:
  LiveHlsServer() : segment_(kSegmentBytes, '\0') {
    for (std::size_t i = 0; i < segment_.size(); ++i)
      segment_[i] = static_cast<char>(i * 131 % 251);
    std::atomic<bool> ready = false;
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      server_ = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server_, nullptr, &LiveHlsServer::onRequest, this, nullptr);
      GError* error = nullptr;
      if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        throw std::runtime_error(error->message);
      }
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      ready = true;
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_object_unref(server_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::yield();
  }
  ~LiveHlsServer() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.m3u8"; }
  void restart() { playlistRequests_ = 0; }

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer data) {
    auto* self = static_cast<LiveHlsServer*>(data);
    const std::string name = path;
    std::string body;
    const char* type = "video/mp2t";
    if (name == "/live.m3u8") {
      type = "application/vnd.apple.mpegurl";
      body = self->playlist();
    } else {
      body = self->segment_;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }

  std::string playlist() {
    const int first = std::min(playlistRequests_++ / 2, kSegments - kWindow);
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(kSegmentSeconds) +
        "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int i = first; i < first + kWindow; ++i) {
      text +=
          "#EXTINF:" + std::to_string(kSegmentSeconds) + ".000,\nseg" + std::to_string(i) + ".ts\n";
    }
    if (first == kSegments - kWindow) text += "#EXT-X-ENDLIST\n";
    return text;
  }

  std::string segment_;
  GMainContext* context_ = g_main_context_new();
  SoupServer* server_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  int port_ = 0;
  int playlistRequests_ = 0;  // touched on the server thread only
};

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

async::Task<void> captureMinute(HlsArchive& archive, HttpClient& client, std::string url) {
  HttpRequest request = client.open(HttpMethod::kGet, url);
  HttpResponse response = co_await request.send();
  co_await archive.run(url, std::move(response));
}

void BM_ArchiveOneMinuteOfLiveHls(benchmark::State& state) {
  LiveHlsServer server;
  GLibClock clock;
  double cpu = 0;
  for (auto _ : state) {
    server.restart();
    testing::TempDir cache;
    HttpClient client(clock);
    HlsArchive archive(
        client, clock, cache.path() / "cache.hls", [] { return false; }, [](std::int64_t) {});
    archive.interrupt();  // no waiting between reloads
    const double before = threadCpuSeconds();
    async::runUntilComplete(captureMinute(archive, client, server.url()));
    cpu += threadCpuSeconds() - before;
    if (archive.segmentCount() != kSegments) state.SkipWithError("segments lost");
  }
  state.counters["cpu_ms_per_minute"] =
      benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegments *
                          static_cast<std::int64_t>(kSegmentBytes));
}
BENCHMARK(BM_ArchiveOneMinuteOfLiveHls)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace tavirel
