#include <gtest/gtest.h>

#include "app/platform/base/errors.h"
#include "app/platform/network/http_client.h"
#include "tests/support/library_leaks.h"
#include "tests/support/loopback_server.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using async::runUntilComplete;
using async::Task;
using testing::LoopbackServer;
using testing::ProxyServer;
using testing::ServerReply;

Task<std::string> fetchText(HttpClient& client, std::string url) {
  HttpResponse response = co_await client.open(HttpMethod::kGet, url).send();
  EXPECT_EQ(response.status(), 200);
  const Bytes body = co_await response.readAll(1 << 20);
  co_return std::string(body.begin(), body.end());
}

TEST(HttpProxyItest, EveryProxyKindCarriesPlainHttpRequests) {
  LoopbackServer server;
  server.route("/via", ServerReply::text("through the proxy"));
  struct Case {
    const char* name;
    ProxyServer::Kind kind;
  };
  const Case cases[] = {
      {"SOCKS5 (microsocks)", ProxyServer::Kind::kSocks5},
      {"SOCKS4 (danted)", ProxyServer::Kind::kSocks4},
      // The target is plain http: the request must still be tunnelled with CONNECT.
      {"HTTP CONNECT (tinyproxy)", ProxyServer::Kind::kHttpConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Socks4LeakScope library(c.kind == ProxyServer::Kind::kSocks4);
    ProxyServer proxy(c.kind, {server.port()});
    testing::VirtualClock clock;
    HttpClient client(clock, {.proxy = proxy.address()});
    const std::size_t before = server.requests().size();
    EXPECT_EQ(runUntilComplete(fetchText(client, server.url("/via"))), "through the proxy");
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_TRUE(proxy.carried(server.port())) << proxy.log();
  }
}

TEST(HttpProxyItest, RefusedTunnelIsASocketError) {
  LoopbackServer server;
  server.route("/via", ServerReply::text("unreachable"));
  // Tunnels only to port 9, not to the server.
  ProxyServer proxy(ProxyServer::Kind::kHttpConnect, {9});
  testing::VirtualClock clock;
  HttpClient client(clock, {.proxy = proxy.address()});
  try {
    runUntilComplete(fetchText(client, server.url("/via")));
    ADD_FAILURE() << "the proxy should have refused";
  } catch (const SocketError& e) {
    EXPECT_NE(std::string(e.what()).find("refused the tunnel: 403"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpProxyItest, SilentHttpProxyRunsIntoTheConnectionTimeout) {
  // Reads the CONNECT request and never answers it.
  testing::RawServer silent("", testing::RawServer::Then::kHold);
  GLibClock clock;
  HttpClient client(
      clock, {.connectionTimeout = std::chrono::milliseconds(200),
              .proxy = HttpProxy::parse("http://127.0.0.1:" + std::to_string(silent.port()))});
  EXPECT_THROW(runUntilComplete(fetchText(client, "http://127.0.0.1:9/path?q")), TimeoutError);
  ASSERT_EQ(silent.heads().size(), 1u);
  EXPECT_EQ(silent.heads().front(), "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n");
}

TEST(HttpProxyItest, UnreachableProxyIsASocketError) {
  LoopbackServer server;
  testing::VirtualClock clock;
  std::optional<HttpProxy> address;
  {
    ProxyServer gone(ProxyServer::Kind::kSocks5);
    address = gone.address();
  }
  HttpClient client(clock, {.proxy = address});
  EXPECT_THROW(runUntilComplete(fetchText(client, server.url("/"))), SocketError);
}

}  // namespace
}  // namespace tavirel
