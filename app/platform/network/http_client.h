// The one HTTP client of the program, over libsoup on the main loop.
//
//   HttpClient client(clock, {.connectionTimeout = std::chrono::seconds(10)});
//   HttpRequest request = client.open(HttpMethod::kGet, url);
//   request.setHeader("Icy-MetaData", "0");
//   Timer limit = clock.oneShot(20s, [request]() mutable {
//     request.abort(TimeoutError("No answer within 20 s"));
//   });
//   HttpResponse response = co_await request.send();
//   while (auto chunk = co_await response.nextChunk()) { ... }
//
// Time limits other than the connection time-out belong to the caller: it aborts the request
// (or the response, they share one exchange) with the exception the pending step should fail
// with. Failures are typed: SocketError (refused, host not found, reset, proxy refused, TLS),
// HttpProtocolError (malformed answer, connection closed mid-answer, too many redirects),
// TimeoutError (connection time-out), or whatever the caller aborted with.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_proxy.h"

namespace tavirel {

using Bytes = std::vector<std::uint8_t>;

enum class HttpMethod { kGet, kPost, kPut, kPatch, kDelete };

const char* httpMethodName(HttpMethod method);

struct HttpClientOptions {
  // Limit for establishing a connection (name lookup, TCP, proxy hand-shake and TLS).
  std::optional<Duration> connectionTimeout = std::nullopt;
  // Every connection goes through this proxy (HTTP proxies tunnel with CONNECT).
  std::optional<HttpProxy> proxy = std::nullopt;
};

// One redirect that was followed, in the order they happened.
struct HttpRedirect {
  int status = 0;
  std::string location;  // the Location header as the server sent it
  std::string url;       // the absolute address it led to
};

namespace detail {
class HttpExchange;
}

class HttpResponse;

// A request being prepared or sent. Copies are handles to the same exchange, so a timer can
// hold one to abort it.
class HttpRequest {
 public:
  // Adds a header line; setHeader replaces every earlier value of that name. Names and values
  // with line breaks are refused with ArgumentError.
  HttpRequest& addHeader(std::string_view name, std::string_view value);
  HttpRequest& setHeader(std::string_view name, std::string_view value);
  // The request body; Content-Length is its size.
  HttpRequest& setBody(Bytes body);
  HttpRequest& setBody(std::string_view body);
  // On by default. When off, a 3xx answer is returned like any other.
  HttpRequest& setFollowRedirects(bool follow);
  // Called once, when the request (head and body) has been written to the connection and
  // the answer is still awaited: the moment a caller switches from its open limit to its
  // answer limit. Not called when the send has ended first.
  HttpRequest& onRequestWritten(std::function<void()> callback);

  // Sends the request and completes with the answer's head; the body is read from the
  // response. May be called once.
  async::Task<HttpResponse> send();

  // Ends the exchange: the pending or next send or body read fails with `error`. Does
  // nothing once the exchange has ended (body read to its end, or failed before).
  void abort(std::exception_ptr error);
  template <typename E>
  void abort(const E& error) {
    abort(std::make_exception_ptr(error));
  }

 private:
  friend class HttpClient;
  explicit HttpRequest(std::shared_ptr<detail::HttpExchange> exchange);
  std::shared_ptr<detail::HttpExchange> exchange_;
};

// The answer's head and its body as a stream of chunks. Dropping every handle before the end
// of the body closes the connection.
class HttpResponse {
 public:
  int status() const;
  // Media type of Content-Type without parameters, lower case; none without the header.
  std::optional<std::string> mimeType() const;
  // Content-Length as declared (the size on the wire, before any decompression); none for
  // chunked or close-delimited bodies.
  std::optional<std::int64_t> contentLength() const;
  // Every value of the header `name` (any case), one per header line, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  const std::vector<HttpRedirect>& redirects() const;

  // The next piece of the body as it arrives; none at the end of the body (and on every
  // read after it). One read at a time.
  async::Task<std::optional<Bytes>> nextChunk();
  // The rest of the body. More than `maxBytes` fails with FormatError and ends the exchange.
  async::Task<Bytes> readAll(std::size_t maxBytes);

  void abort(std::exception_ptr error);
  template <typename E>
  void abort(const E& error) {
    abort(std::make_exception_ptr(error));
  }

 private:
  friend class HttpRequest;
  explicit HttpResponse(std::shared_ptr<detail::HttpExchange> exchange);
  std::shared_ptr<detail::HttpExchange> exchange_;
};

class HttpClient {
 public:
  // `clock` runs the connection timer and must outlive every request.
  explicit HttpClient(Clock& clock, HttpClientOptions options = {});
  // Closes without force: answers in flight may still be read to their end.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A request to an absolute http or https URL; any other URL fails with ArgumentError.
  // After close, fails with StateError.
  HttpRequest open(HttpMethod method, std::string_view url);

  // No new requests after this. With `force`, every exchange of this client still in flight
  // (send or body) fails at once with SocketError "HTTP client closed".
  void close(bool force = false);
  bool closed() const { return closed_; }

 private:
  struct Session;
  Clock& clock_;
  std::optional<Duration> connectionTimeout_;
  std::unique_ptr<Session> session_;
  std::vector<std::weak_ptr<detail::HttpExchange>> exchanges_;
  bool closed_ = false;
};

}  // namespace tavirel
