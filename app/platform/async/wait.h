// Waiting for background work with an upper bound.
#pragma once

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"

namespace tavirel::async {

// Starts `work` and resumes the caller when it has ended or after `limit`, whichever comes
// first; true when it ended in time. Work that outlasts the limit runs on to its end and
// still takes effect. Its failures are ignored: callers use this where a failure is as good
// as no answer.
Task<bool> waitAtMost(Clock& clock, Duration limit, Task<void> work);

}  // namespace tavirel::async

namespace tavirel::async {

// Awaits `work` for at most `limit`: its result, or TimeoutError(message) when the limit runs
// out first. Work that outlasts the limit runs on to its end in the background and its result
// is dropped, so the caller must make sure it ends (stopping what it waits for).
template <typename T>
Task<T> withTimeout(Clock& clock, Duration limit, Task<T> work, std::string message);

}  // namespace tavirel::async

#include "app/platform/async/wait_impl.h"
