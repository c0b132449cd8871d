/*
 * Runs the HTTP client against real sockets on the loopback interface: what it sends, how it reads
 * answers, and how redirects, aborts, time-outs and broken peers end. Operations are coroutine
 * tasks on the main loop. A test either runs one to its end with runUntilComplete, or begins it
 * with start() and looks at the Pending later, which it needs when something must happen while the
 * operation waits. Most limits run on a virtual clock, so a test first waits for the request to
 * reach the server and then advances the time. failureOf checks the type of a failure and returns
 * its message.
 */
#include "app/platform/network/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/platform/base/errors.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using async::runUntilComplete;
using async::Task;
using testing::LiveBody;
using testing::LoopbackServer;
using testing::RawServer;
using testing::ServerReply;

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An operation started now whose outcome the test looks at later.
template <typename T>
struct Pending {
  // Stays empty when the operation threw; error then holds the exception.
  std::optional<T> value;
  std::exception_ptr error;
  // Set last, after value or error, so whoever sees it true can read the outcome.
  bool done = false;

  // Runs the main loop until the operation has ended; fails the test after a generous bound.
  bool settle() {
    // False means that the bound passed first and neither value nor error is set, so callers wrap
    // this in ASSERT_TRUE.
    return testing::runMainLoopUntil([this] { return done; });
  }
};

// Begins the task and returns without waiting for its end. The wrapper catches whatever the task
// throws, so a failure ends up in error instead of escaping from the spawned coroutine. The
// Pending is shared, so it stays valid even if the test drops its pointer before the operation
// ends.
template <typename T>
std::shared_ptr<Pending<T>> start(Task<T> task) {
  auto pending = std::make_shared<Pending<T>>();
  // Task and pointer are passed as parameters, not captured: a coroutine keeps its parameters in
  // its own frame, while captures live in the lambda object, which is gone after this statement.
  async::spawn([](Task<T> task, std::shared_ptr<Pending<T>> out) -> Task<void> {
    try {
      out->value.emplace(co_await std::move(task));
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), pending));
  return pending;
}

// The message of the failure `error` when it has type E; fails the test otherwise.
template <typename E>
std::string failureOf(std::exception_ptr error) {
  // std::rethrow_exception needs a non-null pointer, so an operation that succeeded is reported
  // here first.
  if (!error) {
    ADD_FAILURE() << "expected a failure";
    return {};
  }
  try {
    // Rethrowing is the way to get at the type. The handler for E has to come before the one for
    // std::exception, which would otherwise take it; types derived from E match as well.
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected failure type: " << e.what();
  }
  return {};
}

// Runs the task to its end and passes its exception to the overload above. Tests that ignore the
// returned message still check the type, because a wrong type or a success is reported inside.
template <typename E, typename T>
std::string failureOf(Task<T> task) {
  try {
    runUntilComplete(std::move(task));
  } catch (...) {
    return failureOf<E>(std::current_exception());
  }
  ADD_FAILURE() << "expected a failure";
  return {};
}

// The address is taken by value so that the coroutine owns it across suspensions; the client is a
// reference and must outlive the task. The body may have up to 1 << 20 = 1048576 bytes. The status
// is not looked at, so an error page would come back as text too.
Task<std::string> fetchText(HttpClient& client, std::string url) {
  HttpResponse response = co_await client.open(HttpMethod::kGet, url).send();
  co_return text(co_await response.readAll(1 << 20));
}

// A loopback port where nothing listens: connecting is refused while this lives.
class RefusingPort {
 public:
  // The socket is bound but never listens: the port stays taken, so no other server can get it,
  // and a connection attempt is refused.
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, which asks the system for a free one; getsockname then
    // reads back which it was.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Each test gets a fresh clock, server and client. Members are destroyed in reverse order, so the
// client goes before the server it talks to and the clock it was built with. Time on this clock
// moves through advance(), which lets limits of 20 or 30 seconds pass at once.
class HttpClientItest : public ::testing::Test {
 protected:
  testing::VirtualClock clock;
  LoopbackServer server;
  HttpClient client{clock};
};

// ---- what goes out and what comes back

TEST_F(HttpClientItest, RequestHeadersAndBodyArriveAsSent) {
  server.route("/echo", ServerReply::text("{}", 201, "application/json"));
  // The length is explicit because of the NUL inside: 7 bytes of JSON, the NUL and 4 bytes of
  // "tail" make the 12 expected as content-length.
  const std::string body("{\"a\":1}\0tail", 12);
  // The coroutine uses the lambda's captures, so the lambda needs a name that lives until
  // runUntilComplete has returned.
  auto exchange = [&]() -> Task<int> {
    HttpRequest request = client.open(HttpMethod::kPost, server.url("/echo?x=1"));
    request.setHeader("Content-Type", "application/json; charset=utf-8")
        .setHeader("Authorization", "Bearer t0k")
        .setHeader("X-Client-OS", "linux")
        .addHeader("X-Tag", "one")
        .addHeader("X-Tag", "two")
        .setBody(body);
    HttpResponse response = co_await request.send();
    co_return response.status();
  };
  EXPECT_EQ(runUntilComplete(exchange()), 201);

  ASSERT_EQ(server.requests().size(), 1u);
  const auto& received = server.requests().front();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.query, "x=1");
  EXPECT_EQ(received.body, body);
  EXPECT_EQ(received.header("content-length"), "12");
  EXPECT_EQ(received.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(received.header("Authorization"), "Bearer t0k");
  EXPECT_EQ(received.header("X-Client-OS"), "linux");
  // addHeader keeps the earlier value of the same name, so both tags arrive, in the order they
  // were added.
  EXPECT_EQ(received.headerValues("X-Tag"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(HttpClientItest, EveryMethodIsSentByName) {
  server.route("/m", ServerReply::text("ok"));
  for (auto method : {HttpMethod::kGet, HttpMethod::kPost, HttpMethod::kPut, HttpMethod::kPatch,
                      HttpMethod::kDelete}) {
    auto send = [&]() -> Task<void> {
      HttpResponse response = co_await client.open(method, server.url("/m")).send();
      co_await response.readAll(100);
    };
    runUntilComplete(send());
    // The exchange is complete before the next one begins, so the last request is the one from
    // this round.
    EXPECT_EQ(server.requests().back().method, httpMethodName(method));
  }
}

TEST_F(HttpClientItest, ResponseHeadDescribesTheAnswer) {
  ServerReply reply = ServerReply::text("hello", 200, "Audio/MPEG; charset=x");
  reply.headers.emplace_back("icy-metaint", "16000");
  // Same name in other letter case: headerValues must find both, in the order sent.
  reply.headers.emplace_back("ICY-MetaInt", "8000");
  server.route("/fixed", reply);
  ServerReply streamed;
  // A body sent in pieces announces no length, and no content type is set, so both are expected as
  // nullopt below.
  streamed.pieces = {"a", "b"};
  server.route("/chunked", streamed);

  auto head = [&](std::string path) -> Task<HttpResponse> {
    co_return co_await client.open(HttpMethod::kGet, server.url(path)).send();
  };
  HttpResponse fixed = runUntilComplete(head("/fixed"));
  EXPECT_EQ(fixed.status(), 200);
  // The type is given in lower case and without its parameter: "Audio/MPEG; charset=x" becomes
  // "audio/mpeg".
  EXPECT_EQ(fixed.mimeType(), "audio/mpeg");
  EXPECT_EQ(fixed.contentLength(), 5);
  EXPECT_EQ(fixed.headerValues("Icy-Metaint"), (std::vector<std::string>{"16000", "8000"}));
  EXPECT_EQ(fixed.header("x-absent"), std::nullopt);
  EXPECT_TRUE(fixed.redirects().empty());
  EXPECT_EQ(text(runUntilComplete(fixed.readAll(5))), "hello");

  HttpResponse chunked = runUntilComplete(head("/chunked"));
  EXPECT_EQ(chunked.contentLength(), std::nullopt);
  EXPECT_EQ(chunked.mimeType(), std::nullopt);
  EXPECT_EQ(text(runUntilComplete(chunked.readAll(100))), "ab");

  // An error status is an ordinary answer; it does not make send() throw.
  HttpResponse missing = runUntilComplete(head("/nowhere"));
  EXPECT_EQ(missing.status(), 404);
}

TEST_F(HttpClientItest, ChunkedBodyArrivesPieceByPieceInOrder) {
  // Shared with the route, so the test can go on writing after the head has been answered.
  auto live = std::make_shared<LiveBody>();
  server.route("/live", [&](const auto&) {
    ServerReply reply;
    reply.live = live;
    return reply;
  });
  HttpResponse response =
      runUntilComplete(client.open(HttpMethod::kGet, server.url("/live")).send());
  for (std::string piece : {"first", "second piece", "3"}) {
    // The read waits before its piece is written, and the next piece follows only after it has
    // ended. Written all at once, the pieces could arrive joined in one chunk.
    auto next = start(response.nextChunk());
    live->write(piece);
    ASSERT_TRUE(next->settle());
    ASSERT_FALSE(next->error) << async::describe(next->error);
    // Two optionals: the outer is filled because the read succeeded, the inner would be empty at
    // the end of the body.
    ASSERT_TRUE(next->value->has_value());
    EXPECT_EQ(text(**next->value), piece);
  }
  live->finish();
  EXPECT_EQ(runUntilComplete(response.nextChunk()), std::nullopt);
  EXPECT_EQ(runUntilComplete(response.nextChunk()), std::nullopt);  // and it stays ended
}

TEST_F(HttpClientItest, ReadAllStopsAtItsCap) {
  server.route("/big", ServerReply::text(std::string(1000, 'x')));
  auto exchange = [&](std::size_t cap) -> Task<std::size_t> {
    HttpResponse response = co_await client.open(HttpMethod::kGet, server.url("/big")).send();
    co_return (co_await response.readAll(cap)).size();
  };
  EXPECT_EQ(runUntilComplete(exchange(1000)), 1000u);
  // The cap is inclusive: 1000 bytes fit a cap of 1000, while 999 is a failure that names the cap
  // instead of a shortened body.
  EXPECT_NE(failureOf<FormatError>(exchange(999)).find("999"), std::string::npos);
}

TEST_F(HttpClientItest, IcyStatusLineIsAcceptedAsHttp) {
  // The reply has neither a length nor chunking, so by HTTP's rules its body runs until the
  // connection closes.
  RawServer icy("ICY 200 OK\r\nicy-metaint: 16000\r\ncontent-type: audio/mpeg\r\n\r\nmp3data");
  auto exchange = [&]() -> Task<std::string> {
    HttpResponse response = co_await client.open(HttpMethod::kGet, icy.url("/stream")).send();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.headerValues("icy-metaint"), std::vector<std::string>{"16000"});
    co_return text(co_await response.readAll(100));
  };
  EXPECT_EQ(runUntilComplete(exchange()), "mp3data");
}

// ---- redirects

TEST_F(HttpClientItest, FollowedRedirectsAreReportedInOrder) {
  server.route("/a", ServerReply::redirect(302, "/b"));
  server.route("/b", ServerReply::redirect(301, server.url("/c?q=1")));
  server.route("/c", ServerReply::text("landed"));
  auto exchange = [&]() -> Task<std::vector<HttpRedirect>> {
    HttpResponse response = co_await client.open(HttpMethod::kGet, server.url("/a")).send();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(text(co_await response.readAll(100)), "landed");
    co_return response.redirects();
  };
  const auto redirects = runUntilComplete(exchange());
  ASSERT_EQ(redirects.size(), 2u);
  EXPECT_EQ(redirects[0].status, 302);
  EXPECT_EQ(redirects[0].location, "/b");
  // location is the header as sent, here relative; url is the absolute address it led to.
  EXPECT_EQ(redirects[0].url, server.url("/b"));
  EXPECT_EQ(redirects[1].status, 301);
  EXPECT_EQ(redirects[1].location, server.url("/c?q=1"));
  EXPECT_EQ(redirects[1].url, server.url("/c?q=1"));
}

TEST_F(HttpClientItest, WithoutFollowingTheRedirectAnswerIsReturned) {
  server.route("/a", ServerReply::redirect(302, "/b"));
  server.route("/b", ServerReply::text("never"));
  auto exchange = [&]() -> Task<HttpResponse> {
    co_return co_await client.open(HttpMethod::kGet, server.url("/a"))
        .setFollowRedirects(false)
        .send();
  };
  HttpResponse response = runUntilComplete(exchange());
  EXPECT_EQ(response.status(), 302);
  EXPECT_EQ(response.header("Location"), "/b");
  // The list holds redirects that were followed, so the one returned as the answer is not in it.
  EXPECT_TRUE(response.redirects().empty());
  EXPECT_EQ(server.requestCount("/b"), 0u);
}

TEST_F(HttpClientItest, EndlessRedirectsAreAProtocolError) {
  server.route("/loop", ServerReply::redirect(302, "/loop"));
  // The address leads back to itself, so the exchange ends only because the client gives up.
  failureOf<HttpProtocolError>(fetchText(client, server.url("/loop")));
}

// ---- caller's limits, abort and forced close

TEST_F(HttpClientItest, AbortEndsAStalledHeadWithTheCallersError) {
  ServerReply stalled;
  stalled.stallHead = true;
  server.route("/stall", stalled);
  HttpRequest request = client.open(HttpMethod::kGet, server.url("/stall"));
  bool written = false;
  request.onRequestWritten([&] { written = true; });
  // The timer holds a copy of the request, and aborting through the copy ends the send begun on
  // the original.
  Timer limit = clock.oneShot(
      20s, [request]() mutable { request.abort(TimeoutError("No answer within 20 s")); });
  auto send = start(request.send());
  // Both signs are needed before time moves on: the request has reached the server and the client
  // has finished writing it, so the abort meets the wait for the head.
  ASSERT_TRUE(
      testing::runMainLoopUntil([&] { return server.requestCount("/stall") == 1 && written; }));
  EXPECT_FALSE(send->done);
  clock.advance(20s);
  ASSERT_TRUE(send->settle());
  EXPECT_EQ(failureOf<TimeoutError>(send->error), "No answer within 20 s");
}

TEST_F(HttpClientItest, AbortEndsAPendingBodyReadAndTheClientStaysUsable) {
  ServerReply stalled;
  stalled.body = "start";
  stalled.stallBody = true;
  server.route("/stall", stalled);
  server.route("/hello", ServerReply::text("hello"));
  HttpResponse response =
      runUntilComplete(client.open(HttpMethod::kGet, server.url("/stall")).send());
  // Takes the one piece the server sends, so the next read has nothing to return and must wait.
  EXPECT_EQ(text(*runUntilComplete(response.nextChunk())), "start");

  Timer idle = clock.oneShot(
      30s, [response]() mutable { response.abort(TimeoutError("No data for 30 s")); });
  auto read = start(response.nextChunk());
  // The condition is never true, so this runs the loop for the full 50 ms, and its result is of no
  // interest.
  testing::runMainLoopUntil([] { return false; }, 50ms);  // the read is really waiting
  EXPECT_FALSE(read->done);
  clock.advance(30s);
  ASSERT_TRUE(read->settle());
  EXPECT_EQ(failureOf<TimeoutError>(read->error), "No data for 30 s");
  // Later reads report the same end; the dropped connection is not reused.
  EXPECT_EQ(failureOf<TimeoutError>(response.nextChunk()), "No data for 30 s");
  EXPECT_EQ(runUntilComplete(fetchText(client, server.url("/hello"))), "hello");
}

TEST_F(HttpClientItest, AbortBeforeSendingFailsTheSend) {
  HttpRequest request = client.open(HttpMethod::kGet, server.url("/"));
  request.abort(TimeoutError("too late"));
  // The error given before sending is kept and thrown by send(), and no request reaches the
  // server.
  EXPECT_EQ(failureOf<TimeoutError>(request.send()), "too late");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientItest, ForcedCloseFailsEverythingInFlightAtOnce) {
  ServerReply stalledHead;
  stalledHead.stallHead = true;
  server.route("/head", stalledHead);
  ServerReply stalledBody;
  stalledBody.body = "x";
  stalledBody.stallBody = true;
  server.route("/body", stalledBody);

  HttpResponse streaming =
      runUntilComplete(client.open(HttpMethod::kGet, server.url("/body")).send());
  // Uses up the single byte of the body, which leaves the read started next waiting.
  runUntilComplete(streaming.nextChunk());
  auto read = start(streaming.nextChunk());
  auto send = start(client.open(HttpMethod::kGet, server.url("/head")).send());
  // Without this wait the close could come before the request was on its way, and the test would
  // not cover a send in flight.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return server.requestCount("/head") == 1; }));

  client.close(true);
  ASSERT_TRUE(read->settle());
  ASSERT_TRUE(send->settle());
  EXPECT_EQ(failureOf<SocketError>(read->error), "HTTP client closed");
  EXPECT_EQ(failureOf<SocketError>(send->error), "HTTP client closed");
  // After the close open() itself throws, before there is a request to send.
  EXPECT_THROW(client.open(HttpMethod::kGet, server.url("/")), StateError);
}

TEST_F(HttpClientItest, ResponseOutlivesItsClient) {
  server.route("/hello", ServerReply::text("still here"));
  // Kept in an optional so that the client can be destroyed in mid-test, once the head has arrived
  // and before the body is read.
  std::optional<HttpClient> shortLived(std::in_place, clock);
  HttpResponse response =
      runUntilComplete(shortLived->open(HttpMethod::kGet, server.url("/hello")).send());
  shortLived.reset();
  EXPECT_EQ(text(runUntilComplete(response.readAll(100))), "still here");
}

// ---- connection time-out

TEST(HttpConnectionTimeoutTest, HangingConnectFailsWithTimeout) {
  testing::StalledListener listener;
  // A real clock, unlike in the other tests: the 200 ms pass while the connection attempt hangs.
  GLibClock clock;
  HttpClient client(clock, {.connectionTimeout = 200ms});
  HttpRequest request = client.open(HttpMethod::kGet, listener.url());
  // Should the connect ever complete, the test fails here instead of hanging.
  Timer guard = clock.oneShot(20s, [request]() mutable {
    request.abort(StateError("connected although the accept queue was full"));
  });
  const auto message = failureOf<TimeoutError>(request.send());
  EXPECT_NE(message.find("connection timed out"), std::string::npos) << message;
}

TEST(HttpConnectionTimeoutTest, TimerEndsOnceConnectedAlsoOnReusedConnections) {
  testing::VirtualClock clock;
  LoopbackServer server;
  server.route("/hello", ServerReply::text("hi"));
  ServerReply stalled;
  stalled.stallHead = true;
  server.route("/slow", stalled);
  HttpClient client(clock, {.connectionTimeout = 1s});

  EXPECT_EQ(runUntilComplete(fetchText(client, server.url("/hello"))), "hi");
  // Ten times the time-out: a connection timer left over from the first request would run out
  // here.
  clock.advance(10s);
  // The slow answer comes over the kept-alive connection; only the caller's own limit ends it.
  HttpRequest slow = client.open(HttpMethod::kGet, server.url("/slow"));
  auto send = start(slow.send());
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return server.requestCount("/slow") == 1; }));
  // Again well past the 1 s, now with an answer pending. A connection timer started for the reused
  // connection would end the send.
  clock.advance(10s);
  // Gives a wrongly ended send 50 ms to show itself before done is checked.
  testing::runMainLoopUntil([] { return false; }, 50ms);
  EXPECT_FALSE(send->done);
  slow.abort(StateError("caller gave up"));
  ASSERT_TRUE(send->settle());
  failureOf<StateError>(send->error);
}

// ---- failures of the peer

TEST(HttpPeerFailureTest, RefusedConnectionIsASocketError) {
  RefusingPort port;
  testing::VirtualClock clock;
  HttpClient client(clock);
  failureOf<SocketError>(fetchText(client, port.url()));
}

TEST(HttpPeerFailureTest, BrokenAnswersHaveTheirFailureKind) {
  struct Case {
    const char* name;
    std::string reply;
    // What the server does once the reply is out: close the connection normally or reset it.
    RawServer::Then then;
    bool protocolError;  // else a socket error
  };
  // A connection closed early is a protocol error wherever the cut falls: before the head, inside
  // it or in the body. The chunked row announces 5 bytes and sends 3. "body cut short" and "reset
  // mid-body" send the same bytes, so the way the connection ends alone makes the second a socket
  // error.
  const Case cases[] = {
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", RawServer::Then::kClose, true},
      {"closed before the head", "", RawServer::Then::kClose, true},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", RawServer::Then::kClose, true},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
       RawServer::Then::kClose, true},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
       RawServer::Then::kClose, true},
      {"reset mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
       RawServer::Then::kReset, false},
  };
  testing::VirtualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Peer and client are new for each row, so no connection carries over from the row before.
    RawServer peer(c.reply, c.then);
    HttpClient client(clock);
    if (c.protocolError) {
      failureOf<HttpProtocolError>(fetchText(client, peer.url()));
    } else {
      failureOf<SocketError>(fetchText(client, peer.url()));
    }
  }
}

}  // namespace
}  // namespace tavirel
