// HLS streams made with the real ffmpeg (8 s of AAC tone in 2 s segments), made once per
// process and kept in memory, and the means to serve them from a LoopbackServer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_server.h"

namespace tavirel::testing {

enum class HlsKind {
  kClearTs,      // MPEG-TS segments
  kAes128Ts,     // MPEG-TS segments under one AES-128 key with an explicit IV
  kFmp4,         // fragmented MP4 segments after an initialisation section (#EXT-X-MAP)
  kByteRangeTs,  // one MPEG-TS file cut into segments by #EXT-X-BYTERANGE
};

struct HlsSegment {
  std::string uri;                       // as the playlist wrote it
  std::string duration;                  // the #EXTINF value before its ","
  std::optional<std::string> byteRange;  // the #EXT-X-BYTERANGE value
};

struct HlsMedia {
  std::string playlist;                      // as ffmpeg wrote it, ending in #EXT-X-ENDLIST
  std::map<std::string, std::string> files;  // name -> bytes of every file it refers to
  std::vector<HlsSegment> segments;          // in order
  // Lines before the first segment that every window needs: version, target duration, key
  // and initialisation section, as written.
  std::vector<std::string> headerLines;
  int targetDuration = 0;
  std::string key;  // the 16 key bytes for kAes128Ts
  std::string iv;   // the IV attribute as written for kAes128Ts
};

// Made on first use; throws std::runtime_error when ffmpeg fails.
const HlsMedia& hlsMedia(HlsKind kind);

// The playing time of the first `count` segments of `media`.
double segmentSeconds(const HlsMedia& media, std::size_t count);

// A media playlist of `count` segments from `first`, numbered from `mediaSequence`, with the
// end marker when `endList`. `uriPrefix` goes before every URI it names (segments, key, map).
std::string hlsWindow(const HlsMedia& media, std::size_t first, std::size_t count,
                      std::int64_t mediaSequence, bool endList, std::string_view uriPrefix = "");

// Routes every file of `media` under `directory` ("/dir" serves "/dir/<name>"), and its own
// playlist as "<directory>/index.m3u8".
void serveHls(LoopbackServer& server, const HlsMedia& media, const std::string& directory);

// What ffmpeg complains about while it decodes the local playlist `playlist` to the end;
// empty when it decodes cleanly.
std::string hlsDecodeErrors(const std::string& playlist);

// `bytes` as the answer to `request`: all of it with 200, or with a "Range: bytes=a-b" header
// the slice with 206 (416 when it lies outside).
ServerReply rangedReply(const std::string& bytes, const ReceivedRequest& request);

}  // namespace tavirel::testing
