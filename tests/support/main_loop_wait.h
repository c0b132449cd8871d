// Runs the default main context until a condition holds, for tests that wait on events.
#pragma once

#include <chrono>
#include <functional>

namespace tavirel::testing {

// Iterates the main loop until `done()` is true; false when `limit` passed first. The limit
// is a generous guard against a hang, never a timing expectation.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tavirel::testing
