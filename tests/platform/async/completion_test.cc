/*
 * Checks when a coroutine that awaits a Completion goes on. Settling only queues the resumption on
 * the main loop, so the tests drain that loop before they read the counter.
 */
#include "app/platform/async/completion.h"

#include <gtest/gtest.h>

#include "app/platform/async/task.h"

namespace tavirel::async {
namespace {

Task<void> waitFor(Completion completion, int* resumed) {
  co_await completion;
  ++*resumed;
}

void runReady() {
  // FALSE means do not block, so this ends once nothing is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Starts a lazy task by hand, so the test keeps ownership of its frame.
void begin(Task<void>& task) {
  // The no-op coroutine stands in for an awaiting caller.
  task.await_suspend(std::noop_coroutine()).resume();
}

TEST(CompletionTest, WaiterResumesOnTheMainLoopNeverInsideSettle) {
  Completion completion;
  int resumed = 0;
  spawn(waitFor(completion, &resumed));
  completion.succeed();
  EXPECT_EQ(resumed, 0);
  runReady();
  EXPECT_EQ(resumed, 1);
}

TEST(CompletionTest, FailureReachesTheWaiterAndLaterSettlesAreIgnored) {
  Completion completion;
  completion.fail(StateError("gone"));
  completion.succeed();
  EXPECT_THROW(runUntilComplete([](Completion c) -> Task<void> { co_await c; }(completion)),
               StateError);
}

TEST(CompletionTest, AWaiterDestroyedBeforeItsResumptionIsNotResumed) {
  Completion settledLater;
  Completion settledFirst;
  int resumed = 0;
  {
    auto first = waitFor(settledFirst, &resumed);
    auto later = waitFor(settledLater, &resumed);
    begin(first);
    begin(later);
    settledFirst.succeed();  // its resumption is queued, then the frame goes away
  }
  // This waiter's frame went away before any resumption was queued, the other order from
  // settledFirst.
  settledLater.succeed();
  runReady();
  EXPECT_EQ(resumed, 0);
}

}  // namespace
}  // namespace tavirel::async
