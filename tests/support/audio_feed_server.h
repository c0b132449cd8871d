// A loopback server for audio streams on the default main context: per path, a whole body, an
// MP3 fed piece by piece like a radio server's live stream, a flood as fast as the reader takes
// it, or an answer that never comes. Plain http or https with a given certificate.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GTlsCertificate GTlsCertificate;

namespace tavirel::testing {

// How a fed body goes out: chunked, as audio/mpeg, the first piece at once.
struct FedBody {
  std::string data;
  std::size_t piece = 4096;
  // One piece per interval. Unpaced, a piece goes with each timer tick, so a late timer
  // delays the rest; paced, pieces fall due by the time since the answer started (the timer
  // looks five times per interval), which keeps a real bit rate however late it runs.
  std::chrono::milliseconds interval{100};
  bool paced = false;
  // Repeats `data` for ever; otherwise the body ends after it.
  bool endless = true;
  std::vector<std::pair<std::string, std::string>> headers{};
};

// A request as received.
struct AudioRequest {
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> range;
  // The client asked for ICY metadata blocks ("Icy-MetaData: 1"), as radio servers want
  // before they interleave any.
  bool icyMetadata = false;

  // The path with "?query" when there was a query.
  std::string target() const { return query ? path + "?" + *query : path; }
};

// Starts a 200 answer of chunked audio/mpeg whose written pieces are not kept, for servers of
// endless streams.
void startChunkedAudio(SoupServerMessage* message);

class AudioFeedServer {
 public:
  // Listens on 127.0.0.1 at a free port; https when `certificate` is given.
  explicit AudioFeedServer(GTlsCertificate* certificate = nullptr);
  ~AudioFeedServer();
  AudioFeedServer(const AudioFeedServer&) = delete;
  AudioFeedServer& operator=(const AudioFeedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery) const;

  // Answers requests to exactly `path`; other paths get 404.
  void serve(std::string path, std::string type, std::string body);
  void feed(std::string path, FedBody body);
  // Chunked audio/mpeg of 64 KiB pieces, the next once the last was written.
  void flood(std::string path);
  // Never answered: the request stays open until the client or the server goes.
  void hold(std::string path);

  // Every request received, in order.
  const std::vector<AudioRequest>& requests() const { return requests_; }
  int requestCount(std::string_view path) const;
  // Fed answers started so far, and those not yet finished.
  int feedsServed() const { return static_cast<int>(feeds_.size()); }
  int openFeeds() const;
  // Bytes put out by floods so far.
  std::size_t flooded() const { return flooded_; }

 private:
  struct Feed;
  using Handler = std::function<void(SoupServerMessage*)>;

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer self);
  static void onFloodWritten(SoupServerMessage* message, gpointer self);
  void startFeed(SoupServerMessage* message, std::shared_ptr<const FedBody> body);

  SoupServer* server_ = nullptr;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<AudioRequest> requests_;
  std::vector<std::unique_ptr<Feed>> feeds_;
  std::vector<SoupServerMessage*> kept_;  // held and flooded answers (refs)
  std::size_t flooded_ = 0;
};

}  // namespace tavirel::testing
