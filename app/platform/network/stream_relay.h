// A loopback HTTP server that hands streams to the audio engine while they are fetched through
// the listener's proxy. The engine cannot use SOCKS proxies (and quietly connects directly when
// given one), so the player gives it a relay address instead and our HTTP client, which
// tunnels through SOCKS4, SOCKS5 and HTTP CONNECT, fetches the real source.
//
// Only 127.0.0.1 is listened on. Each source is served under a path that starts with 128
// random bits, so no other local program can make the relay fetch for it; any other path gets
// 404. The token stands for the source's origin: the address handed out keeps the source's
// path and query behind it. HLS playlists are passed on rewritten: every address they name
// (variants, segments, keys, initialisation sections) becomes a relay address under the token
// of its origin, so the engine never connects to any of them itself.
//
// Every GET starts its own upstream fetch (the engine may probe or reconnect), with its Range
// and Icy-MetaData headers forwarded. Status, Content-Type, Content-Range and the icy-* headers
// are passed back, and the body chunk by chunk as it arrives: the next upstream chunk is read
// only while less than kMaxQueuedBytes waits to be written to the engine. When the engine stops
// reading or goes away, the upstream connection is ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/network/http_proxy.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace tavirel {

class StreamRelay {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
  // A larger playlist is refused (502): it is held whole while its addresses are rewritten.
  static constexpr std::size_t kMaxPlaylistBytes = 1024 * 1024;
  // Origins one source's playlists may lead to.
  static constexpr std::size_t kMaxOrigins = 64;

  // Listens on 127.0.0.1 at a free port; SocketError when that fails.
  StreamRelay();
  // Ends every fetch in flight.
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // Registers `url` (absolute http or https) to be fetched through `proxy` and returns the
  // loopback address that serves it. Replaces the earlier registration: its address gets 404
  // from now on and its fetches end. An invalid proxy or URL fails with ArgumentError and
  // leaves the earlier registration in place.
  std::string add(const std::string& url, const HttpProxy& proxy);
  // Drops the registration and ends its fetches.
  void clear();

  std::uint16_t port() const { return port_; }
  // The local addresses the server listens on, as "host:port".
  std::vector<std::string> boundAddresses() const;
  // Fetches whose answer to the engine is still open.
  std::size_t activeFetches() const { return fetches_.size(); }

  struct Fetch;
  struct Upstream;

 private:
  struct Registration {
    std::string token;
    std::string origin;  // scheme://host[:port] of the source
    std::shared_ptr<Upstream> upstream;
    // Tokens of the other origins the source's playlists named, and their origins.
    std::map<std::string, std::string> others = {};
  };

  // The relay address of `absolute` (an http or https address a playlist of the current
  // source named) under the token of its origin, made on first use.
  std::string relayedAddress(const std::string& absolute);

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        void* self);
  void serve(SoupServerMessage* message);
  void endFetches();

  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  std::optional<Registration> current_;
  std::uint64_t nextFetchId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
