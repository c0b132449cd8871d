// The client of the cloud service: JSON requests under "/api/v1/" of one fixed origin.
//
//   RadioApi api(clock);
//   auto page = co_await api.call("GET", "stations", {}, RadioApi::Query{{"q", "jazz"}});
//
// Every answer body must be a JSON object. A status of 300 or more fails with ApiException;
// transport failures (SocketError, HttpProtocolError, TimeoutError) pass through unchanged; a
// body that is not UTF-8 JSON fails with FormatError, JSON that is not an object with
// TypeError. The client never retries and never changes its token by itself. Calls run on the
// main loop; several may be in flight at once.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/errors/failures.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"
#include "app/platform/network/service_origin.h"

namespace tavirel {

class RadioApi {
 public:
  // Query parameters in the order they are sent.
  using Query = std::vector<std::pair<std::string, std::string>>;

  static constexpr Duration kConnectTimeout = std::chrono::seconds(10);
  static constexpr Duration kOpenTimeout = std::chrono::seconds(15);
  static constexpr Duration kHeadTimeout = std::chrono::seconds(20);
  static constexpr Duration kBodyTimeout = std::chrono::seconds(20);
  // Larger answers fail with FormatError; the biggest real one (a state document) is far below.
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

  // The origin in force (TAVIREL_API_BASE or the build setting). An invalid setting fails
  // with ArgumentError, which stops start-up.
  explicit RadioApi(Clock& clock);
  // The same with an explicit origin setting.
  RadioApi(Clock& clock, const std::string& apiBase);
  RadioApi(const RadioApi&) = delete;
  RadioApi& operator=(const RadioApi&) = delete;

  const ServiceOrigin& origin() const { return origin_; }

  // The session token sent as "Authorization: Bearer …"; only the account session sets it.
  const std::optional<std::string>& token() const { return token_; }
  void setToken(std::optional<std::string> token) { token_ = std::move(token); }

  // `method` is "GET", "POST", "PUT", "PATCH" or "DELETE"; `path` is relative to "/api/v1/"
  // without a leading slash ("stations/batch"). `body` must be a JSON object. Keys and values
  // of `query` are percent-encoded. Returns the decoded body of a successful answer.
  async::Task<nlohmann::ordered_json> call(std::string method, std::string path,
                                           std::optional<nlohmann::ordered_json> body = {},
                                           std::optional<Query> query = {});

  // Closes the connection pool at once: calls in flight fail, later calls fail with
  // StateError.
  void close();

  // {"clientOs": "linux", "clientVersion": "1.6.25+87"}, merged into sign-in and
  // registration bodies.
  static std::map<std::string, std::string> loginClientMetadata();

 private:
  std::string targetUrl(const std::string& path, const std::optional<Query>& query) const;

  Clock& clock_;
  ServiceOrigin origin_;
  HttpClient client_;
  std::optional<std::string> token_;
};

// The body of an answer with this status and media type: a JSON object. FormatError when it is
// not UTF-8 JSON (or nests deeper than kMaxJsonDepth), TypeError when it is JSON of another kind.
nlohmann::ordered_json decodeCloudAnswer(const Bytes& body, int status,
                                         const std::optional<std::string>& mimeType);

// The ApiException for a failing answer's decoded body: the text of error.message and
// error.code when present and not null, else "HTTP <status>" and "".
ApiException apiExceptionFor(int status, const nlohmann::ordered_json& body);

}  // namespace tavirel
