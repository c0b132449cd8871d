#include "app/recording/mp3_encoding.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/base/errors.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using async::runUntilComplete;
using testing::TempDir;
using testing::VirtualClock;

// The system's encoder stands in for the bundled one.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr int kSourceSeconds = 6;

// Runs a tool to its end; its standard output, or a failure with its error output.
std::string runTool(const std::vector<std::string>& arguments) {
  ProcessOptions options;
  options.arguments = arguments;
  std::string out;
  options.onLine = [&out](ProcessOutput stream, std::string_view line) {
    if (stream == ProcessOutput::standardOutput) out.append(line).append("\n");
  };
  auto child = ChildProcess::start(std::move(options));
  const ProcessExit end = runUntilComplete(child->wait());
  EXPECT_TRUE(end.succeeded()) << arguments.front() << ": " << end.describe() << "\n"
                               << child->tail(ProcessOutput::standardError);
  return out;
}

// A finished HLS playlist of AAC segments made from a sine tone, 48 kHz mono so that the
// encoder has to resample and upmix.
fs::path makeHls(const fs::path& dir, int seconds) {
  const fs::path playlist = dir / "source.m3u8";
  const std::string tone =
      "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
  runTool({kFfmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", tone,
           // Two-second segments, every one of them named in the playlist.
           "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
           "-hls_segment_filename", (dir / "segment%03d.ts").string(), playlist.string()});
  return playlist;
}

// Writes `text` to `file` the way the archive does: a whole new file renamed into place.
void replaceFile(const fs::path& file, const std::string& text) {
  const fs::path partial = file.string() + ".part";
  std::ofstream(partial, std::ios::binary) << text;
  fs::rename(partial, file);
}

// The same playlist without its end marker, as a capture that is still running has it.
fs::path makeLivePlaylist(const fs::path& finished) {
  std::istringstream lines(testing::readFile(finished));
  std::string text;
  int endMarkers = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "#EXT-X-ENDLIST") {
      ++endMarkers;
      continue;
    }
    text += line + "\n";
  }
  EXPECT_EQ(endMarkers, 1);
  const fs::path live = finished.parent_path() / "live.m3u8";
  replaceFile(live, text);
  return live;
}

// What ffprobe reports about a media file's format and first audio stream.
std::map<std::string, std::string> probe(const fs::path& file) {
  std::istringstream lines(
      runTool({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=codec_name,sample_rate,channels:format=duration", "-of",
               "default=noprint_wrappers=1", file.string()}));
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

double probedSeconds(const fs::path& file) {
  const auto fields = probe(file);
  const auto duration = fields.find("duration");
  return duration == fields.end() ? -1 : std::stod(duration->second);
}

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// 128 kbit/s of nearly all the source, so the encoder has read every segment there is.
bool holdsAlmostAll(const fs::path& mp3) {
  return sizeOf(mp3) >= 128'000 / 8 * (kSourceSeconds - 1);
}

TEST(Mp3EncodingTest, RealtimeArgumentsAreExactlyTheEncoderCommand) {
  const std::vector<std::string> expected = {"-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-protocol_whitelist",
                                             "file,crypto,data",
                                             "-allowed_extensions",
                                             "ALL",
                                             "-live_start_index",
                                             "0",
                                             "-fflags",
                                             "+genpts",
                                             "-i",
                                             "/cache/a b/recording.m3u8",
                                             "-map",
                                             "0:a:0",
                                             "-vn",
                                             "-c:a",
                                             "libmp3lame",
                                             "-b:a",
                                             "128k",
                                             "-ar",
                                             "44100",
                                             "-ac",
                                             "2",
                                             "-flush_packets",
                                             "1",
                                             "-fs",
                                             "536870912",
                                             "-f",
                                             "mp3",
                                             "-y",
                                             "/music/Station – 2024.mp3"};
  EXPECT_EQ(realtimeMp3Arguments("/cache/a b/recording.m3u8", "/music/Station – 2024.mp3"),
            expected);
  EXPECT_EQ(expected.size(), 32u);
}

TEST(Mp3EncodingTest, TheProgramLiesBesideTheResolvedExecutable) {
  TempDir temp;
  fs::create_directories(temp / "real/bin");
  const fs::path exe = temp.write("real/bin/tavirel", "");
  fs::create_directory_symlink(temp / "real/bin", temp / "linked");
  fs::create_symlink(temp / "linked/tavirel", temp / "shortcut");
  const fs::path expected = fs::canonical(temp / "real/bin") / "libexec/ffmpeg";

  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(exe), expected);
  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(temp / "linked/tavirel"), expected);
  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(temp / "shortcut"), expected);
  EXPECT_EQ(ProcessMp3Encoding::bundledExecutable(),
            fs::canonical("/proc/self/exe").parent_path() / "libexec/ffmpeg");
}

TEST(Mp3EncodingTest, AnInstalledTreeKeepsTheProgramInItsLibexecFolder) {
  TempDir temp;
  const fs::path exe = temp.write("prefix/bin/tavirel", "");
  const fs::path installed =
      (fs::canonical(temp / "prefix/bin") / ProcessMp3Encoding::kInstalledLocation)
          .lexically_normal();
  ASSERT_EQ(installed.filename(), "ffmpeg");
  ASSERT_FALSE(installed.string().starts_with(fs::canonical(temp / "prefix/bin").string()));

  // Neither layout present: the build's name is the one reported missing.
  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(exe),
            fs::canonical(temp / "prefix/bin") / "libexec/ffmpeg");
  temp.write(fs::relative(installed, fs::canonical(temp.path())).string(), "");
  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(exe), installed);
  // A bundle beside the executable wins over the installed place.
  const fs::path bundled = temp.write("prefix/bin/libexec/ffmpeg", "");
  EXPECT_EQ(ProcessMp3Encoding::besideExecutable(exe), fs::canonical(bundled));
}

TEST(Mp3EncodingTest, AMissingProgramFailsWithItsPath) {
  VirtualClock clock;
  TempDir temp;
  const auto arguments = realtimeMp3Arguments("in.m3u8", "out.mp3");
  const fs::path missing = temp / "libexec/ffmpeg";
  try {
    ProcessMp3Encoding::start(clock, missing, arguments);
    FAIL() << "started a program that does not exist";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(std::string(error.what()), "Bundled FFmpeg was not found: " + missing.string());
    EXPECT_EQ(error.path(), "");
  }

  // The test program has no bundle beside it, and no other ffmpeg is looked for.
  const fs::path bundled = ProcessMp3Encoding::bundledExecutable();
  if (fs::exists(bundled)) GTEST_SKIP() << "this build has a bundled program beside the tests";
  try {
    ProcessMp3Encoding::start(clock, arguments);
    FAIL() << "started some other ffmpeg";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(std::string(error.what()), "Bundled FFmpeg was not found: " + bundled.string());
  }
}

TEST(Mp3EncodingTest, AProgramThatCannotStartFailsWithTheStartFailure) {
  VirtualClock clock;
  TempDir temp;
  const fs::path notExecutable = temp.write("libexec/ffmpeg", "#!/bin/sh\nexit 0\n");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  try {
    ProcessMp3Encoding::start(clock, notExecutable, realtimeMp3Arguments("a", "b"));
    FAIL() << "started a file that is not executable";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), notExecutable.string());
    EXPECT_NE(std::string(error.what()).find("Could not start the program"), std::string::npos)
        << error.what();
  }
}

TEST(Mp3EncodingTest, EncodesAFinishedPlaylistToMp3) {
  VirtualClock clock;
  TempDir temp;
  const fs::path playlist = makeHls(temp.path(), kSourceSeconds);
  const fs::path mp3 = temp / "out.mp3";
  auto encoding = ProcessMp3Encoding::start(clock, kFfmpeg,
                                            realtimeMp3Arguments(playlist.string(), mp3.string()));
  ASSERT_EQ(runUntilComplete(encoding->exitCode()), 0)
      << encoding->process().tail(ProcessOutput::standardError);

  const auto fields = probe(mp3);
  EXPECT_EQ(fields.at("codec_name"), "mp3");
  EXPECT_EQ(fields.at("sample_rate"), "44100");
  EXPECT_EQ(fields.at("channels"), "2");
  EXPECT_NEAR(std::stod(fields.at("duration")), kSourceSeconds, 0.1);
}

TEST(Mp3EncodingTest, FollowsALivePlaylistUntilItsEndMarker) {
  VirtualClock clock;
  TempDir temp;
  const fs::path live = makeLivePlaylist(makeHls(temp.path(), kSourceSeconds));
  const fs::path mp3 = temp / "out.mp3";
  // An output left from before is overwritten, not appended to.
  temp.write("out.mp3", std::string(1'000'000, 'x'));
  auto encoding =
      ProcessMp3Encoding::start(clock, kFfmpeg, realtimeMp3Arguments(live.string(), mp3.string()));

  // Two parties wait for the end at once.
  std::optional<int> first;
  std::optional<int> second;
  async::spawn([](Mp3Encoding& e, std::optional<int>& code) -> async::Task<void> {
    code = co_await e.exitCode();
  }(*encoding, first));
  async::spawn([](Mp3Encoding& e, std::optional<int>& code) -> async::Task<void> {
    code = co_await e.exitCode();
  }(*encoding, second));

  // The old file is 1,000,000 bytes until the encoder opens its output.
  ASSERT_TRUE(testing::runMainLoopUntil([&] {
    return (holdsAlmostAll(mp3) && sizeOf(mp3) < 1'000'000u) || first;
  })) << "the encoder wrote nothing";
  // Everything there is has been encoded; without the end marker it waits for more.
  testing::runMainLoopUntil([&] { return first.has_value(); }, std::chrono::milliseconds(500));
  ASSERT_FALSE(first) << encoding->process().tail(ProcessOutput::standardError);
  EXPECT_LT(sizeOf(mp3), 1'000'000u);

  replaceFile(live, testing::readFile(live) + "#EXT-X-ENDLIST\n");
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return first && second; }));
  EXPECT_EQ(*first, 0) << encoding->process().tail(ProcessOutput::standardError);
  EXPECT_EQ(*second, 0);
  EXPECT_NEAR(probedSeconds(mp3), kSourceSeconds, 0.1);
}

TEST(Mp3EncodingTest, CancelLeavesAValidFileOfAllThatWasEncoded) {
  VirtualClock clock;
  TempDir temp;
  const fs::path live = makeLivePlaylist(makeHls(temp.path(), kSourceSeconds));
  const fs::path mp3 = temp / "out.mp3";
  auto encoding =
      ProcessMp3Encoding::start(clock, kFfmpeg, realtimeMp3Arguments(live.string(), mp3.string()));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return holdsAlmostAll(mp3); }));

  // At 128 kbit/s, the audio that the file held when the encoder was asked to stop.
  const double writtenSeconds = static_cast<double>(sizeOf(mp3)) * 8 / 128'000;
  bool cancelled = false;
  async::spawn([](Mp3Encoding& e, bool& done) -> async::Task<void> {
    co_await e.cancel();
    done = true;
  }(*encoding, cancelled));
  // An encoder that is waiting for the playlist to grow may let the interrupt pass and stay
  // until the kill; either way the packets it encoded are in the file already.
  if (!testing::runMainLoopUntil([&] { return cancelled; }, std::chrono::seconds(1))) {
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return cancelled; }));
  }
  EXPECT_FALSE(encoding->process().running());

  const auto fields = probe(mp3);
  EXPECT_EQ(fields.at("codec_name"), "mp3");
  const double seconds = std::stod(fields.at("duration"));
  EXPECT_GE(seconds, writtenSeconds - 0.1);
  EXPECT_LE(seconds, kSourceSeconds + 0.1);
}

TEST(Mp3EncodingTest, CancelAfterTheEndReturnsAtOnce) {
  VirtualClock clock;
  TempDir temp;
  const fs::path script = temp.write("quits", "#!/bin/sh\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);
  auto encoding = ProcessMp3Encoding::start(clock, script, {});
  ASSERT_EQ(runUntilComplete(encoding->exitCode()), 3);

  runUntilComplete(encoding->cancel());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(runUntilComplete(encoding->exitCode()), 3);
}

TEST(Mp3EncodingTest, AnEncoderThatIgnoresTheInterruptIsKilledAfterThreeSeconds) {
  VirtualClock clock;
  TempDir temp;
  // The sleeps hold none of the output pipes, so nothing outlives the script's end for long.
  const fs::path script = temp.write(
      "stubborn",
      "#!/bin/sh\ntrap '' INT\necho ready\nwhile :; do sleep 1 </dev/null >/dev/null 2>&1; done\n");
  fs::permissions(script, fs::perms::owner_all);
  auto encoding = ProcessMp3Encoding::start(clock, script, {"-y", "out.mp3"});
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return encoding->process().bytesRead(ProcessOutput::standardOutput) > 0; }));

  bool cancelled = false;
  async::spawn([](Mp3Encoding& e, bool& done) -> async::Task<void> {
    co_await e.cancel();
    done = true;
  }(*encoding, cancelled));

  clock.advance(std::chrono::milliseconds(2999));
  testing::runMainLoopUntil([&] { return cancelled; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(encoding->process().running());

  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cancelled; }));
  EXPECT_EQ(runUntilComplete(encoding->exitCode()), -SIGKILL);
}

}  // namespace
}  // namespace tavirel
