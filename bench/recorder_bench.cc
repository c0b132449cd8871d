// The recorder's CPU cost for one minute of a 320 kbit/s stream (2.4 MB), pushed over loopback
// as fast as the recorder takes it, plain and with ICY metadata every 16,000 bytes. The stream
// comes from a forked child process, so getrusage of this process counts the recorder's side
// alone (main loop, HTTP reads, the filter and the asynchronous file writes).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/recording/recorder.h"
#include "tests/support/borrowed.h"
#include "tests/support/temp_paths.h"

namespace tavirel {
namespace {

constexpr std::size_t kMinuteBytes = 320'000 / 8 * 60;  // 2,400,000
constexpr std::size_t kMetaint = 16000;

std::string streamAnswer(bool icy) {
  std::string audio(kMinuteBytes, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 131 % 251);
  std::string body;
  if (icy) {
    for (std::size_t at = 0; at < audio.size(); at += kMetaint) {
      body += audio.substr(at, kMetaint);
      body += '\x01';
      body += std::string(16, 'm');
    }
  } else {
    body = std::move(audio);
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n";
  if (icy) head += "icy-metaint: " + std::to_string(kMetaint) + "\r\n";
  return head + "\r\n" + body;
}

// A child process that answers every connection on a loopback port with `answer`.
class ForkedStreamServer {
 public:
  explicit ForkedStreamServer(const std::string& answer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    child_ = fork();
    if (child_ == 0) serve(answer);
    close(listener_);
  }
  ~ForkedStreamServer() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

 private:
  // Only system calls from here on: the parent may have had threads when it forked.
  [[noreturn]] void serve(const std::string& answer) {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      char buffer[4096];
      std::size_t seen = 0;
      // The request head ends with an empty line; its content does not matter.
      while (true) {
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        seen += static_cast<std::size_t>(n);
        if (memmem(buffer, static_cast<std::size_t>(n), "\r\n\r\n", 4)) break;
      }
      for (std::size_t sent = 0; seen > 0 && sent < answer.size();) {
        const ssize_t n = write(connection, answer.data() + sent, answer.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  pid_t child_ = -1;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void recordOneMinute(benchmark::State& state, bool icy) {
  ForkedStreamServer server(streamAnswer(icy));
  GLibClock clock;
  testing::TempPaths paths;
  StreamRecorder recorder(testing::borrowed(clock), testing::borrowed(paths), [] {});
  const std::filesystem::path root = paths.root() / "recordings";
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpuSeconds();
    async::runUntilComplete(recorder.start(root, "bench", "Bench FM", server.url()));
    while (recorder.isRecording()) g_main_context_iteration(nullptr, TRUE);
    cpu += cpuSeconds() - before;
    if (!recorder.lastRecording() ||
        recorder.lastRecording()->bytes != static_cast<std::int64_t>(kMinuteBytes)) {
      state.SkipWithError("the recording is incomplete");
      break;
    }
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["cpu_ms_per_stream_minute"] =
      benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMinuteBytes));
}

void BM_RecordPlainMinute(benchmark::State& state) {
  recordOneMinute(state, false);
}
BENCHMARK(BM_RecordPlainMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordIcyMinute(benchmark::State& state) {
  recordOneMinute(state, true);
}
BENCHMARK(BM_RecordIcyMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavirel
