/*
 * Checks that lazy tasks pass values and typed exceptions through co_await, to runUntilComplete
 * and to the handler given to spawn, and that a GIO async/finish pair can be awaited.
 */
#include "app/platform/async/task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/platform/base/errors.h"

namespace tavirel::async {
namespace {

Task<int> answer() {
  co_return 42;
}

Task<int> failing() {
  // Suspends first, so the exception is thrown after a resumption from the main loop and not
  // during the first run.
  co_await glibTimeout(1);
  throw StateError("nope");
}

Task<std::string> chain() {
  int a = co_await answer();
  try {
    co_await failing();
  } catch (const StateError& e) {
    co_return std::to_string(a) + " " + e.what();
  }
  co_return "unreachable";
}

TEST(TaskTest, ValuesAndTypedExceptionsCrossCoAwait) {
  EXPECT_EQ(runUntilComplete(chain()), "42 Bad state: nope");
  EXPECT_THROW(runUntilComplete(failing()), StateError);
}

TEST(TaskTest, TaskIsLazyUntilAwaited) {
  bool started = false;
  auto make = [&]() -> Task<void> {
    started = true;
    co_return;
  };
  // The coroutine reaches started through the closure, so make has to outlive the task.
  auto task = make();
  EXPECT_FALSE(started);
  runUntilComplete(std::move(task));
  EXPECT_TRUE(started);
}

TEST(TaskTest, SpawnHandsEscapedFailuresToTheHandler) {
  std::string seen;
  auto discard = []() -> Task<void> { co_await failing(); };
  spawn(discard(), [&](std::exception_ptr e) { seen = describe(e); });
  while (seen.empty()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen, "Bad state: nope");
}

TEST(TaskTest, GioPairsAreAwaited) {
  auto readBack = []() -> Task<std::string> {
    GFile* file = g_file_new_for_path("/proc/self/comm");
    // The awaiter supplies the callback and its data; the result it yields goes to the matching
    // finish call, and file is kept until then.
    AsyncResult r = co_await gio([&](GAsyncReadyCallback cb, gpointer data) {
      g_file_load_contents_async(file, nullptr, cb, data);
    });
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool ok = g_file_load_contents_finish(file, r, &contents, &length, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      std::string message = error->message;
      g_error_free(error);
      throw FileSystemError(message);
    }
    // Copied by length before the GLib buffer is freed.
    std::string text(contents, length);
    g_free(contents);
    co_return text;
  };
  EXPECT_FALSE(runUntilComplete(readBack()).empty());
}

}  // namespace
}  // namespace tavirel::async
