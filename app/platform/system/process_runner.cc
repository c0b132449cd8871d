/*
 * Runs a child through GSubprocess, collects its two output pipes from the main loop and lets
 * coroutines wait for its end. The pipe watches send each chunk through read() and take(), which
 * keep a bounded tail and cut the text into lines. onExited() drains the pipes, records the exit
 * and then resumes the waiters. All of it works on one shared State, which outlives a dropped
 * handle until the child is reaped. Nothing is locked, so the calls belong on the main loop's
 * thread.
 */
#include "app/platform/system/process_runner.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>

#include "app/platform/base/errors.h"

namespace tavirel {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
// Reads per wake-up, so a child that writes without pause cannot starve the main loop.
constexpr int kReadsPerDispatch = 4;
// What is read at the child's end at most; only a grandchild that keeps writing reaches it.
constexpr std::size_t kFinalDrainLimit = 4 * 1024 * 1024;
}  // namespace

std::string ProcessExit::describe() const {
  if (exitStatus) return "exit status " + std::to_string(*exitStatus);
  if (signal)
    return std::string("signal ") + std::to_string(*signal) + " (" + strsignal(*signal) + ")";
  return "unknown end";
}

// Shared by the handle, the exit watch and the pipe watches, so that a handle dropped while
// the child runs still lets it be reaped and its waiters resumed.
struct ChildProcess::State : std::enable_shared_from_this<ChildProcess::State> {
  class Waiter;

  // What is kept for one pipe. `source` is the watch's id, 0 when there is none; `line` holds an
  // unfinished line between reads; `bytes` also counts what `tail` has already dropped.
  struct Drain {
    State* owner = nullptr;
    ProcessOutput stream = ProcessOutput::standardOutput;
    int fd = -1;
    guint source = 0;
    bool eof = false;
    std::string tail;
    std::string line;
    std::uint64_t bytes = 0;
  };

  ProcessOptions options;
  GSubprocess* process = nullptr;
  std::array<Drain, 2> drains;
  std::optional<ProcessExit> exit;
  // Not owned: each Waiter takes itself off the list in its destructor.
  std::list<Waiter*> waiters;

  // The watches hold raw pointers to the drains in this object, so they must go first.
  ~State() {
    for (auto& drain : drains) stopWatching(drain);
    if (process) g_object_unref(process);
  }

  // The enumerator's value is the index, so the two streams must be numbered 0 and 1.
  Drain& drainOf(ProcessOutput stream) { return drains[static_cast<std::size_t>(stream)]; }

  void stopWatching(Drain& drain) {
    if (drain.source) g_source_remove(drain.source);
    drain.source = 0;
  }

  void watch(Drain& drain, GInputStream* pipe, ProcessOutput stream) {
    drain.owner = this;
    drain.stream = stream;
    drain.fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(pipe));
    // Without this, read() would block the main loop on an empty pipe instead of returning.
    g_unix_set_fd_nonblocking(drain.fd, TRUE, nullptr);
    drain.source = g_unix_fd_add(drain.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 &State::onReadable, &drain);
  }

  static gboolean onReadable(gint, GIOCondition, gpointer data) {
    auto* drain = static_cast<Drain*>(data);
    // A line callback may drop the last handle; the state must outlive this call.
    auto keep = drain->owner->shared_from_this();
    // At most about 256 KiB per wake-up; if more is waiting, the watch fires again.
    const bool more = keep->read(*drain, kReadsPerDispatch * kChunk);
    if (more) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep stopWatching()
    // from removing it a second time.
    drain->source = 0;
    return G_SOURCE_REMOVE;
  }

  // Reads what is available now, up to `limit` bytes. False once the pipe is finished.
  bool read(Drain& drain, std::size_t limit) {
    std::array<char, kChunk> buffer;
    std::size_t total = 0;
    // The limit is checked before each read, so the total can exceed it by less than one chunk.
    while (!drain.eof && total < limit) {
      const ssize_t n = ::read(drain.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // Zero is the end of the pipe; any other error is treated as its end too.
      if (n <= 0) {
        finish(drain);
        return false;
      }
      total += static_cast<std::size_t>(n);
      take(drain, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return !drain.eof;
  }

  void take(Drain& drain, std::string_view data) {
    drain.bytes += data.size();
    const std::size_t keep = options.tailBytes;
    // A chunk at least as long as the tail replaces it outright. Otherwise the front is trimmed:
    // with a limit of 4, "abcd" followed by "ef" leaves "cdef".
    if (data.size() >= keep) {
      drain.tail.assign(data.substr(data.size() - keep));
    } else {
      drain.tail.append(data);
      if (drain.tail.size() > keep) drain.tail.erase(0, drain.tail.size() - keep);
    }
    if (!options.onLine) return;
    while (!data.empty()) {
      const auto feed = data.find('\n');
      const auto piece = data.substr(0, feed);
      // At least 1, since a line that reaches the limit is emitted at once and start() rejects a
      // limit of 0; so every round makes progress. With a limit of 4, "abcdef\n" arrives as "abcd"
      // and "ef".
      const std::size_t room = options.maxLineBytes - drain.line.size();
      if (piece.size() >= room) {
        drain.line.append(piece.substr(0, room));
        emitLine(drain);
        data.remove_prefix(room);
        continue;
      }
      drain.line.append(piece);
      if (feed == std::string_view::npos) return;
      emitLine(drain);
      data.remove_prefix(feed + 1);
    }
  }

  void emitLine(Drain& drain) {
    std::string line = std::move(drain.line);
    // A moved-from string has unspecified content, so it is emptied before the next line collects
    // in it.
    drain.line.clear();
    options.onLine(drain.stream, line);
  }

  void finish(Drain& drain) {
    drain.eof = true;
    // Delivers a last line that had no line feed.
    if (options.onLine && !drain.line.empty()) emitLine(drain);
  }

  static void onExited(GObject*, GAsyncResult* result, gpointer data) {
    // Takes over the heap-allocated pointer made in start(); from here `self` keeps the state
    // alive through the callbacks below.
    std::shared_ptr<State> self(std::move(*static_cast<std::shared_ptr<State>*>(data)));
    delete static_cast<std::shared_ptr<State>*>(data);
    g_subprocess_wait_finish(self->process, result, nullptr);
    // Everything the child wrote is in the pipes now; read it before reporting the end.
    for (auto& drain : self->drains) {
      // A pipe that something else still holds open keeps its watch and goes on being read.
      if (drain.source && !self->read(drain, kFinalDrainLimit)) self->stopWatching(drain);
    }
    ProcessExit end;
    if (g_subprocess_get_if_exited(self->process)) {
      end.exitStatus = g_subprocess_get_exit_status(self->process);
    } else if (g_subprocess_get_if_signaled(self->process)) {
      end.signal = g_subprocess_get_term_sig(self->process);
    }
    // Must be set before the waiters resume, as they read their result from it.
    self->exit = end;
    self->resumeWaiters();
  }

  void resumeWaiters();

  // False once the exit has been recorded; true says only that the signal was passed on, not that
  // the child has ended.
  bool sendSignal(int signal) {
    if (exit) return false;
    g_subprocess_send_signal(process, signal);
    return true;
  }
};

// One co_await on the child's end, optionally bounded by a timer.
class ChildProcess::State::Waiter {
 public:
  Waiter(std::shared_ptr<State> state, Clock* clock, Duration limit)
      : state_(std::move(state)), clock_(clock), limit_(limit) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() { unregister(); }

  bool await_ready() const noexcept { return state_->exit.has_value(); }
  // Either the timer or the exit resumes the coroutine, not both: the timer takes the waiter off
  // the list, and the exit cancels the timer. Without a clock there is no limit.
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    state_->waiters.push_back(this);
    registered_ = true;
    if (clock_) {
      timer_ = clock_->oneShot(limit_, [this] {
        unregister();
        handle_.resume();
      });
    }
  }
  std::optional<ProcessExit> await_resume() {
    timer_.cancel();
    // Empty when the limit came first.
    return state_->exit;
  }

  void resumeOnExit() {
    // resumeWaiters() has already removed the entry, so only the flag is reset. Resuming comes
    // last because it may destroy this object.
    registered_ = false;
    timer_.cancel();
    handle_.resume();
  }

 private:
  void unregister() {
    if (registered_) state_->waiters.remove(this);
    registered_ = false;
  }

  std::shared_ptr<State> state_;
  Clock* clock_;
  Duration limit_;
  Timer timer_;
  std::coroutine_handle<> handle_;
  bool registered_ = false;
};

void ChildProcess::State::resumeWaiters() {
  // A resumed waiter may end others (they then leave the list themselves).
  while (!waiters.empty()) {
    Waiter* next = waiters.front();
    // Removed before resuming, since the waiter may no longer exist afterwards.
    waiters.pop_front();
    next->resumeOnExit();
  }
}

std::unique_ptr<ChildProcess> ChildProcess::start(ProcessOptions options) {
  if (options.arguments.empty()) throw ArgumentError("A program to run is required");
  if (options.maxLineBytes == 0) throw ArgumentError("maxLineBytes must be positive");

  // These pointers reach into `options.arguments`, so `options` may be moved only after the spawn.
  std::vector<const gchar*> argv;
  for (const auto& argument : options.arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (options.workingDirectory) {
    g_subprocess_launcher_set_cwd(launcher, options.workingDirectory->c_str());
  }
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    std::string message = std::string("Could not start the program: ") + error->message;
    g_error_free(error);
    throw FileSystemError(message, options.arguments.front());
  }

  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->process = process;
  state->watch(state->drainOf(ProcessOutput::standardOutput), g_subprocess_get_stdout_pipe(process),
               ProcessOutput::standardOutput);
  state->watch(state->drainOf(ProcessOutput::standardError), g_subprocess_get_stderr_pipe(process),
               ProcessOutput::standardError);
  // The pending wait owns this extra pointer, which keeps the state until onExited() frees it,
  // even if the handle is dropped earlier.
  g_subprocess_wait_async(process, nullptr, &State::onExited, new std::shared_ptr<State>(state));
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Does not wait for the child to die; the pending exit callback reaps it later. After a recorded
// exit no signal is sent.
ChildProcess::~ChildProcess() {
  state_->sendSignal(SIGKILL);
}

bool ChildProcess::running() const {
  return !state_->exit;
}

std::optional<ProcessExit> ChildProcess::exit() const {
  return state_->exit;
}

bool ChildProcess::interrupt() {
  return state_->sendSignal(SIGINT);
}

bool ChildProcess::kill() {
  return state_->sendSignal(SIGKILL);
}

async::Task<ProcessExit> ChildProcess::wait() {
  // The local copy means that nothing after the suspension needs `this`, so the handle may be
  // dropped during the wait.
  auto state = state_;
  // The dereference holds because, without a clock, only a recorded exit lets this wait finish.
  co_return *co_await State::Waiter(state, nullptr, Duration::zero());
}

// Running into the limit gives an empty result and leaves the child running.
async::Task<std::optional<ProcessExit>> ChildProcess::waitFor(Clock& clock, Duration limit) {
  auto state = state_;
  co_return co_await State::Waiter(state, &clock, limit);
}

std::string ChildProcess::tail(ProcessOutput stream) const {
  return state_->drainOf(stream).tail;
}

std::uint64_t ChildProcess::bytesRead(ProcessOutput stream) const {
  return state_->drainOf(stream).bytes;
}

}  // namespace tavirel
