/*
 * Turns an API request into a status and a JSON answer. answerApi calls route, which offers the
 * request to the account endpoints first and then matches the path itself; small functions read
 * and check the query or body and pass the result to the catalogue, the calendar or the announced
 * release. Checks on a request fail by throwing ApiFailure, which answerApi turns into an error
 * envelope. checkDemoRelease, by contrast, throws std::invalid_argument and takes no part in
 * answering a request.
 */
#include "tools/devcloud/api_routes.h"

#include <glib.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "tools/devcloud/accounts.h"
#include "tools/devcloud/china_calendar.h"

namespace tavirel::devcloud {

using nlohmann::ordered_json;

namespace {

// Larger offsets are lowered to this, while more than kMaxCalendarDays days are refused.
constexpr int kMaxOffset = 1000000;
constexpr int kMaxCalendarDays = 400;

ApiFailure badQuery(const std::string& message) {
  return ApiFailure(400, "invalid_query", message);
}

// Absent and empty both come back as ""; callers that must tell them apart ask query.count first.
std::string valueOf(const ApiRequest& request, const std::string& key) {
  auto value = request.query.find(key);
  return value == request.query.end() ? std::string() : value->second;
}

// A whole decimal number within [low, high]; `fallback` when the parameter is absent.
int integerParameter(const ApiRequest& request, const std::string& key, int fallback, int low,
                     int high) {
  auto value = request.query.find(key);
  if (value == request.query.end()) return fallback;
  const std::string& text = value->second;
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number: "12a" stops before its end and is refused. So is one too
  // large for long long.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < low) {
    throw badQuery(key + " must be a whole number of at least " + std::to_string(low));
  }
  // Above high the value is lowered, not refused: offset=2000000 becomes 1000000. Taking the
  // minimum first keeps the cast to int in range.
  return static_cast<int>(std::min<long long>(number, high));
}

std::optional<double> numberParameter(const ApiRequest& request, const std::string& key,
                                      double limit) {
  auto value = request.query.find(key);
  if (value == request.query.end()) return std::nullopt;
  const std::string& text = value->second;
  char* end = nullptr;
  // Reads "." as the decimal point in every locale. It also accepts "inf" and "nan", which the
  // isfinite test refuses.
  const double number = g_ascii_strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(number) ||
      std::fabs(number) > limit) {
    throw badQuery(key + " must be a number within -" + std::to_string(int(limit)) + " and " +
                   std::to_string(int(limit)));
  }
  return number;
}

std::string countryParameter(const ApiRequest& request) {
  std::string country = valueOf(request, "country");
  const bool valid = country.empty() || (country.size() == 2 && g_ascii_isupper(country[0]) &&
                                         g_ascii_isupper(country[1]));
  if (!valid) throw badQuery("country must be a two-letter upper-case code");
  return country;
}

// Free text must be UTF-8 and of a sane size before it reaches a query.
std::string textParameter(const ApiRequest& request, const std::string& key) {
  std::string text = valueOf(request, key);
  if (text.size() > 200 ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    throw badQuery(key + " must be UTF-8 text of at most 200 bytes");
  }
  return text;
}

ordered_json stations(const Catalogue& catalogue, const ApiRequest& request) {
  StationQuery query;
  query.q = textParameter(request, "q");
  query.country = countryParameter(request);
  query.language = textParameter(request, "language");
  query.tag = textParameter(request, "tag");
  // Set only when given, so the default in StationQuery stands otherwise.
  if (request.query.count("sort")) query.sort = valueOf(request, "sort");
  query.offset = integerParameter(request, "offset", 0, 0, kMaxOffset);
  query.limit = integerParameter(request, "limit", 50, 1, kMaxPageSize);
  return catalogue.search(query);
}

ordered_json local(const Catalogue& catalogue, const ApiRequest& request) {
  LocalQuery query;
  query.latitude = numberParameter(request, "lat", 90);
  query.longitude = numberParameter(request, "lon", 180);
  // A coordinate of 0 still counts as given, because presence is compared, not value.
  if (query.latitude.has_value() != query.longitude.has_value()) {
    throw badQuery("lat and lon go together");
  }
  // The condition tests presence, so radiusKm=0 enters the block and is refused there.
  if (auto radius = numberParameter(request, "radiusKm", kMaxRadiusKm)) {
    if (*radius <= 0) throw badQuery("radiusKm must be above 0");
    query.radiusKm = *radius;
  }
  query.country = countryParameter(request);
  query.offset = integerParameter(request, "offset", 0, 0, kMaxOffset);
  query.limit = integerParameter(request, "limit", 50, 1, kMaxPageSize);
  return catalogue.local(query);
}

ordered_json facets(const Catalogue& catalogue, const ApiRequest& request) {
  const std::string kind = request.query.count("kind") ? valueOf(request, "kind") : "tag";
  const std::string q = textParameter(request, "q");
  const int limit = integerParameter(request, "limit", kMaxPageSize, 1, kMaxPageSize);
  return catalogue.facets(kind, q, limit);
}

ordered_json batch(const Catalogue& catalogue, const ApiRequest& request) {
  // With exceptions off, broken JSON yields a discarded value, which is not an object; it ends as
  // a 400 here instead of a 500 in answerApi.
  const ordered_json body = ordered_json::parse(request.body, nullptr, false);
  const ApiFailure invalid(400, "invalid_body", "The body must be {\"ids\": [station id texts]}");
  if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) throw invalid;
  if (body["ids"].size() > kMaxBatchIds) {
    throw ApiFailure(400, "invalid_body",
                     "At most " + std::to_string(kMaxBatchIds) + " ids per request");
  }
  std::vector<std::string> ids;
  for (const auto& id : body["ids"]) {
    // One wrong entry refuses the whole batch; an empty list passes.
    if (!id.is_string()) throw invalid;
    ids.push_back(id.get<std::string>());
  }
  return catalogue.batch(ids);
}

// {"available": false}, or true with the announced release. The parameters the program sends
// (platform, build, channel) are checked but do not change the answer.
ordered_json latestRelease(const std::optional<DemoRelease>& release, const ApiRequest& request) {
  textParameter(request, "platform");
  textParameter(request, "channel");
  integerParameter(request, "build", 0, 0, INT_MAX);
  ordered_json answer = ordered_json::object();
  answer["available"] = release.has_value();
  if (release) {
    ordered_json offer = ordered_json::object();
    offer["version"] = release->version;
    offer["notes"] = release->notes;
    offer["url"] = release->url;
    answer["release"] = std::move(offer);
  }
  return answer;
}

// The workday calendar of `days` days (365 unless given) from the date key `from`.
ordered_json chinaWorkdays(const ApiRequest& request) {
  const auto from = parseDateKey(valueOf(request, "from"));
  if (!from) throw badQuery("from must be a date as YYYY-MM-DD");
  // With 400 as the upper bound, integerParameter would silently lower 401 to 400; with INT_MAX,
  // 401 arrives unchanged and is refused below.
  const int days = integerParameter(request, "days", 365, 1, INT_MAX);
  if (days > kMaxCalendarDays) {
    throw badQuery("days must be at most " + std::to_string(kMaxCalendarDays));
  }
  return ChinaCalendar::official().range(*from, days);
}

ApiAnswer route(const ApiServices& services, const ApiRequest& request) {
  const Catalogue& catalogue = services.catalogue;
  const std::string& path = request.path;
  // No answer means the path is not an account endpoint and the search goes on; a refused account
  // request leaves by ApiFailure.
  if (auto answer = services.accounts.answer(request)) return {200, std::move(*answer)};
  // Called after a path has matched, so a wrong method on a known path gives 405 and an unknown
  // path gives 404 for any method.
  auto only = [&](const char* method) {
    if (request.method != method) {
      throw ApiFailure(405, "method_not_allowed",
                       request.method + " is not allowed on " + path + "; use " + method);
    }
  };
  if (path == "stations") {
    only("GET");
    return {200, stations(catalogue, request)};
  }
  if (path == "stations/batch") {
    only("POST");
    return {200, batch(catalogue, request)};
  }
  // Takes exactly one segment after "stations/", which is 9 characters long: "stations/ab" asks
  // for "ab", while "stations/a/b" falls through to the 404 at the end. "stations/batch" must be
  // matched earlier, or it would be read as an id.
  if (path.rfind("stations/", 0) == 0 && path.find('/', 9) == std::string::npos) {
    only("GET");
    if (auto station = catalogue.station(path.substr(9))) return {200, *station};
    throw ApiFailure(404, "not_found", "No station with the id " + path.substr(9));
  }
  if (path == "local") {
    only("GET");
    return {200, local(catalogue, request)};
  }
  if (path == "facets") {
    only("GET");
    return {200, facets(catalogue, request)};
  }
  if (path == "catalog/disabled") {
    only("GET");
    return {200, catalogue.disabled()};
  }
  if (path == "calendar/china-workdays") {
    only("GET");
    return {200, chinaWorkdays(request)};
  }
  if (path == "releases/latest") {
    only("GET");
    return {200, latestRelease(services.release, request)};
  }
  throw ApiFailure(404, "not_found", "The demo cloud has no endpoint " + path);
}

}  // namespace

// Builds {"error": {"message": ..., "code": ...}}, the one shape used for refusals and internal
// errors alike.
ordered_json errorEnvelope(const std::string& message, const std::string& code) {
  ordered_json error = ordered_json::object();
  error["message"] = message;
  error["code"] = code;
  return {{"error", std::move(error)}};
}

// Expects the full path with its "/api/v1/" prefix, unlike request.path in route. The match is
// exact, so other spellings get the general limit.
std::size_t maxRequestBodyBytes(const std::string& path) {
  return path == "/api/v1/me/state" ? kMaxStateBodyBytes : kMaxRequestBodyBytes;
}

void checkDemoRelease(const DemoRelease& release) {
  const std::string& version = release.version;
  if (version.empty() || version.size() > 32 ||
      version.find_first_not_of(
          "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") !=
          std::string::npos) {
    throw std::invalid_argument("The release version must be 1 to 32 letters, digits and \".+-\"");
  }
  if (release.notes.size() > 4000 ||
      !g_utf8_validate(release.notes.data(), static_cast<gssize>(release.notes.size()), nullptr)) {
    throw std::invalid_argument("The release notes must be UTF-8 text of at most 4000 bytes");
  }
  GUri* uri = g_uri_parse(release.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  // The scheme and host strings belong to uri, so the result is worked out before the unref. A
  // null uri, from text that does not parse, leaves https false, and so does a missing or empty
  // host.
  const bool https = uri && g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) &&
                     *g_uri_get_host(uri) != '\0';
  if (uri) g_uri_unref(uri);
  if (!https) throw std::invalid_argument("The release address must be https: " + release.url);
}

// ApiFailure is caught first so that a refusal keeps its own status and code; other standard
// exceptions become a 500.
ApiAnswer answerApi(const ApiServices& services, const ApiRequest& request) {
  try {
    return route(services, request);
  } catch (const ApiFailure& failure) {
    return {failure.status(), errorEnvelope(failure.what(), failure.code())};
  } catch (const std::exception& failure) {
    return {500, errorEnvelope(std::string("Internal error: ") + failure.what(), "internal")};
  }
}

}  // namespace tavirel::devcloud
