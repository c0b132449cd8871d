// The live encoder's speed on this machine: one minute of 128 kbit/s AAC in HLS segments,
// encoded to MP3 by the encoder process from a finished playlist as fast as it can.
// audio_seconds_per_second is how many times real time it runs; the child's CPU time per
// audio minute comes from getrusage of the reaped children.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/system/process_runner.h"
#include "app/recording/mp3_encoding.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

// The system's encoder stands in for the bundled one.
const std::filesystem::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr int kAudioSeconds = 60;

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A minute of stereo tone as 128 kbit/s AAC in six-second segments.
std::vector<std::string> hlsSourceCommand(const std::filesystem::path& playlist) {
  const std::string tone =
      "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kAudioSeconds);
  return {kFfmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", tone,
          // What a station sends: stereo AAC at 128 kbit/s.
          "-ac", "2", "-c:a", "aac", "-b:a", "128k",
          // One finished playlist that names every segment.
          "-f", "hls", "-hls_time", "6", "-hls_list_size", "0", playlist.string()};
}

// Makes the finished playlist; false when it could not be made.
bool makeHls(const std::filesystem::path& playlist) {
  ProcessOptions options;
  options.arguments = hlsSourceCommand(playlist);
  auto child = ChildProcess::start(std::move(options));
  return async::runUntilComplete(child->wait()).succeeded();
}

void BM_EncodeHlsMinuteToMp3(benchmark::State& state) {
  testing::TempDir dir;
  const std::filesystem::path playlist = dir / "source.m3u8";
  if (!makeHls(playlist)) {
    state.SkipWithError("could not make the HLS source");
    return;
  }
  const std::vector<std::string> arguments =
      realtimeMp3Arguments(playlist.string(), (dir / "out.mp3").string());
  GLibClock clock;
  double cpu = 0;
  for (auto _ : state) {
    const double before = childCpuSeconds();
    auto encoding = ProcessMp3Encoding::start(clock, kFfmpeg, arguments);
    const int code = async::runUntilComplete(encoding->exitCode());
    cpu += childCpuSeconds() - before;
    if (code != 0) {
      state.SkipWithError("the encoder failed");
      break;
    }
  }
  state.counters["audio_seconds_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kAudioSeconds, benchmark::Counter::kIsRate);
  state.counters["child_cpu_ms_per_audio_minute"] =
      benchmark::Counter(cpu * 1000 * 60 / kAudioSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeHlsMinuteToMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavirel
