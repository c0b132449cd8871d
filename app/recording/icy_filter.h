// Removes the metadata blocks that ICY servers interleave with the audio of a stream body, so a
// recording holds the audio bytes alone. The metadata itself is dropped.
//
// Body layout: `metaint` audio bytes, one length byte L, L × 16 metadata bytes, then again
// `metaint` audio bytes, and so on from the first byte of the body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavirel {

class IcyAudioFilter {
 public:
  static constexpr std::int64_t kMaxMetaint = std::int64_t{1} << 24;

  // Fails with ArgumentError "Invalid icy-metaint" outside 1 … kMaxMetaint.
  explicit IcyAudioFilter(std::int64_t metaint);

  // The audio bytes of the next body chunk (possibly none). The counters carry over, so blocks
  // and length bytes may be split anywhere between chunks. One filter serves one body.
  std::vector<std::uint8_t> add(std::span<const std::uint8_t> chunk);

  std::int64_t metaint() const { return metaint_; }
  std::int64_t audioRemaining() const { return audioRemaining_; }
  std::int64_t metadataRemaining() const { return metadataRemaining_; }

 private:
  std::int64_t metaint_;
  std::int64_t audioRemaining_;
  std::int64_t metadataRemaining_ = 0;
};

// The filter for a body whose answer carried these values of "icy-metaint" (empty when the
// header was absent). None unless there is exactly one value that reads as an integer in range
// (blanks around it allowed, "0x" for hexadecimal): the body is then recorded as it is.
std::optional<IcyAudioFilter> icyAudioFilterForHeaderValues(const std::vector<std::string>& values);

}  // namespace tavirel
