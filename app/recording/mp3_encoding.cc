#include "app/recording/mp3_encoding.h"

#include <system_error>
#include <utility>

#include "app/platform/base/errors.h"

namespace tavirel {

namespace {
// How long an interrupted encoder gets to write the end of its file before it is killed.
constexpr Duration kFinishGrace = std::chrono::seconds(3);
// The encoder's messages are never shown; a little is kept for a debugger's eyes.
constexpr std::size_t kKeptOutputBytes = 2048;
}  // namespace

const char* const ProcessMp3Encoding::kInstalledLocation = TAVIREL_INSTALLED_FFMPEG;

std::filesystem::path ProcessMp3Encoding::bundledExecutable() {
  return besideExecutable("/proc/self/exe");
}

std::filesystem::path ProcessMp3Encoding::besideExecutable(
    const std::filesystem::path& executable) {
  const std::filesystem::path directory = std::filesystem::canonical(executable).parent_path();
  const std::filesystem::path bundle = directory / "libexec" / "ffmpeg";
  std::error_code error;
  if (std::filesystem::exists(bundle, error)) return bundle;
  const std::filesystem::path installed = (directory / kInstalledLocation).lexically_normal();
  if (std::filesystem::exists(installed, error)) return installed;
  return bundle;
}

std::unique_ptr<ProcessMp3Encoding> ProcessMp3Encoding::start(
    Clock& clock, const std::vector<std::string>& arguments) {
  std::filesystem::path program;
  try {
    program = bundledExecutable();
  } catch (const std::filesystem::filesystem_error& error) {
    // The running program's file is gone (replaced by an update, say): nothing lies beside it.
    throw FileSystemError("Bundled FFmpeg was not found: " + error.path1().string() + " (" +
                          error.code().message() + ")");
  }
  return start(clock, program, arguments);
}

std::unique_ptr<ProcessMp3Encoding> ProcessMp3Encoding::start(
    Clock& clock, std::filesystem::path program, const std::vector<std::string>& arguments) {
  std::error_code error;
  if (!std::filesystem::exists(program, error)) {
    throw FileSystemError("Bundled FFmpeg was not found: " + program.string());
  }
  // A bare name would send the process runner searching PATH for some other ffmpeg.
  if (!program.has_parent_path()) program = std::filesystem::path(".") / program;

  ProcessOptions options;
  options.arguments.reserve(arguments.size() + 1);
  options.arguments.push_back(program.string());
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.tailBytes = kKeptOutputBytes;
  return std::unique_ptr<ProcessMp3Encoding>(
      new ProcessMp3Encoding(clock, ChildProcess::start(std::move(options))));
}

ProcessMp3Encoding::ProcessMp3Encoding(Clock& clock, std::unique_ptr<ChildProcess> process)
    : clock_(clock), process_(std::move(process)) {}

async::Task<int> ProcessMp3Encoding::exitCode() {
  const ProcessExit end = co_await process_->wait();
  co_return end.code();
}

async::Task<void> ProcessMp3Encoding::cancel() {
  if (!process_->interrupt()) co_return;
  const std::optional<ProcessExit> end = co_await process_->waitFor(clock_, kFinishGrace);
  if (end) co_return;
  process_->kill();
  co_await process_->wait();
}

Mp3EncoderStart defaultMp3EncoderStart(Clock& clock) {
  return [&clock](const std::vector<std::string>& arguments) -> std::unique_ptr<Mp3Encoding> {
    return ProcessMp3Encoding::start(clock, arguments);
  };
}

std::vector<std::string> realtimeMp3Arguments(const std::string& input, const std::string& output) {
  return {"-hide_banner", "-loglevel", "error",
          // Only what the archive writes: segment files, key files and inline data.
          "-protocol_whitelist", "file,crypto,data", "-allowed_extensions", "ALL",
          // Live from the first segment on; the playlist is reloaded until it carries its end.
          "-live_start_index", "0", "-fflags", "+genpts", "-i", input, "-map", "0:a:0", "-vn",
          "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2",
          // The file grows while the capture runs, and stops by itself at 512 MiB.
          "-flush_packets", "1", "-fs", "536870912", "-f", "mp3", "-y", output};
}

}  // namespace tavirel
