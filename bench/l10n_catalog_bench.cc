// What a catalogue look-up costs once the catalogue is built: an exact hit (one hash look-up), a
// template hit near the end of the template list, and a miss that tries every template. The
// first call builds the catalogue; it happens before the timed loops, and its cost is measured
// on its own by BM_ParseAndCompile.
#include <benchmark/benchmark.h>

#include <string>

#include "app/l10n/l10n_catalog.h"
#include "app/platform/system/resources.h"

namespace tavirel {
namespace {

void lookUp(benchmark::State& state, const std::string& english) {
  benchmark::DoNotOptimize(localizedText("de", english));
  for (auto _ : state) benchmark::DoNotOptimize(localizedText("de", english));
}

void BM_ExactHit(benchmark::State& state) {
  lookUp(state, "Search stations");
}
BENCHMARK(BM_ExactHit);

void BM_TemplateHit(benchmark::State& state) {
  lookUp(state, " · 12 sec");
}
BENCHMARK(BM_TemplateHit);

void BM_Miss(benchmark::State& state) {
  lookUp(state, "A text of about the length of a short status line that no row holds");
}
BENCHMARK(BM_Miss);

void BM_ParseAndCompile(benchmark::State& state) {
  const std::string mainText = bundledText("l10n_main.txt").value();
  const std::string nordicText = bundledText("l10n_nordic.txt").value();
  for (auto _ : state) benchmark::DoNotOptimize(Localizer(parseCatalog(mainText, nordicText)));
}
BENCHMARK(BM_ParseAndCompile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavirel
