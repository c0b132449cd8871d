/*
 * Turns one call into one HTTP exchange: the arguments are checked, the URL and headers built, the
 * request sent, the answer read, decoded and then judged by its status. A single timer slot holds
 * the limit of the current phase (sending, waiting for the head, reading the body). Decoding comes
 * before the status test, so an error page in HTML with status 502 ends as FormatError, not as
 * ApiException.
 */
#include "app/cloud/api.h"

#include <glib.h>

#include <memory>

#include "app/cloud/client_identity.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

// The match is exact, so "get" in lower case is refused like an unknown method.
HttpMethod parseMethod(const std::string& method) {
  if (method == "GET") return HttpMethod::kGet;
  if (method == "POST") return HttpMethod::kPost;
  if (method == "PUT") return HttpMethod::kPut;
  if (method == "PATCH") return HttpMethod::kPatch;
  if (method == "DELETE") return HttpMethod::kDelete;
  throw ArgumentError("Unsupported cloud request method \"" + method + "\"");
}

// With no extra characters allowed, GLib leaves only letters, digits and "-._~" as they are: "a
// b&c" becomes "a%20b%26c". The length is passed explicitly, so a zero byte inside the text is
// encoded and does not end it.
std::string percentEncoded(const std::string& text) {
  char* escaped =
      g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// A server's error detail as text: strings without their quotes, anything else as JSON.
std::string detailText(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Looks up one member of the "error" object. A body of another shape, a missing key or a null
// gives none, so the caller can choose a default; {"error": {"code": 42}} gives "42" for "code".
std::optional<std::string> errorDetail(const ordered_json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto value = error->find(key);
  if (value == error->end() || value->is_null()) return std::nullopt;
  return detailText(*value);
}

}  // namespace

ordered_json decodeCloudAnswer(const Bytes& bytes, int httpStatus,
                               const std::optional<std::string>& mimeType) {
  static const char kEmpty[] = "";
  // The data pointer of an empty body may be null. The substitute lets an empty body pass through
  // the same checks and fail below as "empty".
  const char* text = bytes.empty() ? kEmpty : reinterpret_cast<const char*>(bytes.data());
  const std::string status = std::to_string(httpStatus);
  if (!g_utf8_validate_len(text, bytes.size(), nullptr)) {
    throw FormatError("Cloud answer (HTTP " + status + ") is not valid UTF-8");
  }
  const std::string_view body(text, bytes.size());
  // Depth is bounded on the raw text, before any value is built, because later work on the value,
  // such as dump(), recurses once per level.
  if (nestsDeeperThan(body, kMaxJsonDepth)) {
    throw FormatError("Cloud answer (HTTP " + status + ") nests deeper than " +
                      std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions switched off, a syntax error yields a discarded value, which the next test
  // turns into a FormatError carrying the status and media type.
  ordered_json json = ordered_json::parse(body, nullptr, false);
  if (json.is_discarded()) {
    std::string kind = bytes.empty() ? "empty" : mimeType.value_or("untyped");
    throw FormatError("Cloud answer (HTTP " + status + ", " + kind + ") is not JSON");
  }
  if (!json.is_object()) {
    throw TypeError("Cloud answer (HTTP " + status + ") is JSON but not an object");
  }
  return json;
}

namespace {

// The running time limit of one call. Timers and the exchange hold it weakly, so an exchange
// that outlives its call keeps nothing alive.
struct CallLimit {
  explicit CallLimit(HttpRequest r) : request(std::move(r)) {}
  HttpRequest request;
  Timer timer;
};

void startLimit(Clock& clock, const std::shared_ptr<CallLimit>& limit, Duration after,
                std::string message) {
  std::weak_ptr<CallLimit> weak = limit;
  limit->timer = clock.oneShot(after, [weak, message = std::move(message)] {
    // The lock fails once the call has ended and its frame has released the limit; a late timer
    // then does nothing.
    if (auto held = weak.lock()) held->request.abort(TimeoutError(message));
  });
}

}  // namespace

ApiException apiExceptionFor(int status, const ordered_json& body) {
  return ApiException(status,
                      errorDetail(body, "message").value_or("HTTP " + std::to_string(status)),
                      errorDetail(body, "code").value_or(""));
}

RadioApi::RadioApi(Clock& clock) : RadioApi(clock, configuredApiBase()) {}

// The clock is kept by reference and must outlive this object. The origin is parsed before the
// client is built, so a bad setting fails first.
RadioApi::RadioApi(Clock& clock, const std::string& apiBase)
    : clock_(clock),
      origin_(parseApiBase(apiBase)),
      client_(clock, HttpClientOptions{.connectionTimeout = kConnectTimeout, .proxy = {}}) {}

std::map<std::string, std::string> RadioApi::loginClientMetadata() {
  return {{"clientOs", client_identity::kOs}, {"clientVersion", client_identity::kVersion}};
}

void RadioApi::close() {
  client_.close(true);
}

// Path "stations" with the query q = "jazz rock" gives "/api/v1/stations?q=jazz%20rock" behind the
// origin. An empty query list is treated like none and adds no "?".
std::string RadioApi::targetUrl(const std::string& path, const std::optional<Query>& query) const {
  // The query travels separately and the prefix is fixed; a path that could reach outside
  // it or carry its own query is a caller's mistake, not a request to send.
  if (path.starts_with('/') || path.find_first_of("?#") != std::string::npos) {
    throw ArgumentError("Cloud path \"" + path + "\" must be relative, without query");
  }
  std::string queryText;
  if (query) {
    for (const auto& [key, value] : *query) {
      if (!queryText.empty()) queryText += '&';
      queryText += percentEncoded(key) + "=" + percentEncoded(value);
    }
  }
  // The join below takes its parts as already encoded. Without that flag the "%20" made above
  // would be escaped again, to "%2520".
  const std::string fullPath = "/api/v1/" + path;
  // g_uri_join brackets IPv6 hosts.
  char* url = g_uri_join(G_URI_FLAGS_ENCODED, origin_.scheme.c_str(), nullptr, origin_.host.c_str(),
                         origin_.port, fullPath.c_str(),
                         queryText.empty() ? nullptr : queryText.c_str(), nullptr);
  std::string out(url);
  g_free(url);
  return out;
}

// The arguments are taken by value because they live in the coroutine's frame, where they stay
// valid across the awaits.
async::Task<ordered_json> RadioApi::call(std::string method, std::string path,
                                         std::optional<ordered_json> body,
                                         std::optional<Query> query) {
  // Past the send only the clock is touched, which outlives this object.
  Clock& clock = clock_;
  // Method, URL and body are all checked before the request is opened, so a caller's mistake costs
  // no connection.
  const HttpMethod httpMethod = parseMethod(method);
  const std::string url = targetUrl(path, query);
  std::string payload;
  if (body) {
    if (!body->is_object()) throw ArgumentError("Cloud request body must be a JSON object");
    try {
      payload = body->dump();
    } catch (const ordered_json::type_error&) {
      throw ArgumentError("Cloud request body holds text that is not valid UTF-8");
    }
  }

  HttpRequest request = client_.open(httpMethod, url);
  // A redirect comes back as an ordinary answer and ends in the error branch below, and the
  // Authorization header is not carried along to another address.
  request.setFollowRedirects(false);
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  request.setHeader("X-Client-OS", client_identity::kOs);
  request.setHeader("X-Client-Version", client_identity::kVersion);
  if (token_) request.setHeader("Authorization", "Bearer " + *token_);
  if (body) request.setBody(std::string_view(payload));

  auto limit = std::make_shared<CallLimit>(request);
  startLimit(clock, limit, kOpenTimeout, "Cloud request not sent within 15 s");
  // The limit holds the request and the request holds this callback; a strong pointer here could
  // form a cycle that keeps both alive.
  std::weak_ptr<CallLimit> weak = limit;
  request.onRequestWritten([clock = &clock, weak] {
    if (auto held = weak.lock()) {
      startLimit(*clock, held, kHeadTimeout, "No answer from the cloud within 20 s");
    }
  });

  HttpResponse response = co_await request.send();
  // The head has arrived, so the body gets a fresh limit. The phases follow one another: a slow
  // call may wait 15 + 20 + 20 = 55 s in all before the last limit ends it.
  startLimit(clock, limit, kBodyTimeout, "Cloud answer not read within 20 s");
  const Bytes bytes = co_await response.readAll(kMaxBodyBytes);
  limit->timer.cancel();

  ordered_json answer = decodeCloudAnswer(bytes, response.status(), response.mimeType());
  if (response.status() < 300) co_return answer;
  throw apiExceptionFor(response.status(), answer);
}

}  // namespace tavirel
