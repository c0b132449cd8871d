// Local calendar time as the program writes it in its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/platform/async/clock.h"

namespace tavirel {

// Local time as "2025-03-01T07:30:05.123", with microseconds when they are not zero
// ("2025-03-01T07:30:05.123456").
std::string isoLocalTime(WallTime time);

// Reads an ISO-8601 date-time ("2025-03-01T07:30:05.123456", "…Z", "…+08:00"); a text without
// a zone is local time. None when it does not parse.
std::optional<WallTime> parseIsoDateTime(std::string_view text);

// `time` formatted in local time with a g_date_time_format pattern.
std::string formatLocalTime(WallTime time, const char* pattern);

}  // namespace tavirel
