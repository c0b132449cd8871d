// Proxy addresses for the HTTP client and the GIO proxy resolver that applies them.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavirel {

struct HttpProxy {
  enum class Kind { kHttpConnect, kSocks4, kSocks5 };
  Kind kind = Kind::kHttpConnect;
  std::string host;
  std::uint16_t port = 80;

  // "socks4" and "socks5" name SOCKS proxies; any other scheme an HTTP proxy used through
  // CONNECT. Port 80 when the URL has none; a path is ignored. A URL that does not parse,
  // has no host or carries credentials fails with ArgumentError.
  static HttpProxy parse(std::string_view url);

  // The proxy URI handed to GIO, whose scheme selects the GProxy implementation.
  std::string resolverUri() const;
};

// A resolver that sends every connection, loopback included, through `proxy` (owned ref).
GProxyResolver* newHttpProxyResolver(const HttpProxy& proxy);

}  // namespace tavirel
