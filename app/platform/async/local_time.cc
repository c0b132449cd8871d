#include "app/platform/async/local_time.h"

#include <glib.h>

#include <cstdio>

namespace tavirel {

namespace {
// Whole seconds, rounded down also before 1970, so the fraction is never negative.
std::int64_t floorSeconds(std::int64_t micros) {
  return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}
}  // namespace

std::string formatLocalTime(WallTime time, const char* pattern) {
  GDateTime* utc = g_date_time_new_from_unix_utc(floorSeconds(time.time_since_epoch().count()));
  if (!utc) return {};
  GDateTime* local = g_date_time_to_local(utc);
  gchar* text = local ? g_date_time_format(local, pattern) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  if (local) g_date_time_unref(local);
  g_date_time_unref(utc);
  return out;
}

std::string isoLocalTime(WallTime time) {
  const auto micros = time.time_since_epoch().count();
  const auto fraction = micros - floorSeconds(micros) * 1000000;
  char digits[24];  // room for any long long, though the fraction has six digits at most
  if (fraction % 1000 == 0) {
    std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(fraction / 1000));
  } else {
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction));
  }
  return formatLocalTime(time, "%Y-%m-%dT%H:%M:%S") + digits;
}

std::optional<WallTime> parseIsoDateTime(std::string_view text) {
  const std::string copy(text);
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* parsed = g_date_time_new_from_iso8601(copy.c_str(), local);
  g_time_zone_unref(local);
  if (!parsed) return std::nullopt;
  const WallTime out{
      Duration(g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed))};
  g_date_time_unref(parsed);
  return out;
}

}  // namespace tavirel
