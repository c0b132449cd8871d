// The logo cache: a lookup answered from disk (what every station tile pays once its logo is
// cached), and the image check a download goes through before it is stored.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/services/station_artwork_cache.h"
#include "app/services/station_artwork_image.h"
#include "tests/support/temp_paths.h"

namespace tavirel {
namespace {

std::string encodeImage(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string out(buffer ? buffer : "", size);
  g_free(buffer);
  return out;
}

const char* typeOf(int index) {
  return index == 0 ? "png" : index == 1 ? "jpeg" : "webp";
}

// Arguments: format (0 png, 1 jpeg, 2 webp) and side in pixels.
void BM_FileForCacheHit(benchmark::State& state) {
  GLibClock clock;
  testing::TempPaths paths;
  StationArtworkCache cache(clock, paths, parseApiBase("http://127.0.0.1:9"));
  const std::string url = "http://127.0.0.1:9/station-logos/12/bench.png";
  const int side = static_cast<int>(state.range(1));
  const std::string bytes = encodeImage(side, side, typeOf(static_cast<int>(state.range(0))));
  const std::filesystem::path file = cache.cacheFileFor(url);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;

  for (auto _ : state) {
    auto found = async::runUntilComplete(cache.fileFor(url));
    if (!found) state.SkipWithError("cache hit expected");
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(typeOf(static_cast<int>(state.range(0)))) + ", " +
                 std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_FileForCacheHit)->ArgsProduct({{0, 1, 2}, {128, 4096}})->Unit(benchmark::kMicrosecond);

// A downloaded image is decoded in full when it is within the limits, and only up to its header
// when it is not.
void BM_CheckDownloadedImage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string bytes = encodeImage(width, height, "png");
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(inspectArtworkBytes(data, StationArtworkCache::kMaxSide));
  }
}
BENCHMARK(BM_CheckDownloadedImage)
    ->Args({256, 256})
    ->Args({4096, 4096})
    ->Args({8192, 8192})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavirel
