/*
 * Runs real children, mostly small sh scripts, and checks what ChildProcess reports about their
 * output, their end and failed starts. Output reaches onLine while the main loop runs, which is
 * what runUntilComplete and runMainLoopUntil do, so a test sees lines only while it waits. Tests
 * that send a signal or drop the handle first wait for the script to print "ready". After the end,
 * the exit, the tails and the byte counts can still be read from the handle.
 */
#include "app/platform/system/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include "app/platform/base/errors.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

using async::runUntilComplete;
using Line = std::pair<ProcessOutput, std::string>;

ProcessOptions command(std::vector<std::string> arguments) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  return options;
}

ProcessOptions shell(const std::string& script) {
  return command({"sh", "-c", script});
}

// Starts `script` and waits until it prints "ready" (so its signal traps are in place).
std::unique_ptr<ChildProcess> startReady(const std::string& script, std::vector<Line>& lines) {
  auto options = shell(script);
  // The callback keeps a reference to lines, so the caller's vector must outlive the child's
  // output.
  options.onLine = [&lines](ProcessOutput stream, std::string_view line) {
    lines.emplace_back(stream, std::string(line));
  };
  auto child = ChildProcess::start(std::move(options));
  // "ready" has to be the latest line when this looks, so a script must print nothing after it
  // until it is signalled.
  const bool ready =
      testing::runMainLoopUntil([&] { return !lines.empty() && lines.back().second == "ready"; });
  // An ASSERT cannot be used in a function that returns a value, so the caller gets the child even
  // after a failure.
  EXPECT_TRUE(ready) << "the script never got ready";
  return child;
}

TEST(ProcessRunnerTest, ReportsHowTheChildEnded) {
  // A child ends by exit status or by signal, and the other field stays empty. The code joins both
  // in one number: exit 3 gives 3, SIGTERM (15) gives -15.
  struct Case {
    std::string script;
    std::optional<int> exitStatus;
    std::optional<int> signal;
    int code;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, std::nullopt, 0},
      {"exit 3", 3, std::nullopt, 3},
      {"kill -TERM $$", std::nullopt, SIGTERM, -SIGTERM},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::start(shell(c.script));
    const ProcessExit end = runUntilComplete(child->wait());
    EXPECT_EQ(end.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(end.signal, c.signal) << c.script;
    EXPECT_EQ(end.code(), c.code) << c.script;
    EXPECT_EQ(end.succeeded(), c.code == 0) << c.script;
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exit()->code(), c.code);
  }
}

TEST(ProcessRunnerTest, OutputArrivesAsLinesAndTailsBeforeTheEndIsReported) {
  std::vector<Line> lines;
  // "oops" and "last" have no newline, yet must arrive as lines before wait completes.
  auto options = shell("printf 'one\\ntwo\\n'; printf 'oops' >&2; printf 'last'; exit 2");
  options.onLine = [&](ProcessOutput stream, std::string_view line) {
    lines.emplace_back(stream, std::string(line));
  };
  auto child = ChildProcess::start(std::move(options));
  EXPECT_EQ(runUntilComplete(child->wait()).code(), 2);

  const std::vector<Line> expected = {{ProcessOutput::standardOutput, "one"},
                                      {ProcessOutput::standardOutput, "two"},
                                      {ProcessOutput::standardError, "oops"},
                                      {ProcessOutput::standardOutput, "last"}};
  // The streams are separate pipes, so the order between them is not fixed. The stable sort groups
  // lines by stream and keeps the order within one, so "one", "two", "last" must still follow each
  // other.
  auto sorted = [](std::vector<Line> v) {
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return v;
  };
  EXPECT_EQ(sorted(lines), sorted(expected));
  EXPECT_EQ(child->tail(ProcessOutput::standardOutput), "one\ntwo\nlast");
  EXPECT_EQ(child->tail(ProcessOutput::standardError), "oops");
}

TEST(ProcessRunnerTest, BigOutputOnBothStreamsNeverBlocksTheChild) {
  // Far more than a pipe holds, on both streams at once.
  std::size_t outLines = 0, errLines = 0;
  // The stderr half runs in the background while stdout is filled, and wait lets it finish before
  // the last part. That part is 100,000 zero bytes turned into x: one line without a newline.
  auto options = shell(
      "(yes err | head -n 300000 >&2) & yes out | head -n 300000; wait; "
      "head -c 100000 /dev/zero | tr '\\0' x");
  // The tail is far shorter than the run of x, so it must hold nothing else.
  options.tailBytes = 1000;
  options.maxLineBytes = 40000;
  std::size_t longPieces = 0;
  options.onLine = [&](ProcessOutput stream, std::string_view line) {
    if (line == "out") ++outLines;
    if (line == "err") ++errLines;
    if (stream == ProcessOutput::standardOutput && line.front() == 'x') {
      EXPECT_LE(line.size(), 40000u);
      ++longPieces;
    }
  };
  auto child = ChildProcess::start(std::move(options));
  EXPECT_EQ(runUntilComplete(child->wait()).code(), 0);
  EXPECT_EQ(outLines, 300000u);
  EXPECT_EQ(errLines, 300000u);
  EXPECT_EQ(longPieces, 3u);  // 40000 + 40000 + 20000
  // "out" and its newline are 4 bytes, so stdout carries 1,200,000 + 100,000 = 1,300,000 bytes.
  // The count covers all that was read, not just what the tail keeps.
  EXPECT_EQ(child->bytesRead(ProcessOutput::standardOutput), 300000u * 4 + 100000);
  EXPECT_EQ(child->bytesRead(ProcessOutput::standardError), 300000u * 4);
  EXPECT_EQ(child->tail(ProcessOutput::standardOutput), std::string(1000, 'x'));
  EXPECT_EQ(child->tail(ProcessOutput::standardError).size(), 1000u);
}

TEST(ProcessRunnerTest, RunsInTheGivenWorkingDirectory) {
  testing::TempDir dir;
  std::vector<Line> lines;
  // With -P the shell prints the path free of symbolic links, and canonical does the same below,
  // so a linked temporary directory still matches.
  auto options = shell("pwd -P");
  options.workingDirectory = dir.path();
  options.onLine = [&](ProcessOutput, std::string_view line) {
    lines.emplace_back(ProcessOutput::standardOutput, std::string(line));
  };
  auto child = ChildProcess::start(std::move(options));
  runUntilComplete(child->wait());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, std::filesystem::canonical(dir.path()).string());
}

TEST(ProcessRunnerTest, InterruptLetsAChildWithATrapFinishItsWork) {
  std::vector<Line> lines;
  // The shell runs its trap once the current sleep returns, so the short sleep keeps the reaction
  // quick.
  auto child = startReady(
      "trap 'echo finishing; exit 7' INT; echo ready; while :; do sleep 0.05; done", lines);
  EXPECT_TRUE(child->interrupt());
  GLibClock clock;
  // The 20 seconds are an upper limit; the wait ends as soon as the child does.
  const auto end = runUntilComplete(child->waitFor(clock, std::chrono::seconds(20)));
  ASSERT_TRUE(end.has_value());
  // An exit status, not a signal, shows that the trap ran to its end.
  EXPECT_EQ(end->exitStatus, 7);
  EXPECT_EQ(lines.back().second, "finishing");
}

TEST(ProcessRunnerTest, AChildThatIgnoresInterruptIsKilled) {
  std::vector<Line> lines;
  auto child = startReady("trap '' INT; echo ready; while :; do sleep 0.05; done", lines);
  EXPECT_TRUE(child->interrupt());
  GLibClock clock;
  // Running out of time gives no value and leaves the child alive; ending it is up to the caller.
  EXPECT_EQ(runUntilComplete(child->waitFor(clock, std::chrono::milliseconds(300))), std::nullopt);
  EXPECT_TRUE(child->running());

  EXPECT_TRUE(child->kill());
  const ProcessExit end = runUntilComplete(child->wait());
  // SIGKILL cannot be trapped or ignored, so this works where the interrupt did not.
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.code(), -SIGKILL);

  // Once it has ended nothing more is sent, and waiting returns at once.
  EXPECT_FALSE(child->interrupt());
  EXPECT_FALSE(child->kill());
  // With an hour allowed, the test would visibly hang if this waited for the clock.
  const auto again = runUntilComplete(child->waitFor(clock, std::chrono::hours(1)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->signal, SIGKILL);
}

TEST(ProcessRunnerTest, EveryWaiterLearnsTheEnd) {
  std::vector<Line> lines;
  auto child = startReady("echo ready; read never", lines);
  std::vector<int> codes;
  // The coroutines reach child and codes through the lambda's captures even after the call has
  // returned, so the lambda is kept in a local variable that outlives them.
  auto waitOne = [&]() -> async::Task<void> { codes.push_back((co_await child->wait()).code()); };
  async::spawn(waitOne());
  async::spawn(waitOne());
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return codes.size() == 2; }));
  EXPECT_EQ(codes, (std::vector<int>{-SIGKILL, -SIGKILL}));
}

TEST(ProcessRunnerTest, DroppingTheHandleKillsARunningChild) {
  std::vector<Line> lines;
  auto child = startReady("echo $$; echo ready; while :; do sleep 0.05; done", lines);
  // The script prints its process id before "ready", so the id is the first line.
  const pid_t pid = std::stoi(lines.front().second);
  // The poll below sends signal 0, which delivers nothing and just asks whether the process
  // exists. A dead child that has not been reaped still exists, so the poll succeeds only after
  // reaping.
  child.reset();
  // Reaped by the main loop once it has died.
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return ::kill(pid, 0) != 0; }));
}

TEST(ProcessRunnerTest, StartFailuresAreTyped) {
  EXPECT_THROW(ChildProcess::start({}), ArgumentError);
  try {
    // A missing program must fail in start itself, with its path, not later as an exit code.
    ChildProcess::start(command({"/nonexistent/tavirel-no-such-program"}));
    FAIL() << "started a missing program";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), "/nonexistent/tavirel-no-such-program");
  }
  // The command is a valid one, so the directory alone can make the start fail.
  ProcessOptions badDirectory = shell("true");
  badDirectory.workingDirectory = "/nonexistent/tavirel-no-such-directory";
  EXPECT_THROW(ChildProcess::start(badDirectory), FileSystemError);
}

}  // namespace
}  // namespace tavirel
