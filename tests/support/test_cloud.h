// A scriptable cloud service on 127.0.0.1: a real libsoup server on a random port that
// answers each request through the route the test gave it and records every request.
//
//   TestCloud cloud;
//   cloud.answerApi("GET", "me", CloudAnswer::json(200, {{"id", "u1"}}));
//   cloud.routeApi("PUT", "me/state", [&](const CloudRequest& r) { ... return answer; });
//   auto api = cloud.makeApi(clock);
//
// Routes are matched against the request path; a path ending in "*" matches by prefix, the
// method "*" matches any method, and the most recently added matching route answers.
// Unmatched requests get 404 {"error":{"message":"Not found","code":"not_found"}}.
// Everything runs on the default main context: the test must iterate it (runUntilComplete,
// runMainLoopUntil) for the server to answer.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cloud/api.h"
#include "app/platform/async/clock.h"

namespace tavirel::testing {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct CloudRequest {
  std::string method;
  std::string path;
  std::string rawQuery;  // as sent, still percent-encoded; empty without a query
  TextPairs query;       // decoded, in the order sent
  TextPairs headers;     // in the order sent
  std::string body;

  // The first header of that name, any case.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
  // The body as JSON; FormatError when it is not.
  nlohmann::ordered_json json() const;
};

struct CloudAnswer {
  enum class Stall {
    kNone,
    kHead,  // nothing is sent until released
    kBody,  // the head and `stallAfterBytes` bytes of a chunked body, the rest when released
  };

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  TextPairs headers;
  std::chrono::milliseconds delay{0};  // a real GLib timeout before anything is sent
  Stall stall = Stall::kNone;
  std::size_t stallAfterBytes = 0;

  static CloudAnswer json(int status, const nlohmann::ordered_json& body);
  // The cloud's error envelope {"error":{"message":…,"code":…}}.
  static CloudAnswer error(int status, std::string message, std::string code);
  static CloudAnswer raw(int status, std::string body,
                         std::string contentType = "text/html; charset=utf-8");

  CloudAnswer& withHeader(std::string name, std::string value);
  CloudAnswer& delayedBy(std::chrono::milliseconds d);
  CloudAnswer& stalledHead();
  CloudAnswer& stalledBodyAfter(std::size_t bytes);
};

using CloudHandler = std::function<CloudAnswer(const CloudRequest&)>;

class TestCloud {
 public:
  TestCloud();
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // origin() + path; `path` starts with "/".
  std::string url(std::string_view path) const;

  void route(std::string method, std::string path, CloudHandler handler);
  // The same under "/api/v1/": routeApi("GET", "stations", …).
  void routeApi(std::string method, std::string apiPath, CloudHandler handler);
  // Every matching request gets a copy of `answer`.
  void answer(std::string method, std::string path, CloudAnswer answer);
  void answerApi(std::string method, std::string apiPath, CloudAnswer answer);

  const std::vector<CloudRequest>& requests() const { return requests_; }
  std::vector<CloudRequest> requestsTo(std::string_view method, std::string_view path) const;
  // Fails the test (and throws StateError) when nothing was received.
  const CloudRequest& lastRequest() const;
  void clearRequests() { requests_.clear(); }
  // Iterates the main context until `count` requests were received; false after `limit`.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Answers held by a stall. A paused answer does not notice its client leaving, so one
  // whose client went away counts until it is released or the server stops.
  std::size_t stalledCount() const;
  // Sends the rest of every stalled answer.
  void releaseStalled();

  // Closes the listener and every connection; held answers are dropped. Also run by the
  // destructor.
  void stop();

  // A client of this server: RadioApi on "http://127.0.0.1:PORT".
  std::unique_ptr<RadioApi> makeApi(Clock& clock) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    CloudHandler handler;
  };
  struct Held;

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer self);
  CloudAnswer dispatch(const CloudRequest& request);
  void hold(SoupServerMessage* message, CloudAnswer answer);
  void drop(Held* held);
  // Sends the head and what the answer sends before a stall; true when it then stalls.
  static bool start(SoupServerMessage* message, const CloudAnswer& answer);

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::vector<Route> routes_;
  std::vector<CloudRequest> requests_;
  std::list<std::unique_ptr<Held>> held_;
};

}  // namespace tavirel::testing
