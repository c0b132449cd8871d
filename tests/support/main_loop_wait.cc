#include "tests/support/main_loop_wait.h"

#include <glib.h>

namespace tavirel::testing {

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  const guint guard = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Wakes the loop now and then, so conditions that no source announces are seen too.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(guard);
  return done();
}

}  // namespace tavirel::testing
