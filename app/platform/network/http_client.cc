/*
 * Puts request, response and client classes over libsoup, with one shared HttpExchange behind each
 * request. The client checks the URL and creates the exchange, the request fills it in and sends
 * it, and the response reads the body from that same exchange, so an abort through either handle
 * reaches the pending step. Headers, body and the redirect choice must be set before sending; the
 * exchange refuses them afterwards with StateError. The client keeps only weak references for a
 * forced close, so it does not keep an exchange alive.
 */
#include "app/platform/network/http_client.h"

#include <libsoup/soup.h>

#include <algorithm>

#include "app/platform/base/ascii_text.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/http_exchange.h"
#include "app/platform/network/http_proxy.h"
#include "app/platform/network/web_uri.h"

namespace tavirel {

using detail::GRef;
using detail::HttpExchange;

const char* httpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return "GET";
    case HttpMethod::kPost:
      return "POST";
    case HttpMethod::kPut:
      return "PUT";
    case HttpMethod::kPatch:
      return "PATCH";
    case HttpMethod::kDelete:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators. A new method needs its own case above, or it
  // would be sent as GET.
  return "GET";
}

// ---- HttpRequest

HttpRequest::HttpRequest(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}

HttpRequest& HttpRequest::addHeader(std::string_view name, std::string_view value) {
  exchange_->addHeader(name, value, false);
  return *this;
}

HttpRequest& HttpRequest::setHeader(std::string_view name, std::string_view value) {
  exchange_->addHeader(name, value, true);
  return *this;
}

HttpRequest& HttpRequest::setBody(Bytes body) {
  // The exchange copies the bytes, so the body may be freed once this returns.
  exchange_->setBody(body.data(), body.size());
  return *this;
}

HttpRequest& HttpRequest::setBody(std::string_view body) {
  exchange_->setBody(body.data(), body.size());
  return *this;
}

HttpRequest& HttpRequest::setFollowRedirects(bool follow) {
  exchange_->setFollowRedirects(follow);
  return *this;
}

HttpRequest& HttpRequest::onRequestWritten(std::function<void()> callback) {
  exchange_->setOnRequestWritten(std::move(callback));
  return *this;
}

async::Task<HttpResponse> HttpRequest::send() {
  // From here on the coroutine holds the exchange itself, so this handle may be destroyed while
  // the answer is awaited.
  auto exchange = exchange_;
  co_await exchange->send();
  co_return HttpResponse(exchange);
}

void HttpRequest::abort(std::exception_ptr error) {
  exchange_->abort(std::move(error));
}

// ---- HttpResponse

HttpResponse::HttpResponse(std::shared_ptr<HttpExchange> exchange)
    : exchange_(std::move(exchange)) {}

namespace {
SoupMessageHeaders* responseHeaders(const HttpExchange& exchange) {
  return soup_message_get_response_headers(exchange.message());
}
}  // namespace

int HttpResponse::status() const {
  return static_cast<int>(soup_message_get_status(exchange_->message()));
}

std::optional<std::string> HttpResponse::mimeType() const {
  const char* type = soup_message_headers_get_content_type(responseHeaders(*exchange_), nullptr);
  if (!type) return std::nullopt;
  return asciiLower(type);
}

std::optional<std::int64_t> HttpResponse::contentLength() const {
  SoupMessageHeaders* headers = responseHeaders(*exchange_);
  // libsoup's length getter gives 0 when no length was declared, which would look like an empty
  // body, so the encoding is checked first.
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  return soup_message_headers_get_content_length(headers);
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  // Carries the name in and the values out through the callback's data pointer, because a lambda
  // with captures cannot be passed as a C function pointer.
  struct Search {
    std::string name;
    std::vector<std::string> values;
  } search{std::string(name), {}};
  soup_message_headers_foreach(
      responseHeaders(*exchange_),
      [](const char* header, const char* value, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (g_ascii_strcasecmp(header, s->name.c_str()) == 0) s->values.emplace_back(value);
      },
      &search);
  return search.values;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto values = headerValues(name);
  if (values.empty()) return std::nullopt;
  // When the header is repeated, the first line wins.
  return std::move(values.front());
}

const std::vector<HttpRedirect>& HttpResponse::redirects() const {
  return exchange_->redirects();
}

async::Task<std::optional<Bytes>> HttpResponse::nextChunk() {
  auto exchange = exchange_;
  co_return co_await exchange->read();
}

async::Task<Bytes> HttpResponse::readAll(std::size_t maxBytes) {
  auto exchange = exchange_;
  Bytes all;
  while (auto chunk = co_await exchange->read()) {
    // The size of what is held never passes maxBytes, so the subtraction cannot wrap, as adding
    // the two sizes could. With a limit of 10 and 8 bytes held, a chunk of 2 is added and a chunk
    // of 3 fails.
    if (chunk->size() > maxBytes - all.size()) {
      FormatError tooLarge("HTTP response body is larger than " + std::to_string(maxBytes) +
                           " bytes");
      // No read is pending at this point, so the abort ends the exchange and drops the connection
      // but reports to nobody; the throw tells this caller. Later reads fail with the same error.
      exchange->abort(std::make_exception_ptr(tooLarge));
      throw tooLarge;
    }
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

void HttpResponse::abort(std::exception_ptr error) {
  exchange_->abort(std::move(error));
}

// ---- HttpClient

struct HttpClient::Session {
  GRef<SoupSession> soup;
};

HttpClient::HttpClient(Clock& clock, HttpClientOptions options)
    : clock_(clock), connectionTimeout_(options.connectionTimeout) {
  GProxyResolver* resolver = options.proxy ? newHttpProxyResolver(*options.proxy) : nullptr;
  // No I/O time-out of libsoup's own: callers time their steps; idle streams may be slow.
  // Enough connections per host that the cloud's parallel calls never queue behind each other.
  SoupSession* soup = soup_session_new_with_options("timeout", 0, "max-conns", 64,
                                                    "max-conns-per-host", 16, nullptr);
  // Without a resolver of ours: direct, whatever the desktop's proxy settings say.
  soup_session_set_proxy_resolver(soup, resolver);
  // The session keeps its own reference to the resolver, so the one owned here is given up.
  if (resolver) g_object_unref(resolver);
  session_ = std::make_unique<Session>(Session{GRef<SoupSession>(soup)});
}

HttpClient::~HttpClient() {
  // Each exchange shares ownership of the libsoup session, which is why answers in flight can
  // outlive the client.
  close(false);
}

HttpRequest HttpClient::open(HttpMethod method, std::string_view url) {
  if (closed_) throw StateError("HTTP client is closed");
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  // Frees the parsed URI on the throw below as well as on return; a null pointer runs no deleter.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(uri, g_uri_unref);
  if (!isWebUri(uri)) {
    throw ArgumentError("Not an http(s) URL: " + text);
  }
  GRef<SoupMessage> message(soup_message_new_from_uri(httpMethodName(method), uri));
  auto exchange = std::make_shared<HttpExchange>(session_->soup.get(), std::move(message), clock_,
                                                 connectionTimeout_);
  // Entries of finished exchanges are cleared on each open, so the list does not grow with every
  // request ever made.
  std::erase_if(exchanges_, [](const auto& weak) { return weak.expired(); });
  exchanges_.push_back(exchange);
  return HttpRequest(std::move(exchange));
}

void HttpClient::close(bool force) {
  // Set before anything is aborted, so code that an abort wakes already finds open() refusing.
  closed_ = true;
  if (!force) return;
  // The loop walks a list of its own, and the member is left empty, so a repeated forced close has
  // nothing to abort twice.
  auto exchanges = std::move(exchanges_);
  for (const auto& weak : exchanges) {
    // The lock fails for an exchange whose handles are gone, and otherwise keeps the exchange
    // alive until its abort has returned.
    if (auto exchange = weak.lock()) {
      exchange->abort(std::make_exception_ptr(SocketError("HTTP client closed")));
    }
  }
  // Drops the idle keep-alive connections as well.
  soup_session_abort(session_->soup.get());
}

}  // namespace tavirel
