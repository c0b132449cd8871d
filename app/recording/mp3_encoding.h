// The live MP3 encoder of HLS recordings: the ffmpeg program installed with the application,
// run as a child process on the local playlist the HLS archive keeps up to date.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/system/process_runner.h"

namespace tavirel {

// A running encoder.
class Mp3Encoding {
 public:
  virtual ~Mp3Encoding() = default;
  // Completes with the process's exit code (the negated signal number when a signal ended
  // it). Several callers may wait at once.
  virtual async::Task<int> exitCode() = 0;
  // Asks the encoder to finish its file (SIGINT); one that has not ended 3 s later is killed.
  // Completes when the process has ended; at once when it had already.
  virtual async::Task<void> cancel() = 0;
};

// Starts an encoder with the given arguments (not including the program).
using Mp3EncoderStart =
    std::function<std::unique_ptr<Mp3Encoding>(const std::vector<std::string>& arguments)>;

class ProcessMp3Encoding : public Mp3Encoding {
 public:
  // Where an installed tree keeps the program, relative to the executable's directory
  // (e.g. "../libexec/tavirel/ffmpeg"); fixed when the build is configured.
  static const char* const kInstalledLocation;

  // The program beside the running executable, symbolic links resolved. Nothing else is
  // ever searched.
  static std::filesystem::path bundledExecutable();
  // In the directory of `executable` once its links are resolved: "libexec/ffmpeg" (a build's
  // bundle) when present, else kInstalledLocation when present, else "libexec/ffmpeg".
  static std::filesystem::path besideExecutable(const std::filesystem::path& executable);

  // Starts `program` (the bundled one by default) with `arguments`, no shell, the working
  // directory and environment inherited, its output read and discarded. Fails with
  // FileSystemError "Bundled FFmpeg was not found: " + path when there is no file there, and
  // with the start failure of the process otherwise. `clock` times the kill after SIGINT and
  // must outlive the encoding.
  static std::unique_ptr<ProcessMp3Encoding> start(Clock& clock,
                                                   const std::vector<std::string>& arguments);
  static std::unique_ptr<ProcessMp3Encoding> start(Clock& clock, std::filesystem::path program,
                                                   const std::vector<std::string>& arguments);

  async::Task<int> exitCode() override;
  async::Task<void> cancel() override;

  // The child, for diagnostics.
  ChildProcess& process() { return *process_; }

 private:
  ProcessMp3Encoding(Clock& clock, std::unique_ptr<ChildProcess> process);
  Clock& clock_;
  std::unique_ptr<ChildProcess> process_;
};

// The recorder's default encoder start: the bundled program.
Mp3EncoderStart defaultMp3EncoderStart(Clock& clock);

// The 32 arguments that encode the live playlist `input` to the MP3 file `output` in real
// time: local files, keys and data URIs only; first audio stream; 128 kbit/s, 44.1 kHz,
// stereo; every packet flushed; ends by itself at 512 MiB; overwrites `output`.
std::vector<std::string> realtimeMp3Arguments(const std::string& input, const std::string& output);

}  // namespace tavirel
