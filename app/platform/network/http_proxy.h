// Proxy addresses for the HTTP client and the GIO proxy resolver that applies them.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavirel {

// The one form a proxy address takes once it has been read: the settings parse the listener's
// text into it, and playback and recording connect through what it says.
struct HttpProxy {
  enum class Kind { kHttpConnect, kSocks4, kSocks5 };
  Kind kind = Kind::kHttpConnect;
  std::string host;
  std::uint16_t port = 80;

  // Reads "http://", "socks4://" or "socks5://" addresses (scheme in any case) with a host,
  // an optional port from 1 to 65535 (80 when none) and an optional path, which is ignored.
  // Anything else (another scheme, credentials, a query or fragment, port 0) fails with
  // ArgumentError.
  static HttpProxy parse(std::string_view url);

  // The address in canonical form, port included ("socks5://127.0.0.1:1080").
  std::string url() const;

  // The proxy URI handed to GIO, whose scheme selects the GProxy implementation.
  std::string resolverUri() const;

  friend bool operator==(const HttpProxy&, const HttpProxy&) = default;
};

// A resolver that sends every connection, loopback included, through `proxy` (owned ref).
GProxyResolver* newHttpProxyResolver(const HttpProxy& proxy);

}  // namespace tavirel
