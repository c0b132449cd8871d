// Local calendar time as the program writes it in its files.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/async/clock.h"

namespace tavirel {

// Whole seconds since 1970, rounded down also before 1970, so the fraction is never negative.
std::int64_t floorSeconds(WallTime time);

// The local time zone. GLib checks the system's zone link on every request for it (three
// file-system calls when TZ is unset), so each thread keeps the zone for a second of the
// system's monotonic time and asks again at once when TZ changes. The zone is the calling
// thread's: it stays valid until that thread's next call.
GTimeZone* localTimeZone();

// Local time as "2025-03-01T07:30:05.123", with microseconds when they are not zero
// ("2025-03-01T07:30:05.123456").
std::string isoLocalTime(WallTime time);

// Reads an ISO-8601 date-time ("2025-03-01T07:30:05.123456", "…Z", "…+08:00"); a text without
// a zone is local time. None when it does not parse.
std::optional<WallTime> parseIsoDateTime(std::string_view text);

// `time` formatted in local time with a g_date_time_format pattern.
std::string formatLocalTime(WallTime time, const char* pattern);

}  // namespace tavirel
