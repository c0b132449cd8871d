// Real servers on 127.0.0.1 (random ports) that tests script: an HTTP server with handlers per
// path, a raw TCP server for answers no HTTP server would give, and a listener whose
// connections never complete. They run on the default main context.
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
typedef struct _GSocketService GSocketService;

namespace tavirel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query;  // without "?"; empty when there was none
  HeaderList headers;
  std::string body;

  // Values of `name` in any case, in the order received.
  std::vector<std::string> headerValues(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

// A body the test writes while the client reads: each write goes out as one HTTP chunk.
// Writes before a request is answered with it wait for it.
class LiveBody {
 public:
  LiveBody() = default;
  ~LiveBody();
  LiveBody(const LiveBody&) = delete;
  LiveBody& operator=(const LiveBody&) = delete;

  void write(std::string piece);
  // Ends the body.
  void finish();
  // A request is being answered with this body.
  bool attached() const { return message_ != nullptr || ended_; }
  // The answer is over: finished, or the connection went away (noticed on the next write).
  bool ended() const { return ended_; }

 private:
  friend class LoopbackServer;
  void attach(SoupServerMessage* message);
  void flush();
  static void onFinished(SoupServerMessage*, gpointer self);

  SoupServerMessage* message_ = nullptr;
  std::vector<std::string> queued_;
  bool finishQueued_ = false;
  bool ended_ = false;
};

// What the server answers. A body made of `pieces`, a stalled body or a live body goes out
// with chunked encoding; a plain `body` with Content-Length.
struct ServerReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::vector<std::string> pieces;             // sent one every `pieceInterval`
  std::chrono::milliseconds pieceInterval{0};  // the first piece goes at once
  bool stallBody = false;                      // after the body, neither end nor close
  std::chrono::milliseconds headDelay{0};      // wait before answering
  bool stallHead = false;                      // never answer
  std::shared_ptr<LiveBody> live;              // body written by the test

  static ServerReply text(std::string body, int status = 200,
                          std::string type = "text/plain; charset=utf-8");
  static ServerReply redirect(int status, std::string location);
};

class LoopbackServer {
 public:
  using Handler = std::function<ServerReply(const ReceivedRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;

  // Answers requests to exactly `path` (any method); other paths get 404.
  void route(std::string path, Handler handler);
  void route(std::string path, ServerReply reply);

  // Every request received, in order.
  const std::vector<ReceivedRequest>& requests() const { return requests_; }
  std::size_t requestCount(std::string_view path) const;

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer self);
  void answer(SoupServerMessage* message, ServerReply reply);
  void sendPieces(SoupServerMessage* message, std::vector<std::string> pieces,
                  std::chrono::milliseconds interval, bool stall);
  // Runs `action` after `delay` unless the server is gone by then.
  void later(std::chrono::milliseconds delay, std::function<void()> action);

  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<ReceivedRequest> requests_;
  std::vector<SoupServerMessage*> held_;  // answers the server keeps open (refs)
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A TCP server that reads each request head and answers with fixed bytes, for replies that
// are not valid HTTP, ICY status lines, bodies cut short and connection resets.
class RawServer {
 public:
  enum class Then { kClose, kReset, kHold };

  explicit RawServer(std::string reply, Then then = Then::kClose);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view pathAndQuery = "/") const;
  // The request heads received, in order.
  const std::vector<std::string>& heads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  GSocketService* service_ = nullptr;
  std::uint16_t port_ = 0;
};

// A loopback port whose connection attempts hang: its accept queue is full and nobody
// accepts, so the kernel drops further SYNs.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace tavirel::testing
