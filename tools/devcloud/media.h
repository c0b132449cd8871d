// The demo cloud's audio and images: an MP3 loop, an AAC (ADTS) loop, a set of HLS segments
// and the station logos. They are made once per data folder (audio by the ffmpeg program,
// logos by gdk-pixbuf) and read into memory at start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavirel::devcloud {

// An audio file cut into frames, so a listener can join at a frame boundary.
struct AudioLoop {
  std::string bytes;                      // whole frames only
  std::vector<std::size_t> frameOffsets;  // start of each frame, ascending
  double seconds = 0;                     // playing time of `bytes`
  double bytesPerSecond() const { return seconds > 0 ? bytes.size() / seconds : 0; }
  // The first frame that starts at or after `offset`, wrapping to 0 past the end.
  std::size_t frameAtOrAfter(std::size_t offset) const;
};

struct HlsSegment {
  std::string bytes;  // MPEG-TS
  double seconds = 0;
};

struct DemoMedia {
  AudioLoop mp3;
  AudioLoop aac;
  std::vector<HlsSegment> hls;
  std::map<std::string, std::string> logos;  // logo path ("07/demo-logo-07.png") to PNG bytes
};

struct MediaOptions {
  std::filesystem::path dataDir;
  // Short audio for tests: seconds instead of minutes.
  bool quick = false;
  std::string ffmpeg = "ffmpeg";  // looked up on PATH when it holds no slash
};

constexpr double kHlsSegmentSeconds = 4;

// Makes the media under dataDir unless a complete earlier set is there, then loads it.
// Fails with std::runtime_error (what the encoder said) when something cannot be made.
DemoMedia prepareMedia(const MediaOptions& options);

// Frame tables of MPEG-1 Layer III and of ADTS; bytes after the last whole frame are dropped.
// Fail with std::runtime_error when the data does not start with a frame.
AudioLoop indexMp3(std::string bytes);
AudioLoop indexAdts(std::string bytes);

// The segments of an HLS media playlist written by the encoder: file names and durations.
std::vector<std::pair<std::string, double>> parseSegmentList(const std::string& playlist);

}  // namespace tavirel::devcloud
