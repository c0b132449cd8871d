// Runs a child program (no shell) on the main loop: its output is drained continuously so it
// never blocks on a full pipe, its end is awaitable, and it can be interrupted or killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"

namespace tavirel {

enum class ProcessOutput { standardOutput, standardError };

struct ProcessOptions {
  // Program and arguments; the program is looked up on PATH when it holds no slash.
  std::vector<std::string> arguments;
  // Working directory of the child; by default the program's own.
  std::optional<std::filesystem::path> workingDirectory;
  // Called on the main loop with each line of output, without its line feed. A line longer
  // than maxLineBytes arrives in pieces; a last line without line feed arrives at the end.
  std::function<void(ProcessOutput, std::string_view)> onLine;
  std::size_t maxLineBytes = 64 * 1024;
  // How much of the end of each stream is kept for diagnostics.
  std::size_t tailBytes = 16 * 1024;
};

// How a child ended: either its own exit status or the signal that ended it.
struct ProcessExit {
  std::optional<int> exitStatus;
  std::optional<int> signal;

  // The exit status, or the negated signal number when a signal ended the child.
  int code() const { return exitStatus ? *exitStatus : -signal.value_or(0); }
  bool succeeded() const { return exitStatus == 0; }
  std::string describe() const;
};

class ChildProcess {
 public:
  struct State;

  // Starts the program. Its standard input is a pipe that is never written to; its
  // environment is inherited. Fails with ArgumentError for an empty argument vector and with
  // FileSystemError (path = the program) when the program cannot be started.
  static std::unique_ptr<ChildProcess> start(ProcessOptions options);

  // A child that is still running when its handle goes is killed, never left behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True until the child's end has been observed.
  bool running() const;
  // The end, once observed.
  std::optional<ProcessExit> exit() const;

  // Send SIGINT / SIGKILL. False when the child has already ended (nothing was sent).
  bool interrupt();
  bool kill();

  // Completes when the child has ended and the output it wrote before has been read.
  async::Task<ProcessExit> wait();
  // As wait(), but gives up after `limit` on `clock` and then yields nothing.
  async::Task<std::optional<ProcessExit>> waitFor(Clock& clock, Duration limit);

  // The last tailBytes of each stream, and how many bytes it carried in all.
  std::string tail(ProcessOutput stream) const;
  std::uint64_t bytesRead(ProcessOutput stream) const;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tavirel
