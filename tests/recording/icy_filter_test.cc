#include "app/recording/icy_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string text(const std::vector<std::uint8_t>& data) {
  return {data.begin(), data.end()};
}

// metaint 4: "aaaa", length 1, 16 metadata bytes, "bbbb", length 0, "cccc".
std::vector<std::uint8_t> exampleBody() {
  std::string body = "aaaa";
  body += '\x01';
  body += std::string(16, 'm');
  body += "bbbb";
  body += '\x00';
  body += "cccc";
  return bytes(body);
}

std::string filterInPieces(const std::vector<std::uint8_t>& body, std::size_t first,
                           std::size_t second) {
  IcyAudioFilter filter(4);
  std::string out;
  const std::span<const std::uint8_t> all(body);
  out += text(filter.add(all.subspan(0, first)));
  out += text(filter.add(all.subspan(first, second - first)));
  out += text(filter.add(all.subspan(second)));
  return out;
}

TEST(IcyAudioFilter, RemovesMetadataWhereverTheChunksSplit) {
  const auto body = exampleBody();
  // Every pair of cut points, so each boundary falls before, after and inside every block,
  // right after a length byte and inside the metadata.
  for (std::size_t first = 0; first <= body.size(); ++first) {
    for (std::size_t second = first; second <= body.size(); ++second) {
      EXPECT_EQ(filterInPieces(body, first, second), "aaaabbbbcccc")
          << "cut at " << first << " and " << second;
    }
  }
}

TEST(IcyAudioFilter, CarriesCountersByteByByte) {
  const auto body = exampleBody();
  IcyAudioFilter filter(4);
  std::string out;
  for (std::uint8_t byte : body) out += text(filter.add(std::span(&byte, 1)));
  EXPECT_EQ(out, "aaaabbbbcccc");
  // The next byte after "cccc" is a length byte.
  EXPECT_EQ(filter.audioRemaining(), 0);
  EXPECT_EQ(filter.metadataRemaining(), 0);
}

TEST(IcyAudioFilter, ChunkOfMetadataOnlyGivesNothing) {
  IcyAudioFilter filter(2);
  EXPECT_EQ(text(filter.add(bytes("ab\xff"))), "ab");
  EXPECT_EQ(filter.metadataRemaining(), 255 * 16);
  EXPECT_TRUE(filter.add(std::vector<std::uint8_t>(4000, 'm')).empty());
  EXPECT_TRUE(filter.add({}).empty());
  EXPECT_EQ(text(filter.add(bytes(std::string(80, 'm') + "cd"))), "cd");
  EXPECT_EQ(filter.metadataRemaining(), 0);
}

TEST(IcyAudioFilter, RefusesIntervalOutOfRange) {
  for (std::int64_t metaint :
       {std::int64_t{0}, std::int64_t{-1}, IcyAudioFilter::kMaxMetaint + 1}) {
    try {
      IcyAudioFilter filter(metaint);
      ADD_FAILURE() << metaint << " was accepted";
    } catch (const ArgumentError& error) {
      EXPECT_STREQ(error.what(), "Invalid argument(s): Invalid icy-metaint");
    }
  }
  EXPECT_EQ(IcyAudioFilter(1).metaint(), 1);
  EXPECT_EQ(IcyAudioFilter(IcyAudioFilter::kMaxMetaint).metaint(), 16777216);
}

TEST(IcyAudioFilterForHeaderValues, AcceptsOneValueInRange) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::int64_t> metaint;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},                // no header
      {{"8192", "8192"}, std::nullopt},  // repeated
      {{" 8192 "}, 8192},                // blanks around
      {{"\t16000\r\n"}, 16000},
      {{"+16000"}, 16000},
      {{"0x10"}, 16},
      {{"0X1000000"}, 16777216},
      {{"000000000000000000000000008192"}, 8192},
      {{"1"}, 1},
      {{"16777216"}, 16777216},
      {{"0"}, std::nullopt},
      {{"-8192"}, std::nullopt},
      {{"16777217"}, std::nullopt},
      {{"99999999999999999999999999999"}, std::nullopt},
      // Far outside any integer type: refused without overflowing on the way.
      {{"-99999999999999999999999999999"}, std::nullopt},
      {{"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}, std::nullopt},
      {{"-0x1"}, std::nullopt},
      {{"9223372036854775808"}, std::nullopt},
      {{"0x1000001"}, std::nullopt},
      {{""}, std::nullopt},
      {{"   "}, std::nullopt},
      {{"abc"}, std::nullopt},
      {{"8192abc"}, std::nullopt},
      {{"81 92"}, std::nullopt},
      {{"8192.0"}, std::nullopt},
      {{"0x"}, std::nullopt},
      {{"+"}, std::nullopt},
      {{"8192, 8192"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto filter = icyAudioFilterForHeaderValues(c.values);
    const std::string label = c.values.empty() ? "(absent)" : "'" + c.values.front() + "'";
    ASSERT_EQ(filter.has_value(), c.metaint.has_value()) << label;
    if (filter) {
      EXPECT_EQ(filter->metaint(), *c.metaint) << label;
    }
  }
}

}  // namespace
}  // namespace tavirel
