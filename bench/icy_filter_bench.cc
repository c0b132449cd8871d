// What removing ICY metadata costs on the recording path: IcyAudioFilter::add over 64 KiB body
// chunks with a metadata block every 16,000 audio bytes, next to a plain memcpy of the same
// chunks. Compare the bytes_per_second of the two; the filter should reach at least half.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/recording/icy_filter.h"

namespace tavirel {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kChunks = 64;  // a 4 MiB body, replayed
constexpr std::int64_t kMetaint = 16000;

// A body as an ICY server sends it: audio, a length byte, metadata (a typical title of
// 2 × 16 bytes, with an empty block now and then), audio again.
std::vector<std::uint8_t> icyBody() {
  std::vector<std::uint8_t> body;
  body.reserve(kChunk * kChunks);
  std::uint8_t value = 0;
  for (int block = 0; body.size() < kChunk * kChunks; ++block) {
    for (std::int64_t i = 0; i < kMetaint; ++i) body.push_back(value++);
    const std::uint8_t length = block % 4 == 3 ? 0 : 2;
    body.push_back(length);
    body.insert(body.end(), std::size_t{length} * 16, 'm');
  }
  body.resize(kChunk * kChunks);
  return body;
}

void BM_IcyFilterAdd(benchmark::State& state) {
  const std::vector<std::uint8_t> body = icyBody();
  IcyAudioFilter filter(kMetaint);
  std::size_t chunk = 0;
  for (auto _ : state) {
    if (chunk == kChunks) {
      // The body starts over, and so does the stream's layout.
      filter = IcyAudioFilter(kMetaint);
      chunk = 0;
    }
    auto audio = filter.add(std::span(body).subspan(chunk * kChunk, kChunk));
    benchmark::DoNotOptimize(audio.data());
    ++chunk;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_IcyFilterAdd);

void BM_MemcpyChunk(benchmark::State& state) {
  const std::vector<std::uint8_t> body = icyBody();
  std::vector<std::uint8_t> out(kChunk);
  std::size_t chunk = 0;
  for (auto _ : state) {
    if (chunk == kChunks) chunk = 0;
    std::memcpy(out.data(), body.data() + chunk * kChunk, kChunk);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    ++chunk;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_MemcpyChunk);

}  // namespace
}  // namespace tavirel
