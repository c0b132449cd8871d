// The ICY metadata filter and the "icy-metaint" header that configures it. What the filter
// passes must be the body without its metadata blocks, however the body is cut into chunks;
// the reference below walks the same layout one byte at a time.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/recording/icy_filter.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

struct ReferenceFilter {
  std::int64_t metaint;
  std::int64_t audioRemaining;
  std::int64_t metadataRemaining = 0;

  void add(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (metadataRemaining > 0) {
      if (--metadataRemaining == 0) audioRemaining = metaint;
    } else if (audioRemaining > 0) {
      out.push_back(byte);
      --audioRemaining;
    } else {
      metadataRemaining = std::int64_t{byte} * 16;
      if (metadataRemaining == 0) audioRemaining = metaint;
    }
  }
};

bool isAsciiBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The header values whose reading is beyond doubt: blanks around at most nine decimal digits.
void checkHeader(const std::string& value, const std::optional<IcyAudioFilter>& filter) {
  std::size_t first = 0;
  std::size_t last = value.size();
  while (first < last && isAsciiBlank(value[first])) ++first;
  while (last > first && isAsciiBlank(value[last - 1])) --last;
  const std::string digits = value.substr(first, last - first);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  const std::int64_t number = std::stoll(digits);
  if (number >= 1 && number <= IcyAudioFilter::kMaxMetaint) {
    FUZZ_EXPECT(filter && filter->metaint() == number);
  } else {
    FUZZ_EXPECT(!filter);
  }
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  FuzzedDataProvider input(data, size);

  const std::string header = input.ConsumeRandomLengthString(24);
  std::optional<IcyAudioFilter> filter = icyAudioFilterForHeaderValues({header});
  checkHeader(header, filter);
  if (filter) {
    FUZZ_EXPECT(filter->metaint() >= 1 && filter->metaint() <= IcyAudioFilter::kMaxMetaint);
  }
  // Two values of the header mean no filter, whatever they say.
  FUZZ_EXPECT(!icyAudioFilterForHeaderValues({header, header}));

  // Small intervals put many blocks into a short body; the whole range and just past its
  // ends are tried too.
  const std::int64_t metaint =
      input.ConsumeBool()
          ? input.ConsumeIntegralInRange<std::int64_t>(1, 48)
          : input.ConsumeIntegralInRange<std::int64_t>(-2, IcyAudioFilter::kMaxMetaint + 2);
  const bool valid = metaint >= 1 && metaint <= IcyAudioFilter::kMaxMetaint;
  if (!valid) {
    FUZZ_EXPECT(!fuzz::refusedOrDone([&] { IcyAudioFilter refused(metaint); }));
    return 0;
  }
  if (!filter || input.ConsumeBool()) filter.emplace(metaint);

  const std::uint32_t cuts = input.ConsumeIntegral<std::uint32_t>();
  const std::vector<std::uint8_t> body = input.ConsumeRemainingBytes<std::uint8_t>();

  ReferenceFilter reference{filter->metaint(), filter->metaint()};
  std::vector<std::uint8_t> expected;
  for (std::uint8_t byte : body) reference.add(byte, expected);

  std::minstd_rand chunkSizes(cuts);
  std::vector<std::uint8_t> passed;
  for (std::size_t at = 0; at < body.size();) {
    // Empty chunks, single bytes and long runs alike.
    const std::size_t want = chunkSizes() % 3 == 0 ? chunkSizes() % 3 : chunkSizes() % 300;
    const std::size_t n = std::min(want, body.size() - at);
    const auto audio = filter->add(std::span(body).subspan(at, n));
    FUZZ_EXPECT(audio.size() <= n);
    passed.insert(passed.end(), audio.begin(), audio.end());
    at += n;
  }
  FUZZ_EXPECT(passed == expected);
  FUZZ_EXPECT(filter->audioRemaining() == reference.audioRemaining);
  FUZZ_EXPECT(filter->metadataRemaining() == reference.metadataRemaining);
  return 0;
}
