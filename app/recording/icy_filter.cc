/*
 * Cuts the metadata blocks out of an ICY stream body and builds the filter for it from the
 * response's header values. The header text goes through parseMetaint() and a range check, and a
 * value that passes becomes the filter's interval. After that, add() walks each chunk with two
 * counters that outlive the call, so chunks have to be passed in body order.
 */
#include "app/recording/icy_filter.h"

#include <algorithm>
#include <string_view>

#include "app/platform/base/errors.h"

namespace tavirel {

IcyAudioFilter::IcyAudioFilter(std::int64_t metaint) : metaint_(metaint), audioRemaining_(metaint) {
  if (metaint < 1 || metaint > kMaxMetaint) throw ArgumentError("Invalid icy-metaint");
}

// Both counters at zero mean that the next byte is a length byte. With an interval of 4, the chunk
// A B C D 01 gives out A B C D and leaves metadataRemaining_ at 16; the next 16 bytes are skipped,
// and audioRemaining_ then goes back to 4.
std::vector<std::uint8_t> IcyAudioFilter::add(std::span<const std::uint8_t> chunk) {
  std::vector<std::uint8_t> out;
  // Audio is never more than the chunk; one allocation serves every run.
  out.reserve(chunk.size());
  const std::uint8_t* data = chunk.data();
  const std::size_t size = chunk.size();
  std::size_t pos = 0;
  while (pos < size) {
    const auto left = static_cast<std::int64_t>(size - pos);
    if (metadataRemaining_ > 0) {
      const std::int64_t n = std::min(metadataRemaining_, left);
      pos += static_cast<std::size_t>(n);
      metadataRemaining_ -= n;
      if (metadataRemaining_ == 0) audioRemaining_ = metaint_;
    } else if (audioRemaining_ > 0) {
      const std::int64_t n = std::min(audioRemaining_, left);
      out.insert(out.end(), data + pos, data + pos + n);
      audioRemaining_ -= n;
      pos += static_cast<std::size_t>(n);
    } else {
      // A length byte of 0 announces an empty block, so audio resumes at once; 255 announces the
      // longest, 4080 bytes.
      metadataRemaining_ = std::int64_t{data[pos]} * 16;
      ++pos;
      if (metadataRemaining_ == 0) audioRemaining_ = metaint_;
    }
  }
  return out;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  // Letters are refused in base 10 this way: 'a' gives 10, which is not below 10.
  return v < base ? v : -1;
}

// An optional sign, then decimal digits or "0x" and hexadecimal digits. Values beyond the
// filter's range are kept just past it: only "in range or not" matters to the caller.
std::optional<std::int64_t> parseMetaint(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = digitValue(c, base);
    if (digit < 0) return std::nullopt;
    // Capping at each step prevents overflow however long the text is: value is at most 16777217
    // when it is multiplied by 10 or 16.
    value = std::min(value * base + digit, IcyAudioFilter::kMaxMetaint + 1);
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<IcyAudioFilter> icyAudioFilterForHeaderValues(
    const std::vector<std::string>& values) {
  if (values.size() != 1) return std::nullopt;
  const auto metaint = parseMetaint(values.front());
  if (!metaint || *metaint < 1 || *metaint > IcyAudioFilter::kMaxMetaint) return std::nullopt;
  return IcyAudioFilter(*metaint);
}

}  // namespace tavirel
