// Real proxy servers on free loopback ports, each with its configuration and log in a
// temporary directory: microsocks (SOCKS5), danted (SOCKS4) and tinyproxy (HTTP CONNECT).
#pragma once

#include "app/platform/network/http_proxy.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace tavirel::testing {

class ProxyServer {
 public:
  enum class Kind { kSocks5, kSocks4, kHttpConnect };

  // Starts the proxy and returns once it accepts connections; fails with std::runtime_error
  // (carrying the proxy's output) when it does not come up. With `tunnelPorts`, tinyproxy
  // tunnels only to those ports; without, to any.
  explicit ProxyServer(Kind kind, std::vector<std::uint16_t> tunnelPorts = {});
  // Stops the proxy and removes its directory.
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "socks5://127.0.0.1:<port>", "socks4://…" or "http://…".
  std::string url() const;
  HttpProxy address() const { return HttpProxy::parse(url()); }

  // Whether the proxy's log shows it connected to 127.0.0.1:<targetPort> on a client's
  // behalf (through CONNECT for tinyproxy). Waits up to `limit` for the line to appear.
  bool carried(std::uint16_t targetPort,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The proxy's log and output so far.
  std::string log() const;

 private:
  void launch(const std::vector<std::string>& argv);
  void stop();
  bool waitUntilListening(std::chrono::milliseconds limit);

  Kind kind_;
  std::filesystem::path dir_;
  std::filesystem::path logFile_;
  std::filesystem::path outputFile_;
  GSubprocess* process_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace tavirel::testing
