/*
 * Runs scripted servers inside the test's own process on GLib's main context, so no HTTP or raw
 * request is answered unless the test keeps that context iterating. An HTTP request is recorded,
 * matched to a route by its exact path and passed to answer(), which sends a plain body, delays or
 * withholds the head, or hands over to sendPieces() or a LiveBody for a chunked body. Callbacks
 * can outlive their server: HTTP timers check a shared flag before they act, and raw connections
 * are coroutines that share ownership of their State. The stalled listener needs no loop, as the
 * kernel does its work.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/platform/async/task.h"

namespace tavirel::testing {

namespace {

std::string loopbackUrl(std::uint16_t port, std::string_view pathAndQuery) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(pathAndQuery);
}

std::vector<std::string> valuesOf(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> values;
  // The comparison below needs a terminated C string, which a string_view does not promise.
  const std::string wanted(name);
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), wanted.c_str()) == 0) values.push_back(value);
  }
  return values;
}

// SOUP_MEMORY_COPY gives libsoup its own copy, so callers may drop the piece at once, as
// sendPieces() does.
void appendPiece(SoupServerMessage* message, const std::string& piece) {
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                           piece.data(), piece.size());
}

}  // namespace

// ---- ReceivedRequest

std::vector<std::string> ReceivedRequest::headerValues(std::string_view name) const {
  return valuesOf(headers, name);
}

// Gives the first value when the header was repeated. An absent header gives nullopt, one sent
// without a value an empty string.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  auto values = valuesOf(headers, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// ---- LiveBody

LiveBody::~LiveBody() {
  // The message is null before attach() and again after onFinished(). Otherwise libsoup may keep
  // it longer than this object lives, so the handler must be disconnected, or "finished" would
  // reach a dangling pointer.
  if (!message_) return;
  g_signal_handlers_disconnect_by_data(message_, this);
  g_object_unref(message_);
}

void LiveBody::write(std::string piece) {
  queued_.push_back(std::move(piece));
  flush();
}

// Sets only a flag, so flush() can send the pieces still queued before it ends the body. Like
// write(), it may be called before a request has arrived.
void LiveBody::finish() {
  finishQueued_ = true;
  flush();
}

// Takes a reference of its own, which onFinished() or the destructor releases, then sends what was
// written before the request came in.
void LiveBody::attach(SoupServerMessage* message) {
  message_ = SOUP_SERVER_MESSAGE(g_object_ref(message));
  g_signal_connect(message_, "finished", G_CALLBACK(&LiveBody::onFinished), this);
  flush();
}

void LiveBody::flush() {
  // Before attach() the pieces stay queued for the coming request; once the answer is over they
  // are never sent.
  if (!message_ || ended_) return;
  if (queued_.empty() && !finishQueued_) return;
  for (const auto& piece : queued_) appendPiece(message_, piece);
  queued_.clear();
  if (finishQueued_) soup_message_body_complete(soup_server_message_get_response_body(message_));
  // libsoup pauses a chunked answer when it runs out of data, so appended pieces would stay unsent
  // without this.
  soup_server_message_unpause(message_);
}

// "finished" comes both after a complete answer and when the connection breaks. Setting ended_
// along with clearing message_ keeps attached() true and stops later flushes from touching the
// released message.
void LiveBody::onFinished(SoupServerMessage* message, gpointer self) {
  auto* me = static_cast<LiveBody*>(self);
  me->ended_ = true;
  g_signal_handlers_disconnect_by_data(message, me);
  g_object_unref(std::exchange(me->message_, nullptr));
}

// ---- ServerReply

ServerReply ServerReply::text(std::string body, int status, std::string type) {
  ServerReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::move(type));
  reply.body = std::move(body);
  return reply;
}

ServerReply ServerReply::redirect(int status, std::string location) {
  ServerReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// ---- LoopbackServer

LoopbackServer::LoopbackServer() {
  server_ = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the kernel pick a free port, which is read back from the server's URI below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    // The destructor does not run when a constructor throws, so the server is released here.
    g_object_unref(server_);
    throw std::runtime_error("Loopback server cannot listen: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The null path makes this the handler for every path. Matching is left to routes_, because
  // libsoup's own handlers would also catch paths below theirs.
  soup_server_add_handler(server_, nullptr, &LoopbackServer::onRequest, this, nullptr);
}

// Clearing the flag first turns timers still pending into no-ops, since they hold a plain pointer
// to this server. The held messages are released once the handler is gone and the connections are
// closed.
LoopbackServer::~LoopbackServer() {
  *alive_ = false;
  soup_server_remove_handler(server_, nullptr);
  soup_server_disconnect(server_);
  for (auto* message : held_) g_object_unref(message);
  g_object_unref(server_);
}

std::string LoopbackServer::url(std::string_view pathAndQuery) const {
  return loopbackUrl(port_, pathAndQuery);
}

// A second route for the same path replaces the first, so a test can change an answer between
// requests.
void LoopbackServer::route(std::string path, Handler handler) {
  routes_[std::move(path)] = std::move(handler);
}

void LoopbackServer::route(std::string path, ServerReply reply) {
  // Each request gets its own copy of the reply, but a live body is held by shared pointer and is
  // the same object in all copies.
  route(std::move(path), [reply](const ReceivedRequest&) { return reply; });
}

std::size_t LoopbackServer::requestCount(std::string_view path) const {
  std::size_t count = 0;
  for (const auto& request : requests_) count += request.path == path ? 1 : 0;
  return count;
}

void LoopbackServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                               GHashTable*, gpointer self) {
  auto* me = static_cast<LoopbackServer*>(self);
  ReceivedRequest request;
  request.method = soup_server_message_get_method(message);
  request.path = path;
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) {
    request.query = query;
  }
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(message),
      [](const char* name, const char* value, gpointer list) {
        static_cast<HeaderList*>(list)->emplace_back(name, value);
      },
      &request.headers);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  // GLib gives a null pointer for an empty body, which assign() must not receive.
  request.body.assign(data ? data : "", size);
  g_bytes_unref(body);
  // Recorded before the handler runs, so a handler that asks requestCount() finds the current
  // request already counted.
  me->requests_.push_back(request);

  auto route = me->routes_.find(request.path);
  ServerReply reply =
      route == me->routes_.end() ? ServerReply::text("Not found", 404) : route->second(request);
  me->answer(message, std::move(reply));
}

// Runs once for most replies and twice for one with a head delay. The order of the checks decides
// which fields count: stallHead wins over everything else, and a live body makes `body` and
// `pieces` ignored.
void LoopbackServer::answer(SoupServerMessage* message, ServerReply reply) {
  if (reply.stallHead) {
    soup_server_message_pause(message);
    // The message stays paused; this reference keeps it until the server is destroyed.
    held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    return;
  }
  if (reply.headDelay.count() > 0) {
    soup_server_message_pause(message);
    held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    // Zeroing the delay in the reply lets the second call to answer() go past this branch instead
    // of waiting again. The reference taken above keeps the captured message pointer valid until
    // then.
    const auto delay = std::exchange(reply.headDelay, {});
    later(delay, [this, message, reply = std::move(reply)]() mutable {
      answer(message, std::move(reply));
      soup_server_message_unpause(message);
    });
    return;
  }

  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  const bool streamed = !reply.pieces.empty() || reply.stallBody || reply.live;
  if (!streamed) {
    appendPiece(message, reply.body);
    return;
  }
  // The length is unknown when the head goes out, so the body has to be chunked.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  if (reply.live) {
    reply.live->attach(message);
    return;
  }
  std::vector<std::string> pieces;
  // A body given together with pieces becomes the first piece: body "a" with pieces "b" and "c"
  // goes out as a, b, c.
  if (!reply.body.empty()) pieces.push_back(std::move(reply.body));
  for (auto& piece : reply.pieces) pieces.push_back(std::move(piece));
  // One reference covers the whole chain of timers in sendPieces(), which pass on the bare
  // pointer.
  held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
  sendPieces(message, std::move(pieces), reply.pieceInterval, reply.stallBody);
}

// With three pieces and an interval of 100 ms, they go out at about 0, 100 and 200 ms, and the
// body ends together with the third. With no pieces and `stall` set, only the head is sent.
void LoopbackServer::sendPieces(SoupServerMessage* message, std::vector<std::string> pieces,
                                std::chrono::milliseconds interval, bool stall) {
  // The first piece now, each further one `interval` later; the server pauses itself when
  // it has written everything appended so far.
  if (!pieces.empty()) {
    appendPiece(message, pieces.front());
    pieces.erase(pieces.begin());
  }
  if (pieces.empty()) {
    if (!stall) soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
    return;
  }
  soup_server_message_unpause(message);
  later(interval, [this, message, pieces = std::move(pieces), interval, stall]() mutable {
    sendPieces(message, std::move(pieces), interval, stall);
  });
}

// The action sits in a heap object that GLib frees through the destroy callback when the source is
// removed, whether or not it fired. The weak pointer covers a server that is fully destroyed, the
// flag one whose destructor has begun.
void LoopbackServer::later(std::chrono::milliseconds delay, std::function<void()> action) {
  struct Pending {
    std::weak_ptr<bool> alive;
    std::function<void()> action;
  };
  auto* pending = new Pending{alive_, std::move(action)};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (auto alive = p->alive.lock(); alive && *alive) p->action();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// ---- RawServer

struct RawServer::State {
  std::string reply;
  Then then = Then::kClose;
  std::vector<std::string> heads;
  std::vector<GIOStream*> held;
  GCancellable* cancellable = g_cancellable_new();

  // Runs when the last owner lets go, which may be a coroutine that outlived the RawServer. A
  // connection that reaches kHold after the server's destructor emptied `held` is closed here.
  ~State() {
    for (GIOStream* stream : held) {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    g_object_unref(cancellable);
  }
};

namespace {

void resetOnClose(GSocketConnection* connection) {
  // Linger with a zero time-out makes close() send RST instead of FIN.
  GSocket* socket = g_socket_connection_get_socket(connection);
  struct linger option {
    1, 0
  };
  setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

// Owns one reference to `connection` and gives it up on each path, either by unref or by moving it
// into `held`. `state` is taken by value so that the reply and the cancellable live as long as the
// coroutine.
async::Task<void> serveRaw(std::shared_ptr<RawServer::State> state, GSocketConnection* connection) {
  GIOStream* stream = G_IO_STREAM(connection);
  GInputStream* in = g_io_stream_get_input_stream(stream);
  std::string head;
  char buffer[4096];
  std::size_t end = std::string::npos;
  // Searches all bytes so far, so an end marker split over two reads is still found.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    auto result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
      g_input_stream_read_async(in, buffer, sizeof buffer, G_PRIORITY_DEFAULT, state->cancellable,
                                done, data);
    });
    const gssize n = g_input_stream_read_finish(in, result, nullptr);
    // Zero means the client closed, a negative value an error or cancellation. The incomplete head
    // is not recorded.
    if (n <= 0) {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(connection);
      co_return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // Keeps the blank line and drops body bytes read along with the head. For "GET / HTTP/1.0" with
  // no headers, `end` is 14 and 18 characters are stored.
  state->heads.push_back(head.substr(0, end + 4));
  auto written = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), state->reply.data(),
                                    state->reply.size(), G_PRIORITY_DEFAULT, state->cancellable,
                                    done, data);
  });
  g_output_stream_write_all_finish(g_io_stream_get_output_stream(stream), written, nullptr,
                                   nullptr);
  if (state->then == RawServer::Then::kHold) {
    state->held.push_back(stream);
    co_return;
  }
  // Has to come before the close, which is when the kernel looks at the linger option.
  if (state->then == RawServer::Then::kReset) resetOnClose(connection);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(connection);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  // The signal holds only a weak pointer, so it does not prolong the life of the state.
  auto state = static_cast<std::weak_ptr<RawServer::State>*>(data)->lock();
  if (!state) return FALSE;
  // The service drops its reference after the signal, so the coroutine gets one of its own.
  async::spawn(serveRaw(state, G_SOCKET_CONNECTION(g_object_ref(connection))));
  return TRUE;
}

}  // namespace

RawServer::RawServer(std::string reply, Then then) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  state_->then = then;
  GSocketService* service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const bool ok =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string message = error->message;
    g_error_free(error);
    g_object_unref(service);
    throw std::runtime_error("Raw server cannot listen: " + message);
  }
  // `bound` carries the port the kernel chose for the requested port 0.
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect_data(
      service, "incoming", G_CALLBACK(onIncoming), new std::weak_ptr<State>(state_),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
      GConnectFlags(0));
  g_socket_service_start(service);
  service_ = service;
}

RawServer::~RawServer() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  // Ends pending reads; connections held open close with the state.
  g_cancellable_cancel(state_->cancellable);
  // Emptying the list first keeps the State destructor from releasing the same streams again.
  for (GIOStream* stream : std::exchange(state_->held, {})) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
}

std::string RawServer::url(std::string_view pathAndQuery) const {
  return loopbackUrl(port_, pathAndQuery);
}

const std::vector<std::string>& RawServer::heads() const {
  return state_->heads;
}

// ---- StalledListener

StalledListener::StalledListener() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("Stalled listener cannot be set up");
  }
  // getsockname() has overwritten `address` with the real port, and the fillers below connect to
  // that same address.
  port_ = ntohs(address.sin_port);
  // A backlog of 0 holds one finished hand-shake; these fill it, and nobody accepts.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a blocking connect() would hang here once the queue is full. Its
    // result is not needed.
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(filler);
  }
}

StalledListener::~StalledListener() {
  for (const int filler : fillers_) close(filler);
  if (listener_ >= 0) close(listener_);
}

std::string StalledListener::url() const {
  return loopbackUrl(port_, "/");
}

}  // namespace tavirel::testing
