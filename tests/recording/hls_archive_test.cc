// The HLS archive's pure helpers: byte ranges, reload delays and URI resolution.
#include "tests/recording/hls_archive_fixture.h"

namespace tavirel::hls_archive_testing {
namespace {

TEST(HlsArchiveRange, ByteRangesBecomeRangeHeaders) {
  struct Case {
    std::string byteRange;
    std::int64_t defaultOffset;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"1000@0", 77, "bytes=0-999"},
      {"500", 1000, "bytes=1000-1499"},
      {"1@7", 0, "bytes=7-7"},
      {"1", 0, "bytes=0-0"},
      {"18424@5000000000", 0, "bytes=5000000000-5000018423"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HlsArchive::range(c.byteRange, c.defaultOffset), c.header) << c.byteRange;
  }
}

TEST(HlsArchiveRange, InvalidByteRangesAreRefused) {
  for (const std::string byteRange :
       {"0@0", "0", "-5@0", "10@-1", "", "@5", "10@", "abc", "10@x", "x@10", "1.5@0", "10@5x"}) {
    try {
      const std::string header = HlsArchive::range(byteRange, 0);
      ADD_FAILURE() << "\"" << byteRange << "\" gave " << header;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Invalid HLS byte range") << byteRange;
    }
  }
}

TEST(HlsArchiveReloadDelay, IsHalfTheTargetDurationWithinOneToTenSeconds) {
  const std::vector<std::pair<std::int64_t, Duration>> cases = {
      {1, 1s}, {2, 1s}, {3, 1s}, {4, 2s}, {7, 3s}, {19, 9s}, {20, 10s}, {21, 10s}, {30, 10s}};
  for (const auto& [target, delay] : cases) {
    EXPECT_EQ(HlsArchive::reloadDelay(target), delay) << target;
  }
}

TEST(HlsArchiveResolve, MakesAbsoluteUris) {
  struct Case {
    std::string base, reference, resolved;
  };
  const std::vector<Case> cases = {
      {"http://h.example/a/b/index.m3u8", "seg1.ts", "http://h.example/a/b/seg1.ts"},
      {"http://h.example/a/b/index.m3u8", "../c/seg.ts", "http://h.example/a/c/seg.ts"},
      {"http://h.example/a/b/index.m3u8", "/root.ts", "http://h.example/root.ts"},
      {"http://h.example/a/index.m3u8", "https://cdn.example/s.ts", "https://cdn.example/s.ts"},
      {"https://h.example:8443/x/p.m3u8?t=1", "s.ts?x=2", "https://h.example:8443/x/s.ts?x=2"},
      {"https://h.example/x/p.m3u8", "//cdn.example/s.ts", "https://cdn.example/s.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HlsArchive::resolve(c.base, c.reference), c.resolved) << c.reference;
  }
}

TEST(HlsArchiveResolve, RefusesOtherSchemesUserInformationAndNoHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h.example/x.m3u8", "ftp://h.example/s.ts"},
      {"http://h.example/x.m3u8", "http://user:secret@h.example/s.ts"},
      {"http://h.example/x.m3u8", "file:///etc/hosts"},
      {"http://h.example/x.m3u8", "http:///s.ts"},
      {"ftp://h.example/x.m3u8", "s.ts"},
      {"https://h.example/x.m3u8", "//cd%2Fxa\x12"},
      {"https://h.example/x.m3u8", "//cd%2F../"},  // the host would be read as "cd"
  };
  for (const auto& [base, reference] : cases) {
    try {
      const std::string resolved = HlsArchive::resolve(base, reference);
      ADD_FAILURE() << reference << " gave " << resolved;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Unsupported HLS URI") << reference;
    }
  }
}

// ---- Against a loopback server

}  // namespace
}  // namespace tavirel::hls_archive_testing
