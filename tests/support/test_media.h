// Audio made with the real ffmpeg for tests and benchmarks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavirel::testing {

// The system's ffmpeg (the bundle's is a copy of it); empty when there is none.
std::filesystem::path systemFfmpeg();

// Seconds of audio in `file` as ffprobe reads it; negative when it cannot.
double probedSeconds(const std::filesystem::path& file);

// `size` bytes of a pattern that differs by `seed`, standing in for audio data.
std::string audioBytes(std::size_t size, int seed);

// `seconds` of a 440 Hz tone as CBR MP3 at `kbps`, without tags, so copies can follow each
// other in one endless stream. Throws std::runtime_error when ffmpeg fails.
std::string makeMp3Tone(int seconds, int kbps);

}  // namespace tavirel::testing
