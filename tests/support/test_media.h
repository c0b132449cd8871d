// Audio made with the real ffmpeg for tests and benchmarks.
#pragma once

#include <string>

namespace tavirel::testing {

// `seconds` of a 440 Hz tone as CBR MP3 at `kbps`, without tags, so copies can follow each
// other in one endless stream. Throws std::runtime_error when ffmpeg fails.
std::string makeMp3Tone(int seconds, int kbps);

}  // namespace tavirel::testing
