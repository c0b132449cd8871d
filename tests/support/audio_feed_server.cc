/*
 * Answers loopback HTTP requests from a table of handlers keyed by path, so tests can play against
 * audio streams whose timing they control. onRequest records each request and then runs the
 * handler for its path, or answers 404. Fed answers are driven by a GLib timer per Feed, floods by
 * libsoup's signal for a written chunk, and held ones stay paused. All of this happens in
 * callbacks on the main context, so nothing moves unless the test lets that context run.
 */
#include "tests/support/audio_feed_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

namespace tavirel::testing {

using SteadyClock = std::chrono::steady_clock;

void startChunkedAudio(SoupServerMessage* message) {
  soup_server_message_set_status(message, 200, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Chunked encoding needs no length up front, which an endless answer could not give.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "audio/mpeg", nullptr);
  soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
}

// One fed answer; it holds the message until the answer is finished.
struct AudioFeedServer::Feed {
  // An owned reference, null once the feed has stopped; open() relies on that.
  SoupServerMessage* message;
  std::shared_ptr<const FedBody> body;
  SteadyClock::time_point start = SteadyClock::now();
  std::size_t offset = 0;
  std::size_t pieces = 0;
  guint timer = 0;

  Feed(SoupServerMessage* m, std::shared_ptr<const FedBody> b)
      : message(SOUP_SERVER_MESSAGE(g_object_ref(m))), body(std::move(b)) {}
  ~Feed() { stop(); }
  // The timer and the signal carry this object's address, and a copy would release the same
  // message reference again.
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  bool open() const { return message != nullptr; }

  // May run twice, from the finished signal and again from the destructor, so each handle is
  // cleared as it is released. Removing the timer and the signal handler ensures that no callback
  // reaches a destroyed Feed.
  void stop() {
    if (timer) g_source_remove(std::exchange(timer, 0));
    if (!message) return;
    g_signal_handlers_disconnect_by_data(message, this);
    g_object_unref(std::exchange(message, nullptr));
  }

  // Appends the pieces due; false once the body is complete.
  bool step() {
    const FedBody& fed = *body;
    SoupMessageBody* out = soup_server_message_get_response_body(message);
    // Paced, the number due follows from the elapsed time: with an interval of 100 ms, 250 ms
    // after the start gives 2 + 1 = 3, so if one piece has gone out the loop appends two. Unpaced,
    // the loop appends exactly one.
    const std::size_t due =
        fed.paced ? static_cast<std::size_t>((SteadyClock::now() - start) / fed.interval) + 1
                  : pieces + 1;
    for (; pieces < due; ++pieces) {
      // The end is noticed when the next piece falls due, not along with the last one. For 10000
      // bytes in pieces of 4096, three steps send 4096, 4096 and 1808 bytes, and a fourth
      // completes the body or starts again from offset 0.
      if (offset >= fed.data.size()) {
        if (!fed.endless) {
          soup_message_body_complete(out);
          soup_server_message_unpause(message);
          return false;
        }
        offset = 0;
      }
      const std::size_t n = std::min(fed.piece, fed.data.size() - offset);
      soup_message_body_append(out, SOUP_MEMORY_COPY, fed.data.data() + offset, n);
      offset += n;
    }
    // libsoup pauses a chunked answer that has run out of chunks, so new ones are only sent after
    // this call.
    soup_server_message_unpause(message);
    return true;
  }

  static gboolean tick(gpointer self) {
    auto* feed = static_cast<Feed*>(self);
    if (feed->step()) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first; otherwise
    // stop() would try to remove a source that no longer exists.
    feed->timer = 0;
    return G_SOURCE_REMOVE;
  }

  static void finished(SoupServerMessage*, gpointer self) { static_cast<Feed*>(self)->stop(); }
};

AudioFeedServer::AudioFeedServer(GTlsCertificate* certificate) : tls_(certificate != nullptr) {
  server_ = soup_server_new(nullptr, nullptr);
  if (certificate) g_object_set(server_, "tls-certificate", certificate, nullptr);
  GError* error = nullptr;
  const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                            (tls_ ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // Port 0 lets the system choose a free port, which is then read back from the server's own URI.
  if (!soup_server_listen_local(server_, 0, options, &error)) {
    std::string message = error->message;
    g_error_free(error);
    // The destructor does not run when a constructor throws, so the server is released here.
    g_object_unref(server_);
    throw std::runtime_error("Audio feed server cannot listen: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A null path makes this the handler for every path; onRequest does the matching itself.
  soup_server_add_handler(server_, nullptr, &AudioFeedServer::onRequest, this, nullptr);
}

AudioFeedServer::~AudioFeedServer() {
  // The order matters: first no new requests, then no callbacks from feeds and floods, and only
  // then the disconnect, which can end open messages and would otherwise call back into an object
  // being destroyed. The kept references go last.
  soup_server_remove_handler(server_, nullptr);
  feeds_.clear();
  for (auto* message : kept_) g_signal_handlers_disconnect_by_data(message, this);
  soup_server_disconnect(server_);
  g_object_unref(server_);
  for (auto* message : kept_) g_object_unref(message);
}

std::string AudioFeedServer::url(std::string_view pathAndQuery) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(pathAndQuery);
}

void AudioFeedServer::serve(std::string path, std::string type, std::string body) {
  routes_[std::move(path)] = [type = std::move(type), body = std::move(body)](auto* message) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  };
}

void AudioFeedServer::feed(std::string path, FedBody body) {
  // Each request to the path gets a Feed with its own position and timer, while all of them read
  // the same data.
  auto shared = std::make_shared<const FedBody>(std::move(body));
  routes_[std::move(path)] = [this, shared](auto* message) { startFeed(message, shared); };
}

void AudioFeedServer::flood(std::string path) {
  routes_[std::move(path)] = [this](auto* message) {
    startChunkedAudio(message);
    kept_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(&AudioFeedServer::onFloodWritten), this);
    // The signal only fires after a chunk has been written, so the first piece is put in by hand
    // to start the chain.
    onFloodWritten(message, this);
  };
}

void AudioFeedServer::hold(std::string path) {
  routes_[std::move(path)] = [this](auto* message) {
    kept_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    // Without the pause libsoup would send a response as soon as the handler returned.
    soup_server_message_pause(message);
  };
}

int AudioFeedServer::requestCount(std::string_view path) const {
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const auto& r) { return r.path == path; }));
}

int AudioFeedServer::openFeeds() const {
  return static_cast<int>(
      std::count_if(feeds_.begin(), feeds_.end(), [](const auto& f) { return f->open(); }));
}

void AudioFeedServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                                GHashTable*, gpointer self) {
  auto* me = static_cast<AudioFeedServer*>(self);
  AudioRequest request{path, std::nullopt, std::nullopt};
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) {
    request.query = query;
  }
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
  if (const char* range = soup_message_headers_get_one(asked, "Range")) request.range = range;
  const char* icy = soup_message_headers_get_one(asked, "Icy-MetaData");
  request.icyMetadata = icy && std::string_view(icy) == "1";
  // Recorded before the lookup, so requests that end in 404 or are held count too.
  me->requests_.push_back(std::move(request));

  auto route = me->routes_.find(path);
  if (route != me->routes_.end()) {
    route->second(message);
    return;
  }
  static constexpr std::string_view kNotFound = "Not found";
  soup_server_message_set_status(message, 404, nullptr);
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, kNotFound.data(),
                                   kNotFound.size());
}

void AudioFeedServer::onFloodWritten(SoupServerMessage* message, gpointer self) {
  // Static, because SOUP_MEMORY_STATIC makes libsoup use these bytes in place without copying
  // them.
  static const std::string piece(64 * 1024, 'x');
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC,
                           piece.data(), piece.size());
  // Counts bytes when they are queued, so the total can run ahead of what the reader has received.
  static_cast<AudioFeedServer*>(self)->flooded_ += piece.size();
  soup_server_message_unpause(message);
}

void AudioFeedServer::startFeed(SoupServerMessage* message, std::shared_ptr<const FedBody> body) {
  startChunkedAudio(message);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : body->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Taken before `body` is moved into the Feed, which leaves the pointer empty. An interval of 100
  // ms gives a 20 ms timer when paced; below 5 ms the division yields 0, which is raised to 1
  // where the timer is created.
  const auto interval = body->paced ? body->interval / 5 : body->interval;
  auto feed = std::make_unique<Feed>(message, std::move(body));
  g_signal_connect(message, "finished", G_CALLBACK(&Feed::finished), feed.get());
  // The first piece goes out here, without waiting for the timer. If the body is already complete,
  // no timer is started.
  if (feed->step()) {
    feed->timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(1, interval.count())),
                                &Feed::tick, feed.get());
  }
  // Finished feeds stay in the list, so its size counts the answers started. Holding them by
  // pointer keeps the addresses given to the timer and signal valid as the vector grows.
  feeds_.push_back(std::move(feed));
}

}  // namespace tavirel::testing
