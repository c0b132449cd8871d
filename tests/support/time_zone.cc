/*
 * Swaps the process-wide TZ variable for an object's lifetime, with tzset so the C library follows
 * too.
 */
#include "tests/support/time_zone.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ctime>

namespace tavirel::testing {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied at once, since the later g_setenv can invalidate this pointer.
  if (const char* old = g_getenv("TZ")) previous_ = old;
  GTimeZone* known = g_time_zone_new_identifier(zone);
  EXPECT_NE(known, nullptr) << "no zone data for " << zone << " (package tzdata)";
  if (known) g_time_zone_unref(known);
  g_setenv("TZ", zone, TRUE);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    g_setenv("TZ", previous_->c_str(), TRUE);
  } else {
    g_unsetenv("TZ");
  }
  tzset();
}

}  // namespace tavirel::testing
