/*
 * Runs a loopback HTTP server that lets the playback engine read a remote stream through this
 * process and its proxy settings. add registers a source under a random token, and serve maps a
 * request with that token back to the source and starts a pump for it. The pump copies head and
 * chunks into the paused server message, or rewrites an HLS playlist so that its references come
 * back here under tokens as well. Each request has a Fetch, shared by the pump and the relay's
 * map. Its end() runs when the message finishes or the source is dropped, and after it the message
 * must not be touched.
 */
#include "app/platform/network/stream_relay.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

#include "app/platform/async/clock.h"
#include "app/platform/async/completion.h"
#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/hls_playlist_rewrite.h"
#include "app/platform/network/http_client.h"
#include "app/platform/network/web_uri.h"
#include "app/platform/system/secure_random.h"

namespace tavirel {

namespace {

constexpr std::size_t kTokenBytes = 16;

// Request headers the source needs to answer the engine as it asked.
constexpr const char* kForwardedRequestHeaders[] = {"Range", "Icy-MetaData", "User-Agent",
                                                    "Accept"};
// Answer headers the engine reads; icy-metaint above all, since it says how the body is laid
// out once metadata was asked for.
constexpr const char* kForwardedAnswerHeaders[] = {
    "Content-Type", "Content-Range",  "Accept-Ranges", "icy-metaint",     "icy-name", "icy-genre",
    "icy-url",      "icy-br",         "icy-sr",        "icy-description", "icy-pub",  "icy-notice1",
    "icy-notice2",  "icy-audio-info", "icy-logo",      "ice-audio-info"};

// Writes each byte as two digits, high half first (0x3f gives "3f"), so 16 bytes make 32
// characters that need no escaping in a path.
std::string randomToken() {
  unsigned char bytes[kTokenBytes];
  secureRandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

// Joined again, the two parts give the address to fetch. Only the second one appears in addresses
// handed to the engine.
struct ParsedSource {
  std::string origin;
  std::string pathAndQuery;  // starts with "/"
};

ParsedSource parseSource(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    std::string reason = error->message;
    g_error_free(error);
    throw ArgumentError("Stream address cannot be relayed: " + reason);
  }
  if (!isWebUri(uri)) {
    g_uri_unref(uri);
    throw ArgumentError("Stream address cannot be relayed: " + url);
  }
  char* origin = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                            g_uri_get_host(uri), g_uri_get_port(uri), "", nullptr, nullptr);
  ParsedSource source{origin, g_uri_get_path(uri)};
  g_free(origin);
  if (source.pathAndQuery.empty()) source.pathAndQuery = "/";
  if (const char* query = g_uri_get_query(uri)) source.pathAndQuery += std::string("?") + query;
  g_uri_unref(uri);
  return source;
}

// The text is copied, so a temporary will do. A message that has been paused must also be unpaused
// by the caller before this answer goes out.
void answerText(SoupServerMessage* message, int status, const std::string& text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
}

}  // namespace

// The HTTP client of one registration; fetches keep it while they run, so a proxy change
// leaves connected streams on the proxy they started with.
struct StreamRelay::Upstream {
  // Declared before the client because members are built in this order and the client's
  // constructor is given the clock.
  GLibClock clock;
  HttpClient client;

  explicit Upstream(const HttpProxy& proxy)
      : client(clock, {.connectionTimeout = std::chrono::seconds(20), .proxy = proxy}) {}
};

// One GET of the engine and the upstream fetch that answers it.
struct StreamRelay::Fetch {
  SoupServerMessage* message = nullptr;  // a ref, held until the fetch ends
  std::shared_ptr<Upstream> upstream;
  std::optional<HttpRequest> request;
  bool answering = false;  // the head went out; the body is being written
  bool ended = false;
  std::deque<std::size_t> queued;  // sizes of chunks not yet written to the engine
  // The sum of `queued`; the two must change together.
  std::size_t queuedBytes = 0;
  // Set only while the pump waits for the engine to catch up.
  std::optional<async::Completion> drained;
  // Both handlers carry a raw pointer to this Fetch, so end() has to disconnect them before the
  // Fetch can go away.
  gulong finishedHandler = 0;
  gulong wroteChunkHandler = 0;
  std::function<void()> onEnded;

  static void onFinished(SoupServerMessage*, gpointer self) {
    static_cast<Fetch*>(self)->end(false);
  }

  // Chunks are written in the order they were appended, so the oldest size is the one just sent:
  // with 4000 and 1000 queued, the sum drops from 5000 to 1000. The pump resumes once the sum is
  // back within the limit, not only when it reaches zero. A signal without a queued size is
  // ignored, as the deque has no front then.
  static void onWroteChunk(SoupServerMessage*, gpointer self) {
    auto* fetch = static_cast<Fetch*>(self);
    if (fetch->queued.empty()) return;
    fetch->queuedBytes -= fetch->queued.front();
    fetch->queued.pop_front();
    if (fetch->drained && fetch->queuedBytes <= kMaxQueuedBytes) fetch->drained->succeed();
  }

  // With `whole`, the answer is a complete body of our own (a rewritten playlist): status
  // 200, nothing about ranges.
  void startAnswer(const HttpResponse& response, bool whole = false) {
    // A playlist may have arrived as 206, but the rewritten text is a full body with a length of
    // its own.
    soup_server_message_set_status(message, whole ? 200 : response.status(), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const char* name : kForwardedAnswerHeaders) {
      if (whole &&
          (std::strcmp(name, "Content-Range") == 0 || std::strcmp(name, "Accept-Ranges") == 0)) {
        continue;
      }
      for (const auto& value : response.headerValues(name)) {
        soup_message_headers_append(headers, name, value.c_str());
      }
    }
    // No length is forwarded, so the closing chunk is what tells the engine that a body is
    // complete and not cut off.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    // Lets libsoup drop each chunk once written; otherwise an endless radio stream would pile up
    // in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    answering = true;
    soup_server_message_unpause(message);
  }

  void write(const Bytes& chunk) {
    // libsoup appends nothing for zero bytes, so a queued size of 0 would have no written chunk to
    // match it.
    if (chunk.empty()) return;
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             chunk.data(), chunk.size());
    queued.push_back(chunk.size());
    queuedBytes += chunk.size();
    // libsoup stops writing when it runs out of chunks, so each append has to wake it again.
    soup_server_message_unpause(message);
  }

  // Queues the closing chunk. The Fetch lives on until libsoup has written everything and
  // "finished" calls end().
  void complete() {
    soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
  }

  // The source failed: before the head the engine gets 502; in the middle of the body the
  // connection is cut, so the engine never takes a broken stream for a finished one.
  void fail(const std::string& reason) {
    if (!answering) {
      answerText(message, 502, "Stream relay: " + reason);
      soup_server_message_unpause(message);
    } else {
      cutConnection();
    }
  }

  // Shutting down both directions ends the connection without a closing chunk. The unpause lets
  // libsoup run into the closed socket and finish the message instead of leaving it paused.
  void cutConnection() {
    if (GSocket* socket = soup_server_message_get_socket(message)) {
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    soup_server_message_unpause(message);
  }

  // Ends the upstream connection and lets the pump finish. With `closeAnswer` (the relay
  // dropped the source while the engine still reads) the engine's connection goes too.
  void end(bool closeAnswer) {
    // Both the "finished" signal and endFetches lead here, so a second call must do nothing. The
    // flag is set before the abort and the wake-up below, because the pump tests it whenever it
    // resumes.
    if (ended) return;
    ended = true;
    // Disconnected first, so that closing the connection below cannot call back into this Fetch.
    g_signal_handler_disconnect(message, finishedHandler);
    g_signal_handler_disconnect(message, wroteChunkHandler);
    if (request) request->abort(SocketError("The stream relay connection was closed"));
    if (drained) drained->succeed();
    if (closeAnswer) {
      if (answering) {
        cutConnection();
      } else {
        // The head has not gone out yet, so the engine can still get a proper status.
        answerText(message, 410, "Stream relay: source dropped");
        soup_server_message_unpause(message);
      }
    }
    g_object_unref(std::exchange(message, nullptr));
    // The callback may drop the last reference to this Fetch. It has been moved into a local and
    // nothing after it uses a member.
    if (auto notify = std::exchange(onEnded, {})) notify();
  }
};

namespace {

using Relayed = std::function<std::optional<std::string>(const std::string&)>;

// An answer that carries the whole resource: 200, or 206 to the "bytes=0-" the engine tends
// to ask for ("bytes 0-<last>/<size>" with nothing left out).
bool wholeAnswer(const HttpResponse& response) {
  if (response.status() == 200) return true;
  const std::optional<std::string> range = response.header("Content-Range");
  unsigned long long last = 0;
  unsigned long long size = 0;
  return response.status() == 206 && range &&
         std::sscanf(range->c_str(), "bytes 0-%llu/%llu", &last, &size) == 2 && last + 1 == size;
}

// Takes its arguments by value because it goes on running after serve has returned. Each
// resumption may find the fetch ended and its message released, so `ended` is tested before the
// message is used.
async::Task<void> pump(std::shared_ptr<StreamRelay::Fetch> fetch, std::string url,
                       std::vector<std::pair<std::string, std::string>> forwarded,
                       Relayed relayed) {
  try {
    HttpRequest request = fetch->upstream->client.open(HttpMethod::kGet, url);
    for (const auto& [name, value] : forwarded) request.setHeader(name, value);
    // Stored before the first wait, so that end() can abort the request while send is still
    // pending.
    fetch->request = request;
    HttpResponse response = co_await request.send();
    if (fetch->ended) co_return;
    if (wholeAnswer(response) && isHlsPlaylist(response.mimeType(), url)) {
      // References resolve against where the playlist really came from.
      const std::string base = response.redirects().empty() ? url : response.redirects().back().url;
      // The playlist is read and rewritten before the head is sent, so a failure in either step
      // can still be answered with 502.
      const Bytes body = co_await response.readAll(StreamRelay::kMaxPlaylistBytes);
      if (fetch->ended) co_return;
      const std::string text = rewriteHlsPlaylist(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), base, relayed);
      fetch->startAnswer(response, true);
      fetch->write(Bytes(text.begin(), text.end()));
      fetch->complete();
      co_return;
    }
    fetch->startAnswer(response);
    while (auto chunk = co_await response.nextChunk()) {
      if (fetch->ended) co_return;
      fetch->write(*chunk);
      if (fetch->queuedBytes > StreamRelay::kMaxQueuedBytes) {
        // The engine reads slower than the source sends: wait instead of queueing more.
        async::Completion drained;
        fetch->drained = drained;
        co_await drained;
        // Cleared so that later written chunks do not signal a wait that is already over.
        fetch->drained.reset();
        if (fetch->ended) co_return;
      }
    }
    if (!fetch->ended) fetch->complete();
  } catch (...) {
    // The abort in end() can surface here as an exception too; with the fetch ended there is no
    // one left to answer.
    if (!fetch->ended) fetch->fail(async::describe(std::current_exception()));
  }
}

}  // namespace

StreamRelay::StreamRelay() {
  server_ = soup_server_new("server-header", "tavirel-relay", nullptr);
  // A null path makes this the handler for each path, so serve does all the matching itself.
  soup_server_add_handler(server_, nullptr, &StreamRelay::onRequest, this, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port, which is read back below once the server listens.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GError* error = nullptr;
  const bool ok =
      soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string reason = error->message;
    g_error_free(error);
    // A constructor that throws gets no destructor call, so the server is released here.
    g_object_unref(server_);
    throw SocketError("The stream relay could not listen: " + reason);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// The flag is cleared first: callbacks held by fetches and pumps may outlive the relay, and they
// test it before using `this`.
StreamRelay::~StreamRelay() {
  *alive_ = false;
  endFetches();
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string StreamRelay::add(const std::string& url, const HttpProxy& proxy) {
  ParsedSource source = parseSource(url);
  auto upstream = std::make_shared<Upstream>(proxy);
  Registration next{randomToken(), std::move(source.origin), std::move(upstream)};
  clear();
  current_ = std::move(next);
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + current_->token + source.pathAndQuery;
}

// Needs a current registration, which the callback built in serve checks first. An origin already
// known keeps its token, so a playlist with many segments on one host uses up one entry. Throws
// ArgumentError for an address that cannot be relayed.
std::string StreamRelay::relayedAddress(const std::string& absolute) {
  const std::string relay = "http://127.0.0.1:" + std::to_string(port_) + "/";
  ParsedSource source = parseSource(absolute);
  if (source.origin == current_->origin) return relay + current_->token + source.pathAndQuery;
  for (const auto& [token, origin] : current_->others) {
    if (origin == source.origin) return relay + token + source.pathAndQuery;
  }
  // A playlist naming ever new hosts gets no further tokens: its addresses answer 404.
  if (current_->others.size() >= kMaxOrigins) return relay + "unknown";
  const std::string token = randomToken();
  current_->others.emplace(token, std::move(source.origin));
  return relay + token + source.pathAndQuery;
}

// The registration goes first, so a request or playlist handled while the fetches end no longer
// finds the source.
void StreamRelay::clear() {
  current_.reset();
  endFetches();
}

void StreamRelay::endFetches() {
  // Each end() calls back to erase its entry from fetches_. Moving the map out keeps this loop's
  // iterators valid and holds each Fetch until its end() has returned.
  auto fetches = std::exchange(fetches_, {});
  for (auto& [id, fetch] : fetches) fetch->end(true);
}

// Asks the listening sockets themselves and does not rely on port_. A socket whose local address
// cannot be read is left out.
std::vector<std::string> StreamRelay::boundAddresses() const {
  std::vector<std::string> addresses;
  for (GSList* l = soup_server_get_listeners(server_); l; l = l->next) {
    GSocketAddress* local = g_socket_get_local_address(static_cast<GSocket*>(l->data), nullptr);
    if (!local) continue;
    char* host =
        g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local)));
    addresses.push_back(
        std::string(host) + ":" +
        std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local))));
    g_free(host);
    g_object_unref(local);
  }
  return addresses;
}

void StreamRelay::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                            void* self) {
  static_cast<StreamRelay*>(self)->serve(message);
}

void StreamRelay::serve(SoupServerMessage* message) {
  // For "/abc/live" the second slash is at 4, giving token "abc" and rest "/live". "/abc" has no
  // second slash, so the token runs to the end and the rest becomes "/". A bare "/" yields an
  // empty token and 404.
  GUri* uri = soup_server_message_get_uri(message);
  const std::string path = g_uri_get_path(uri);
  // "/" token, then the source's own path ("/..." or nothing).
  const std::size_t tokenEnd = std::min(path.find('/', 1), path.size());
  const std::string token = path.substr(1, tokenEnd - 1);
  const std::string* origin = nullptr;
  if (current_ && token == current_->token) {
    origin = &current_->origin;
  } else if (current_) {
    if (const auto other = current_->others.find(token); other != current_->others.end()) {
      origin = &other->second;
    }
  }
  if (!origin || token.empty()) {
    // The message is not paused yet, so this answer goes out as soon as the handler returns.
    answerText(message, 404, "Not found");
    return;
  }
  if (std::strcmp(soup_server_message_get_method(message), SOUP_METHOD_GET) != 0) {
    answerText(message, 405, "Only GET is relayed");
    soup_message_headers_append(soup_server_message_get_response_headers(message), "Allow", "GET");
    return;
  }
  std::string rest = path.substr(tokenEnd);
  if (rest.empty()) rest = "/";
  std::string url = *origin + rest;
  if (const char* query = g_uri_get_query(uri)) url += std::string("?") + query;

  std::vector<std::pair<std::string, std::string>> forwarded;
  SoupMessageHeaders* requestHeaders = soup_server_message_get_request_headers(message);
  for (const char* name : kForwardedRequestHeaders) {
    // Headers the engine did not send are not made up; without Range, for example, the source is
    // asked for the full resource.
    if (const char* value = soup_message_headers_get_one(requestHeaders, name)) {
      forwarded.emplace_back(name, value);
    }
  }

  auto fetch = std::make_shared<Fetch>();
  fetch->message = static_cast<SoupServerMessage*>(g_object_ref(message));
  // Shared with the registration, so replacing the source does not destroy a client whose fetch is
  // still winding down.
  fetch->upstream = current_->upstream;
  fetch->finishedHandler =
      g_signal_connect(message, "finished", G_CALLBACK(&Fetch::onFinished), fetch.get());
  fetch->wroteChunkHandler =
      g_signal_connect(message, "wrote-chunk", G_CALLBACK(&Fetch::onWroteChunk), fetch.get());
  const std::uint64_t id = nextFetchId_++;
  // Captures the id and not the Fetch, which would otherwise own itself through its callback.
  fetch->onEnded = [this, alive = alive_, id] {
    if (*alive) fetches_.erase(id);
  };
  // Entered before the pump starts, so clear() can find and end this fetch from then on.
  fetches_.emplace(id, fetch);
  // The handler returns without an answer; unless paused, libsoup would send a reply right away.
  soup_server_message_pause(message);
  // The token is copied because current_ may be replaced while the playlist loads, and comparing
  // tokens reveals that.
  Relayed relayed = [this, alive = alive_, registration = current_->token](
                        const std::string& absolute) -> std::optional<std::string> {
    // A playlist still arriving for a dropped source names nothing the engine may fetch.
    if (!*alive || !current_ || current_->token != registration) return "http://127.0.0.1:0/";
    try {
      return relayedAddress(absolute);
    } catch (const ArgumentError&) {
      // Tells the rewriter that this reference has no relay address, as with a scheme other than
      // web, without failing the playlist.
      return std::nullopt;
    }
  };
  async::spawn(pump(fetch, std::move(url), std::move(forwarded), std::move(relayed)));
}

}  // namespace tavirel
