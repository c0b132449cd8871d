#include "app/platform/async/local_time.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace tavirel {

std::int64_t floorSeconds(WallTime time) {
  const auto micros = time.time_since_epoch().count();
  return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}

GTimeZone* localTimeZone() {
  struct ZoneDeleter {
    void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
  };
  struct Cached {
    std::unique_ptr<GTimeZone, ZoneDeleter> zone;
    std::optional<std::string> tz;
    gint64 until = 0;
  };
  thread_local Cached cached;
  const char* tz = g_getenv("TZ");
  // The age of the cache, not a time the program shows: the zone link changes in real time,
  // so a virtual clock standing still must not keep a stale zone.
  const gint64 now = g_get_monotonic_time();
  if (!cached.zone || now >= cached.until || cached.tz.has_value() != (tz != nullptr) ||
      (tz && *cached.tz != tz)) {
    cached.zone.reset(g_time_zone_new_local());
    cached.tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    cached.until = now + G_USEC_PER_SEC;
  }
  return cached.zone.get();
}

std::string formatLocalTime(WallTime time, const char* pattern) {
  GDateTime* utc = g_date_time_new_from_unix_utc(floorSeconds(time));
  if (!utc) return {};
  GDateTime* local = g_date_time_to_timezone(utc, localTimeZone());
  gchar* text = local ? g_date_time_format(local, pattern) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  if (local) g_date_time_unref(local);
  g_date_time_unref(utc);
  return out;
}

std::string isoLocalTime(WallTime time) {
  const auto micros = time.time_since_epoch().count();
  const auto fraction = micros - floorSeconds(time) * 1000000;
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
  GDateTime* parsed = g_date_time_new_from_iso8601(copy.c_str(), localTimeZone());
  if (!parsed) return std::nullopt;
  const WallTime out{
      Duration(g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed))};
  g_date_time_unref(parsed);
  return out;
}

}  // namespace tavirel
