// Playback figures with the real parts: how long a live MP3 stream takes from load() to stable
// playback with libmpv (no sound device), straight and through the relay and a SOCKS5 proxy;
// and what the relay costs in CPU time and resident memory per minute of a 128 kbit/s stream.
// bench/first_play.sh sets a cold first play (engine module loaded by it) beside the
// stand-alone engine program on the same kind of stream.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_player_factory.h"
#include "app/platform/async/task.h"
#include "app/platform/audio/mpv_audio_player.h"
#include "app/platform/network/stream_relay.h"
#include "tests/support/audio_feed_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/test_media.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::ProxyServer;
using testing::runMainLoopUntil;

constexpr auto kLimit = 30s;
// 128 kbit/s.
constexpr std::size_t kBytesPerSecond = 16000;
constexpr std::size_t kMinuteBytes = 60 * kBytesPerSecond;
// The live stream goes out like a radio server's: one piece every 100 ms, the first at once.
constexpr std::size_t kPiece = kBytesPerSecond / 10;
constexpr auto kPieceInterval = 100ms;

double seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

SoupServer* listenOnLoopback(std::uint16_t& port) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  const bool ok =
      soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), nullptr);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    g_object_unref(server);
    throw std::runtime_error("loopback server could not listen");
  }
  GSList* uris = soup_server_get_uris(server);
  port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return server;
}

// Serves the MP3 looped for ever at its own bit rate, on the default main context.
testing::AudioFeedServer& liveServer() {
  static auto* server = [] {
    initializeDesktopAudio();
    auto* made = new testing::AudioFeedServer();
    made->feed("/live.mp3", testing::FedBody{.data = testing::makeMp3Tone(20, 128),
                                             .piece = kPiece,
                                             .interval = kPieceInterval,
                                             .paced = true});
    return made;
  }();
  return *server;
}

// Runs an operation of the player on the main loop; the failure's text, empty on success.
std::string settle(async::Task<void> task) {
  // Shared with the coroutine, which may outlive a wait that gave up.
  struct Outcome {
    bool done = false;
    std::string failure;
  };
  auto outcome = std::make_shared<Outcome>();
  async::spawn([](async::Task<void> t, std::shared_ptr<Outcome> out) -> async::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      out->failure = async::describe(std::current_exception());
    }
    out->done = true;
  }(std::move(task), outcome));
  if (!runMainLoopUntil([&] { return outcome->done; }, kLimit)) return "operation hung";
  return outcome->failure;
}

// Each iteration makes a new player (not timed, reported as create_ms) and times load() and
// play() up to the state report of stable playback.
void BM_PlaybackStart(benchmark::State& state, bool throughProxy) {
  testing::AudioFeedServer& server = liveServer();
  std::optional<ProxyServer> proxy;
  if (throughProxy) proxy.emplace(ProxyServer::Kind::kSocks5);
  double createSeconds = 0;
  for (auto _ : state) {
    const auto created = SteadyClock::now();
    MpvAudioPlayer player(MpvAudioPlayer::Options{.audioOutput = "null"});
    createSeconds += seconds(SteadyClock::now() - created);
    if (proxy) player.setProxy(proxy->address());
    std::optional<SteadyClock::time_point> stableAt;
    Subscription subscription = player.subscribeState([&](const PlayerState& s) {
      if (s.stable() && !stableAt) stableAt = SteadyClock::now();
    });

    const auto start = SteadyClock::now();
    std::string failure = settle(player.load(server.url("/live.mp3")));
    if (failure.empty()) failure = settle(player.play());
    if (failure.empty() && !runMainLoopUntil([&] { return stableAt.has_value(); }, kLimit)) {
      failure = "no stable playback";
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(seconds(*stableAt - start));
    settle(player.stop());
    player.dispose();
  }
  state.counters["create_ms"] =
      1000 * createSeconds /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

BENCHMARK_CAPTURE(BM_PlaybackStart, direct, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaybackStart, relay_socks5, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- The relay's cost per stream-minute

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The upstream on a thread of its own: one answer of `bytes`, sent as fast as it is taken, in
// pieces of a radio server's size (as many writes as the real stream). Its CPU time is
// counted apart, so that what remains is the relay's.
class StreamSource {
 public:
  explicit StreamSource(std::size_t bytes) : bytes_(bytes) {
    std::promise<std::uint16_t> listening;
    auto port = listening.get_future();
    thread_ = std::thread([this, &listening] { run(listening); });
    try {
      port_ = port.get();
    } catch (...) {
      stop();
      throw;
    }
  }
  ~StreamSource() { stop(); }

  // Ends the thread (at once when no answer finished, as when the relay failed before asking)
  // and returns the CPU seconds it used.
  double stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
      g_main_context_unref(context_);
    }
    return cpu_;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/minute.mp3"; }

 private:
  void run(std::promise<std::uint16_t>& listening) {
    const double cpuAtStart = cpuSeconds(RUSAGE_THREAD);
    g_main_context_push_thread_default(context_);
    SoupServer* server = nullptr;
    try {
      std::uint16_t port = 0;
      server = listenOnLoopback(port);
      soup_server_add_handler(server, nullptr, &StreamSource::handle, this, nullptr);
      listening.set_value(port);
    } catch (...) {
      listening.set_exception(std::current_exception());
    }
    if (server) {
      while (!stopping_) g_main_context_iteration(context_, TRUE);
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    cpu_ = cpuSeconds(RUSAGE_THREAD) - cpuAtStart;
  }

  static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                     gpointer data) {
    testing::startChunkedAudio(message);
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(&StreamSource::more), data);
    g_signal_connect(message, "finished", G_CALLBACK(&StreamSource::finished), data);
    more(message, data);
  }
  static void more(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<StreamSource*>(data);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (self->sent_ >= self->bytes_) {
      if (!self->completed_) soup_message_body_complete(body);
      self->completed_ = true;
    } else {
      static const std::string piece(kPiece, '\x55');
      const std::size_t n = std::min(piece.size(), self->bytes_ - self->sent_);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, piece.data(), n);
      self->sent_ += n;
    }
    soup_server_message_unpause(message);
  }
  static void finished(SoupServerMessage*, gpointer data) {
    static_cast<StreamSource*>(data)->stopping_ = true;
  }

  const std::size_t bytes_;
  GMainContext* context_ = g_main_context_new();
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::size_t sent_ = 0;
  bool completed_ = false;
  double cpu_ = 0;
};

struct StreamRead {
  std::size_t bytes = 0;
  std::string failure;
  double cpuSeconds = 0;
};

// A plain blocking libsoup GET on its own thread that reads the relay's answer to the end.
StreamRead readToEnd(const std::string& url) {
  StreamRead result;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    const double cpuAtStart = cpuSeconds(RUSAGE_THREAD);
    SoupSession* session = soup_session_new();
    SoupMessage* message = soup_message_new("GET", url.c_str());
    GError* error = nullptr;
    GInputStream* body = soup_session_send(session, message, nullptr, &error);
    if (body && soup_message_get_status(message) != SOUP_STATUS_OK) {
      result.failure = "relay answered " + std::to_string(soup_message_get_status(message));
    }
    std::vector<char> buffer(64 * 1024);
    while (body && !error) {
      const gssize n = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, &error);
      if (n <= 0) break;
      result.bytes += static_cast<std::size_t>(n);
    }
    if (error) result.failure = error->message;
    g_clear_error(&error);
    if (body) g_object_unref(body);
    g_object_unref(message);
    g_object_unref(session);
    result.cpuSeconds = cpuSeconds(RUSAGE_THREAD) - cpuAtStart;
    done = true;
    g_main_context_wakeup(nullptr);
  });
  runMainLoopUntil([&] { return done.load(); }, 5min);
  reader.join();
  return result;
}

// `minutes` of stream through the relay on one connection; returns the relay's CPU seconds
// (the process's CPU time less the source's and the reader's threads).
double relayStream(StreamRelay& relay, const ProxyServer& proxy, std::int64_t minutes,
                   benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(minutes) * kMinuteBytes;
  const double processAtStart = cpuSeconds(RUSAGE_SELF);
  StreamSource source(bytes);
  const StreamRead read = readToEnd(relay.add(source.url(), proxy.address()));
  // The relay may still be finishing its side of the upstream answer.
  runMainLoopUntil([&] { return relay.activeFetches() == 0; }, kLimit);
  relay.clear();
  const double helpers = source.stop() + read.cpuSeconds;
  if (!read.failure.empty() || read.bytes != bytes) {
    state.SkipWithError(
        ("relay delivered " + std::to_string(read.bytes) + " bytes: " + read.failure).c_str());
  }
  return cpuSeconds(RUSAGE_SELF) - processAtStart - helpers;
}

// Direct upstream is not something the relay offers (it exists to reach a proxy), so the
// upstream goes through microsocks, which runs in its own process and costs this one nothing
// beyond the SOCKS hand-shake. Each iteration is one connection carrying `range(0)` minutes:
// one minute each shows what a connection costs on top, one long one what the bytes cost. A
// first one-minute connection warms up (libsoup, thread stacks) and is not counted.
void BM_RelayCostPerStreamMinute(benchmark::State& state) {
  initializeDesktopAudio();
  ProxyServer proxy(ProxyServer::Kind::kSocks5);
  StreamRelay relay;
  const long rssBeforeWarmUp = residentKiB();
  relayStream(relay, proxy, 1, state);
  const long rssAfterWarmUp = residentKiB();
  double cpu = 0;
  for (auto _ : state) {
    cpu += relayStream(relay, proxy, state.range(0), state);
    if (state.error_occurred()) break;
  }
  const long rssAtEnd = residentKiB();
  const double minutes = static_cast<double>(
      std::max<benchmark::IterationCount>(1, state.iterations()) * state.range(0));
  state.counters["cpu_ms_per_stream_min"] = 1000 * cpu / minutes;
  state.counters["cpu_pct_of_realtime"] = 100 * cpu / (60 * minutes);
  state.counters["rss_warmup_kib"] = static_cast<double>(rssAfterWarmUp - rssBeforeWarmUp);
  state.counters["rss_growth_kib"] = static_cast<double>(rssAtEnd - rssAfterWarmUp);
  state.counters["rss_growth_kib_per_min"] =
      static_cast<double>(rssAtEnd - rssAfterWarmUp) / minutes;
  state.counters["rss_kib"] = static_cast<double>(rssAtEnd);
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<std::int64_t>(kMinuteBytes));
}
// An hour of stream either way.
BENCHMARK(BM_RelayCostPerStreamMinute)
    ->ArgName("minutes_per_connection")
    ->Arg(1)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayCostPerStreamMinute)
    ->ArgName("minutes_per_connection")
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavirel
