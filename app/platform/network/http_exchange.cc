#include "app/platform/network/http_exchange.h"

#include <cstring>

#include "app/platform/base/errors.h"

namespace tavirel::detail {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (g_ascii_isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == '\0') return false;
  }
  return true;
}

bool isFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Runs `callback` from the main loop rather than inside a libsoup signal, so it may abort
// the exchange.
void runWhenIdle(std::function<void()> callback) {
  auto* heap = new std::function<void()>(std::move(callback));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::exception_ptr httpFailure(const GError* error) {
  const std::string text = error->message ? error->message : "HTTP failure";
  if (error->domain == SOUP_SESSION_ERROR) return std::make_exception_ptr(HttpProtocolError(text));
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        return std::make_exception_ptr(TimeoutError(text));
      // libsoup's words for an answer cut short or not parseable.
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_INVALID_DATA:
        return std::make_exception_ptr(HttpProtocolError(text));
      default:
        break;
    }
  }
  // Refused, reset, unreachable, host not found, proxy and TLS failures.
  return std::make_exception_ptr(SocketError(text));
}

HttpExchange::HttpExchange(SoupSession* session, GRef<SoupMessage> message, Clock& clock,
                           std::optional<Duration> connectionTimeout)
    : session_(GRef<SoupSession>::share(session)),
      message_(std::move(message)),
      cancellable_(g_cancellable_new()),
      clock_(clock),
      connectionTimeout_(connectionTimeout) {
  SoupMessage* m = message_.get();
  g_signal_connect(m, "network-event", G_CALLBACK(&HttpExchange::onNetworkEvent), this);
  g_signal_connect(m, "wrote-headers", G_CALLBACK(&HttpExchange::onWroteHeaders), this);
  g_signal_connect(m, "wrote-body", G_CALLBACK(&HttpExchange::onWroteBody), this);
  g_signal_connect(m, "got-headers", G_CALLBACK(&HttpExchange::onGotHeaders), this);
  g_signal_connect(m, "restarted", G_CALLBACK(&HttpExchange::onRestarted), this);
}

HttpExchange::~HttpExchange() {
  connectTimer_.cancel();
  g_signal_handlers_disconnect_by_data(message_.get(), this);
  releaseBody();
  // Nothing may still run for a message nobody can read any more.
  if (phase_ != Phase::kEnded) g_cancellable_cancel(cancellable_.get());
}

void HttpExchange::requirePrepared() const {
  if (phase_ != Phase::kPrepared) throw StateError("HTTP request was already sent");
}

void HttpExchange::addHeader(std::string_view name, std::string_view value, bool replace) {
  requirePrepared();
  if (!isToken(name)) throw ArgumentError("Invalid HTTP header name: " + std::string(name));
  if (!isFieldValue(value))
    throw ArgumentError("Invalid value of HTTP header " + std::string(name));
  SoupMessageHeaders* headers = soup_message_get_request_headers(message_.get());
  const std::string n(name);
  const std::string v(value);
  if (replace) {
    soup_message_headers_replace(headers, n.c_str(), v.c_str());
  } else {
    soup_message_headers_append(headers, n.c_str(), v.c_str());
  }
}

void HttpExchange::setBody(const void* data, std::size_t size) {
  requirePrepared();
  GBytes* bytes = g_bytes_new(data, size);
  // No content type here: the caller's Content-Type header stays as it was set.
  soup_message_set_request_body_from_bytes(message_.get(), nullptr, bytes);
  g_bytes_unref(bytes);
}

void HttpExchange::setFollowRedirects(bool follow) {
  requirePrepared();
  if (follow) {
    soup_message_remove_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
  } else {
    soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
  }
}

async::Task<void> HttpExchange::send() {
  auto self = shared_from_this();
  if (error_) std::rethrow_exception(error_);
  requirePrepared();
  phase_ = Phase::kSending;
  if (connectionTimeout_) {
    std::weak_ptr<HttpExchange> weak = self;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*connectionTimeout_);
    connectTimer_ = clock_.oneShot(*connectionTimeout_, [weak, ms] {
      if (auto exchange = weak.lock()) {
        exchange->abort(std::make_exception_ptr(
            TimeoutError("HTTP connection timed out after " + std::to_string(ms.count()) + " ms")));
      }
    });
  }
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                            done, data);
  });
  connectTimer_.cancel();
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(session_.get(), result, &error);
  if (stream) body_ = GRef<GInputStream>(stream);
  if (error_ || !stream) {
    phase_ = Phase::kEnded;
    releaseBody();
    rethrowEnded(error);
  }
  phase_ = Phase::kBody;
}

async::Task<std::optional<Bytes>> HttpExchange::read() {
  auto self = shared_from_this();
  if (error_) std::rethrow_exception(error_);
  if (phase_ == Phase::kEnded) co_return std::nullopt;
  if (phase_ != Phase::kBody) throw StateError("HTTP response body read before the answer");
  if (reading_) throw StateError("Another read of this HTTP response is pending");
  reading_ = true;
  Bytes buffer(kChunkSize);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    g_input_stream_read_async(body_.get(), buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                              cancellable_.get(), done, data);
  });
  reading_ = false;
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(body_.get(), result, &error);
  if (error_ || n < 0) {
    phase_ = Phase::kEnded;
    releaseBody();
    rethrowEnded(error);
  }
  if (n == 0) {
    phase_ = Phase::kEnded;
    releaseBody();
    co_return std::nullopt;
  }
  buffer.resize(static_cast<std::size_t>(n));
  co_return buffer;
}

void HttpExchange::abort(std::exception_ptr error) {
  if (error_ || phase_ == Phase::kEnded) return;
  error_ = error ? error : std::make_exception_ptr(StateError("HTTP request aborted"));
  connectTimer_.cancel();
  // Wakes a pending send or read; a body read is not woken by anything else.
  g_cancellable_cancel(cancellable_.get());
  if (phase_ == Phase::kPrepared || (phase_ == Phase::kBody && !reading_)) {
    phase_ = Phase::kEnded;
    releaseBody();
  }
}

void HttpExchange::releaseBody() {
  if (!body_) return;
  // Closing skips the rest of the body, which would block on an endless stream; once the
  // cancellable is cancelled it returns at once and the connection is dropped instead.
  const bool atEnd = phase_ == Phase::kEnded && !error_;
  if (!atEnd) g_cancellable_cancel(cancellable_.get());
  g_input_stream_close(body_.get(), cancellable_.get(), nullptr);
  body_.reset();
}

void HttpExchange::rethrowEnded(GError* error) {
  if (!error_) {
    error_ = error ? httpFailure(error)
                   : std::make_exception_ptr(HttpProtocolError("HTTP exchange failed"));
  }
  if (error) g_error_free(error);
  std::rethrow_exception(error_);
}

void HttpExchange::onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*,
                                  gpointer self) {
  if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<HttpExchange*>(self)->connectTimer_.cancel();
}

void HttpExchange::onWroteHeaders(SoupMessage*, gpointer self) {
  // A reused connection reports no network events; writing proves it is up.
  static_cast<HttpExchange*>(self)->connectTimer_.cancel();
}

void HttpExchange::onWroteBody(SoupMessage*, gpointer self) {
  auto* me = static_cast<HttpExchange*>(self);
  auto callback = std::exchange(me->onRequestWritten_, nullptr);
  if (!callback) return;
  // Only while the send is still waiting: a caller that already has the answer (or a
  // failure) must not be called back into a step it has left.
  runWhenIdle([weak = me->weak_from_this(), callback = std::move(callback)] {
    auto exchange = weak.lock();
    if (exchange && exchange->phase_ == Phase::kSending && !exchange->error_) callback();
  });
}

void HttpExchange::onGotHeaders(SoupMessage* message, gpointer self) {
  auto* me = static_cast<HttpExchange*>(self);
  me->connectTimer_.cancel();
  me->pendingRedirect_.reset();
  const int status = static_cast<int>(soup_message_get_status(message));
  if (status < 300 || status >= 400) return;
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  if (location) me->pendingRedirect_ = HttpRedirect{status, location, {}};
}

void HttpExchange::onRestarted(SoupMessage* message, gpointer self) {
  // libsoup restarts a message for a redirect it follows; the answer it got is then no
  // longer the final one.
  auto* me = static_cast<HttpExchange*>(self);
  if (!me->pendingRedirect_) return;
  char* url = g_uri_to_string(soup_message_get_uri(message));
  me->pendingRedirect_->url = url;
  g_free(url);
  me->redirects_.push_back(std::move(*me->pendingRedirect_));
  me->pendingRedirect_.reset();
}

}  // namespace tavirel::detail
