/*
 * Drives RadioApi against TestCloud, an HTTP server scripted route by route, and checks both the
 * requests that go out and what each answer turns into. A test scripts an answer, runs a call to
 * its end with runUntilComplete or in the background with startTask, and then reads the recorded
 * request or unpacks the failure with failureAs or callFailure. Stalled answers keep a call in
 * flight until releaseStalled. The time limit tests pair them with a VirtualClock moved by
 * advance, so no test has to sit out a real limit. A check that a call is still waiting means
 * something only after the main context has been drained, since the call makes progress there.
 */
#include "app/cloud/api.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/errors/failures.h"
#include "app/platform/base/errors.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_cloud.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;
using testing::TestCloud;
using testing::VirtualClock;

// Runs whatever is ready on the main context, so a step that should not happen yet had
// every chance to.
void drainMainContext() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// A call running in the background while the test moves the clock.
using Outcome = testing::TaskOutcome<ordered_json>;
using testing::startTask;

// A failed ASSERT_TRUE returns from this helper only, so the calling test goes on. Tests that read
// a value afterwards therefore check first that it is set, and print the call's error when it is
// not.
void waitFor(const Outcome& outcome) {
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return outcome.done; }));
}

// Rethrowing is how an exception_ptr is asked for its type, so the error is thrown again here and
// caught as E; a class derived from E matches too and comes back as a plain E. The pointer must
// not be null, as std::rethrow_exception requires. Something not derived from std::exception
// passes through both handlers to the caller.
template <typename E>
E failureAs(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected failure: " << other.what();
  }
  // Reached only after a mismatch has been reported. There is no E to return, so the throw ends
  // the test body before it can check fields of a failure it never got.
  throw std::logic_error("no failure of the expected type");
}

// The counterpart of failureAs for a call that has not run yet: it runs the call to its end and
// expects it to fail with E.
template <typename E>
E callFailure(async::Task<ordered_json> call) {
  try {
    runUntilComplete(std::move(call));
  } catch (...) {
    return failureAs<E>(std::current_exception());
  }
  // Stands after the try block on purpose: thrown inside it, the logic_error would be caught by
  // catch (...) and taken for the call's own failure.
  ADD_FAILURE() << "the call succeeded";
  throw std::logic_error("no failure");
}

TEST(RadioApiOriginTest, ValidatesTheOriginSetting) {
  GLibClock clock;
  const std::string notOrigin = "API_BASE must be an http(s) origin";
  const std::string needsHttps = "Use HTTPS for non-loopback API hosts";
  struct Case {
    const char* setting;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://localhost", ""},
      {"http://localhost:8080", ""},
      {"http://10.0.2.2:3000", ""},
      {"http://127.0.0.1:9", ""},
      {"https://cloud.example.com", ""},
      {"https://cloud.example.com:8443/ignored/path", ""},
      {"http://192.168.1.10", needsHttps},
      {"http://10.0.0.5:8080", needsHttps},
      {"http://cloud.example.com", needsHttps},
      {"http://localhost.example.com", needsHttps},
      {"https://user@cloud.example.com", notOrigin},
      {"https://cloud.example.com?x=1", notOrigin},
      {"https://cloud.example.com#top", notOrigin},
      {"https:///api", notOrigin},
      {"ftp://cloud.example.com", notOrigin},
      {"cloud.example.com", notOrigin},
      {"", notOrigin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    if (c.error.empty()) {
      EXPECT_NO_THROW(RadioApi(clock, c.setting));
    } else {
      try {
        RadioApi api(clock, c.setting);
        ADD_FAILURE() << "accepted";
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
}

// The variable is read at each construction, not once for the process: the same test sees an
// accepted value, a refused one and the built-in https origin in turn. Only the origin is kept, so
// /some/path is gone from the text. The environment belongs to the whole process, so the variable
// is also unset to keep it from later tests.
TEST(RadioApiOriginTest, DefaultConstructorUsesTheSettingInForce) {
  GLibClock clock;
  setenv("TAVIREL_API_BASE", "http://10.0.2.2:8080/some/path", 1);
  EXPECT_EQ(RadioApi(clock).origin().text(), "http://10.0.2.2:8080");
  setenv("TAVIREL_API_BASE", "http://example.com", 1);
  // The braces matter: EXPECT_THROW runs its argument as a statement, and RadioApi(clock); would
  // declare a new variable named clock instead of building a client from the existing one.
  EXPECT_THROW(RadioApi{clock}, ArgumentError);
  unsetenv("TAVIREL_API_BASE");
  EXPECT_EQ(RadioApi(clock).origin().scheme, "https");
}

// The same two values go out as the X-Client-OS and X-Client-Version headers checked in
// HeadersFollowTheToken, so a new version number has to be entered in both tests.
TEST(RadioApiOriginTest, ClientMetadata) {
  const std::map<std::string, std::string> expected{{"clientOs", "linux"},
                                                    {"clientVersion", "1.6.25+87"}};
  EXPECT_EQ(RadioApi::loginClientMetadata(), expected);
}

class RadioApiTest : public ::testing::Test {
 protected:
  GLibClock clock;
  TestCloud cloud;
  // Declared last because its initializer uses cloud and clock. Members are destroyed in reverse
  // order, so the client also goes first, while the two it was made with still exist.
  std::unique_ptr<RadioApi> api = cloud.makeApi(clock);
};

// Authorization is sent only while a token is set: absent at first, "Bearer t0k.en" after
// setToken, and absent again, not empty, after setToken(std::nullopt). The call that fails needs
// no script, because "me" has no route in this test and the cloud answers it with 404.
TEST_F(RadioApiTest, HeadersFollowTheToken) {
  cloud.answerApi("GET", "stations", CloudAnswer::json(200, {{"items", ordered_json::array()}}));
  runUntilComplete(api->call("GET", "stations"));
  {
    const CloudRequest& r = cloud.lastRequest();
    EXPECT_EQ(r.path, "/api/v1/stations");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("X-Client-OS"), "linux");
    EXPECT_EQ(r.header("X-Client-Version"), "1.6.25+87");
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.body, "");
  }

  api->setToken("t0k.en");
  runUntilComplete(api->call("GET", "stations"));
  EXPECT_EQ(cloud.lastRequest().header("Authorization"), "Bearer t0k.en");

  // A failing call leaves the token alone.
  EXPECT_THROW(runUntilComplete(api->call("GET", "me")), ApiException);
  EXPECT_EQ(api->token(), "t0k.en");
  EXPECT_EQ(cloud.lastRequest().header("Authorization"), "Bearer t0k.en");

  api->setToken(std::nullopt);
  runUntilComplete(api->call("GET", "stations"));
  EXPECT_EQ(cloud.lastRequest().header("Authorization"), std::nullopt);
}

// ordered_json keeps keys in the order they came, so "zeta" before "alpha" and "b" before "a" in
// the dump show that the answer went through no sorting map. Content-Length counts bytes: the
// letters outside ASCII take two or three bytes each in UTF-8, so a count of characters would be
// too small and cut the body short.
TEST_F(RadioApiTest, SendsTheBodyAsUtf8JsonAndReturnsTheAnswerInOrder) {
  cloud.answerApi("POST", "stations/batch",
                  CloudAnswer::json(200, {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}}));
  const ordered_json body = {{"ids", {"s1", "Radio Ünïcode 台"}}, {"a", nullptr}};
  const ordered_json answer = runUntilComplete(api->call("POST", "stations/batch", body));
  EXPECT_EQ(answer.dump(), R"({"zeta":1,"alpha":{"b":2,"a":1}})");

  const CloudRequest& r = cloud.lastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, body.dump());
  EXPECT_EQ(r.header("Content-Length"), std::to_string(body.dump().size()));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(RadioApiTest, EveryMethodReachesItsRoute) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    cloud.answerApi(method, "me", CloudAnswer::json(200, {{"method", method}}));
    EXPECT_EQ(runUntilComplete(api->call(method, "me", ordered_json::object()))["method"], method);
  }
  // Bad arguments are the caller's mistake and have to surface as ArgumentError before anything is
  // sent. That covers a method outside the five, a path with a leading slash or its own query, a
  // body that is no object, and text that is not UTF-8, for which nlohmann's dump would by itself
  // throw an error type of its own.
  EXPECT_THROW(runUntilComplete(api->call("HEAD", "me")), ArgumentError);
  EXPECT_THROW(runUntilComplete(api->call("GET", "/me")), ArgumentError);
  EXPECT_THROW(runUntilComplete(api->call("GET", "me?x=1")), ArgumentError);
  EXPECT_THROW(runUntilComplete(api->call("POST", "me", ordered_json::array())), ArgumentError);
  EXPECT_THROW(runUntilComplete(api->call("POST", "me", ordered_json{{"bad", "\xff"}})),
               ArgumentError);
  // One request for each method of the loop; the five refused calls added none.
  EXPECT_EQ(cloud.requests().size(), 5u);
}

// A space becomes %20 and a literal plus %2B, so the result reads the same whether or not the
// server takes a plus for a space. Names are encoded like values, as "a=b" to a%3Db shows, and a
// letter outside ASCII byte by byte: Ö is C3 96 in UTF-8, hence %C3%96. Parameters keep the order
// of the list, and an empty list leaves the query empty.
TEST_F(RadioApiTest, QueryParametersArePercentEncodedInOrder) {
  cloud.answerApi("GET", "stations", CloudAnswer::json(200, ordered_json::object()));
  const RadioApi::Query query{{"q", "hello world"},
                              {"tag", "rock&roll"},
                              {"country", "Österreich"},
                              {"a=b", "c+d/é?"},
                              {"offset", "0"}};
  runUntilComplete(api->call("GET", "stations", std::nullopt, query));
  const CloudRequest& r = cloud.lastRequest();
  EXPECT_EQ(r.rawQuery,
            "q=hello%20world&tag=rock%26roll&country=%C3%96sterreich&a%3Db=c%2Bd%2F%C3%A9%3F"
            "&offset=0");
  EXPECT_EQ(r.query, query);

  runUntilComplete(api->call("GET", "stations", std::nullopt, RadioApi::Query{}));
  EXPECT_EQ(cloud.lastRequest().rawQuery, "");
}

// What one answer of the cloud becomes.
TEST_F(RadioApiTest, AnswersAndTheirOutcomes) {
  // What a call can end in: the parsed object, an ApiException carrying the status, a FormatError
  // for a body that cannot be read as JSON, or a TypeError for JSON that is no object.
  enum class Kind { kValue, kApi, kFormat, kType };
  struct Case {
    const char* name;
    CloudAnswer answer;
    Kind kind;
    int status = 0;
    std::string message;
    std::string code;
    bool network = false;
  };
  // The body is judged before the status: a 502 with an HTML page is a FormatError and a 500 with
  // an array a TypeError, and neither counts as a network failure. Only a JSON object with a
  // failing status becomes an ApiException, and of those the 500 and 503 rows count as network
  // failures. Without a usable message the text falls back to the status, as in "HTTP 404"; a
  // message or code of another JSON type is given in its text form, so 7 becomes "7".
  const Case cases[] = {
      {"ok", CloudAnswer::json(200, {{"a", 1}}), Kind::kValue, 0, "", ""},
      {"created", CloudAnswer::json(201, {{"a", 1}}), Kind::kValue, 0, "", ""},
      {"redirect", CloudAnswer::json(302, {{"moved", true}}).withHeader("Location", "/api/v1/ok"),
       Kind::kApi, 302, "HTTP 302", ""},
      {"empty200", CloudAnswer::raw(200, "", "application/json"), Kind::kFormat, 0, "", ""},
      {"html200", CloudAnswer::raw(200, "<html><body>hi</body></html>"), Kind::kFormat, 0, "", ""},
      {"html502", CloudAnswer::raw(502, "<html>Bad Gateway</html>"), Kind::kFormat, 0, "", ""},
      {"notUtf8", CloudAnswer::raw(200, "{\"a\":\"\xc3\x28\"}", "application/json"), Kind::kFormat,
       0, "", ""},
      {"array", CloudAnswer::json(200, {1, 2, 3}), Kind::kType, 0, "", ""},
      {"errorArray", CloudAnswer::json(500, ordered_json::array()), Kind::kType, 0, "", ""},
      {"unauthorized", CloudAnswer::error(401, "Token expired", "token_expired"), Kind::kApi, 401,
       "Token expired", "token_expired"},
      {"emptyObject", CloudAnswer::json(404, ordered_json::object()), Kind::kApi, 404, "HTTP 404",
       ""},
      {"numericCode", CloudAnswer::json(400, {{"error", {{"message", nullptr}, {"code", 7}}}}),
       Kind::kApi, 400, "HTTP 400", "7"},
      {"otherJson", CloudAnswer::json(422, {{"error", {{"message", {{"k", 1}}}, {"code", true}}}}),
       Kind::kApi, 422, R"({"k":1})", "true"},
      {"errorNotObject", CloudAnswer::json(500, {{"error", "boom"}}), Kind::kApi, 500, "HTTP 500",
       "", true},
      {"unavailable", CloudAnswer::error(503, "Maintenance", "maintenance"), Kind::kApi, 503,
       "Maintenance", "maintenance", true},
      {"conflict", CloudAnswer::error(409, "Stale revision", "stale"), Kind::kApi, 409,
       "Stale revision", "stale"},
      // 200 KB of nesting would overflow the stack when the error is read or the value copied.
      {"deep",
       CloudAnswer::raw(200, "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
                        "application/json"),
       Kind::kFormat, 0, "", ""},
      {"deepError",
       CloudAnswer::raw(500, "{\"error\":" + std::string(100000, '[') + "}", "application/json"),
       Kind::kFormat, 0, "", ""},
  };
  // The names double as paths and must stay unique: the newest route for a path wins, so two cases
  // of one name would both get the later answer.
  for (const auto& c : cases) cloud.answerApi("GET", std::string("case/") + c.name, c.answer);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr error;
    try {
      auto value = runUntilComplete(api->call("GET", std::string("case/") + c.name));
      EXPECT_EQ(c.kind, Kind::kValue) << value.dump();
      EXPECT_EQ(value, ordered_json::parse(c.answer.body));
      // A call that gave a value is finished here; everything below the try block can rely on
      // error being set.
      continue;
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_EQ(isNetworkFailure(error), c.network);
    switch (c.kind) {
      case Kind::kValue:
        ADD_FAILURE() << "failed: " << async::describe(error);
        break;
      case Kind::kApi: {
        // A failure of another type makes failureAs throw out of the loop, so the rows after it
        // are not run.
        const auto e = failureAs<ApiException>(error);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(errorDisplayText(error), c.message);
        break;
      }
      case Kind::kFormat:
        failureAs<FormatError>(error);
        break;
      case Kind::kType:
        failureAs<TypeError>(error);
        break;
    }
  }
  // The redirect was not followed.
  EXPECT_TRUE(cloud.requestsTo("GET", "/api/v1/ok").empty());
}

// With no matching route the cloud answers by itself, with a well-formed error body that the
// client reads like a scripted one. Other tests lean on this when they need a call that fails.
TEST_F(RadioApiTest, UnscriptedPathsGetTheCloudsNotFound) {
  const auto e = callFailure<ApiException>(api->call("GET", "nowhere"));
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(e.message(), "Not found");
  EXPECT_EQ(e.code(), "not_found");
}

// One byte over the limit. The braces at both ends with blanks between them form a valid, empty
// JSON object, so nothing but the size can make the call fail.
TEST_F(RadioApiTest, OversizedAnswerIsAFormatError) {
  std::string big(RadioApi::kMaxBodyBytes + 1, ' ');
  big.front() = '{';
  big.back() = '}';
  cloud.answerApi("GET", "big", CloudAnswer::raw(200, big, "application/json"));
  callFailure<FormatError>(api->call("GET", "big"));
}

// The slow request must have reached the cloud before the fast ones start, or they could finish
// simply by being first. Two fast calls in a row show that the held one blocks neither, and the
// stalled count confirms that it was still held by then.
TEST_F(RadioApiTest, CallsInFlightDoNotWaitForEachOther) {
  cloud.answerApi("GET", "slow", CloudAnswer::json(200, {{"slow", true}}).stalledHead());
  cloud.answerApi("GET", "fast", CloudAnswer::json(200, {{"fast", true}}));
  auto slow = startTask(api->call("GET", "slow"));
  ASSERT_TRUE(cloud.waitForRequests(1));
  EXPECT_EQ(runUntilComplete(api->call("GET", "fast"))["fast"], true);
  EXPECT_EQ(runUntilComplete(api->call("GET", "fast"))["fast"], true);
  EXPECT_FALSE(slow->done);
  EXPECT_EQ(cloud.stalledCount(), 1u);
  cloud.releaseStalled();
  waitFor(*slow);
  ASSERT_TRUE(slow->value) << async::describe(slow->error);
  EXPECT_EQ((*slow->value)["slow"], true);
}

// Closing must end a waiting call rather than leave it hanging. The call in flight fails as a lost
// connection would, with a SocketError that counts as a network failure; a call made after close
// is a misuse of the client and gives a StateError.
TEST_F(RadioApiTest, CloseEndsCallsInFlightAndRefusesNewOnes) {
  cloud.answerApi("GET", "me", CloudAnswer::json(200, ordered_json::object()).stalledHead());
  auto pending = startTask(api->call("GET", "me"));
  ASSERT_TRUE(cloud.waitForRequests(1));
  api->close();
  waitFor(*pending);
  failureAs<SocketError>(pending->error);
  EXPECT_TRUE(isNetworkFailure(pending->error));
  callFailure<StateError>(api->call("GET", "me"));
}

// The scripting the later features rely on: prefix and any-method routes, the newest route
// winning, handlers that see the request, and delayed answers.
TEST_F(RadioApiTest, TestCloudRoutes) {
  cloud.routeApi("*", "stations/*", [](const CloudRequest& r) {
    return CloudAnswer::json(200, {{"path", r.path}, {"method", r.method}});
  });
  EXPECT_EQ(runUntilComplete(api->call("DELETE", "stations/s-42"))["path"],
            "/api/v1/stations/s-42");
  cloud.answerApi("GET", "stations/s-42", CloudAnswer::json(200, {{"late", true}}).delayedBy(30ms));
  EXPECT_EQ(runUntilComplete(api->call("GET", "stations/s-42"))["late"], true);
  EXPECT_EQ(runUntilComplete(api->call("PUT", "stations/s-42"))["method"], "PUT");

  cloud.answerApi("GET", "held",
                  CloudAnswer::json(200, {{"held", 1}}).delayedBy(10ms).stalledHead());
  auto held = startTask(api->call("GET", "held"));
  // The answer is first delayed and then stalled, so the arrival of the request is not enough to
  // wait for: released before the stall has begun, nothing would be held yet.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cloud.stalledCount() == 1; }));
  EXPECT_FALSE(held->done);
  cloud.releaseStalled();
  waitFor(*held);
  EXPECT_EQ(held->value, ordered_json({{"held", 1}}));
  // The DELETE and PUT to the same path are recorded too but do not count here, as requestsTo
  // filters by method.
  EXPECT_EQ(cloud.requestsTo("GET", "/api/v1/stations/s-42").size(), 1u);
}

// The inner cloud exists only to obtain an address that was just listening. It is destroyed at the
// end of the block, so connecting to that port is refused.
TEST(RadioApiConnectionTest, RefusedConnectionIsASocketError) {
  GLibClock clock;
  std::string origin;
  {
    TestCloud gone;
    origin = gone.origin();
  }
  RadioApi api(clock, origin);
  const auto e = callFailure<SocketError>(api.call("GET", "stations"));
  EXPECT_TRUE(isNetworkFailure(e));
}

// Time limits run on the clock given to the client, so a virtual clock tests them exactly.
class RadioApiTimeoutTest : public ::testing::Test {
 protected:
  // Starts `path` and waits until the cloud has the whole request in hand.
  std::shared_ptr<Outcome> startStalled(const std::string& path) {
    auto outcome = startTask(api->call("GET", path));
    EXPECT_TRUE(cloud.waitForRequests(cloud.requests().size() + 1));
    // Gives the client its turn before the test moves the clock. A limit armed only after advance
    // would run from the later time and not be over when expectTimeoutAfter looks.
    drainMainContext();
    return outcome;
  }

  // Checks a limit from both sides: for 20 s the call must still run at 19,999 ms and end at
  // 20,000 ms. The drain between the two steps gives a timer that fires too early the chance to
  // show itself.
  void expectTimeoutAfter(Outcome& outcome, Duration limit, const char* text) {
    clock.advance(limit - 1ms);
    drainMainContext();
    EXPECT_FALSE(outcome.done) << async::describe(outcome.error);
    clock.advance(1ms);
    waitFor(outcome);
    EXPECT_STREQ(failureAs<TimeoutError>(outcome.error).what(), text);
    EXPECT_TRUE(isNetworkFailure(outcome.error));
  }

  VirtualClock clock;
  TestCloud cloud;
  std::unique_ptr<RadioApi> api = cloud.makeApi(clock);
};

TEST_F(RadioApiTimeoutTest, AnswerHeadWithinTwentySecondsOfTheRequest) {
  cloud.answerApi("GET", "stalled", CloudAnswer::json(200, ordered_json::object()).stalledHead());
  auto outcome = startStalled("stalled");
  expectTimeoutAfter(*outcome, 20s, "No answer from the cloud within 20 s");
}

// The head and ten bytes of the body arrive, then nothing more. Virtual time stands still between
// the request and the head, so the limits for head and body would run out at the same moment; the
// message is what tells which one ended the call.
TEST_F(RadioApiTimeoutTest, AnswerBodyWithinTwentySecondsOfItsHead) {
  ordered_json body = {{"items", std::string(300, 'x')}};
  cloud.answerApi("GET", "trickle", CloudAnswer::json(200, body).stalledBodyAfter(10));
  auto outcome = startStalled("trickle");
  expectTimeoutAfter(*outcome, 20s, "Cloud answer not read within 20 s");
}

// 19 s is still within the limit of 20 s. The ten bytes received before the stall and the rest
// sent after it have to join into the complete body.
TEST_F(RadioApiTimeoutTest, ReleasedStallsStillSucceed) {
  ordered_json body = {{"items", std::string(300, 'x')}};
  cloud.answerApi("GET", "trickle", CloudAnswer::json(200, body).stalledBodyAfter(10));
  auto outcome = startStalled("trickle");
  clock.advance(19s);
  drainMainContext();
  cloud.releaseStalled();
  waitFor(*outcome);
  ASSERT_TRUE(outcome->value) << async::describe(outcome->error);
  EXPECT_EQ(*outcome->value, body);
}

// A peer that takes the connection but never reads: the request cannot be written.
TEST(RadioApiOpenTimeoutTest, RequestWrittenWithinFifteenSeconds) {
  GError* error = nullptr;
  // A bare listening socket instead of a TestCloud, because this peer must take the connection and
  // leave the request unread.
  GSocket* listener =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  ASSERT_TRUE(listener) << error->message;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free one, which is read back from the bound address below.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(listener, any, TRUE, &error)) << error->message;
  ASSERT_TRUE(g_socket_listen(listener, &error)) << error->message;
  GSocketAddress* bound = g_socket_get_local_address(listener, &error);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));

  VirtualClock clock;
  RadioApi api(clock, "http://127.0.0.1:" + std::to_string(port));
  // Far more than the kernel buffers of both ends hold.
  const ordered_json body = {{"pad", std::string(16 * 1024 * 1024, 'x')}};
  auto outcome = startTask(api.call("PUT", "me/state", body));

  // Once the first bytes arrive the connection is up and its own limit is over.
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return (g_socket_condition_check(listener, G_IO_IN) & G_IO_IN) != 0; }));
  GSocket* peer = g_socket_accept(listener, nullptr, &error);
  ASSERT_TRUE(peer) << error->message;
  // Looks at the amount of waiting data without receiving it: reading would make room in the
  // buffers and let the request go on.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return g_socket_get_available_bytes(peer) > 0; }));
  drainMainContext();

  // The clock has not moved since the call began, so connecting used up none of these 15 s.
  clock.advance(15s - 1ms);
  drainMainContext();
  EXPECT_FALSE(outcome->done) << async::describe(outcome->error);
  clock.advance(1ms);
  waitFor(*outcome);
  EXPECT_STREQ(failureAs<TimeoutError>(outcome->error).what(),
               "Cloud request not sent within 15 s");

  // The peer has to live until here. Dropped earlier, it would close the connection, and the call
  // would fail with a socket error instead of running into its limit.
  g_object_unref(peer);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(listener);
}

}  // namespace
}  // namespace tavirel
