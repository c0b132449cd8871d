#include "app/platform/network/http_client.h"

#include <gtest/gtest.h>

#include "app/platform/base/errors.h"
#include "app/platform/network/http_proxy.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using Kind = HttpProxy::Kind;

TEST(HttpProxyTest, SchemeChoosesTheProxyKindAndPortDefaultsTo80) {
  struct Case {
    const char* url;
    Kind kind;
    const char* host;
    std::uint16_t port;
    const char* resolverUri;
    const char* canonical;
  };
  const Case cases[] = {
      {"socks5://127.0.0.1", Kind::kSocks5, "127.0.0.1", 80, "socks5://127.0.0.1:80",
       "socks5://127.0.0.1:80"},
      {"socks4://proxy.lan:1080", Kind::kSocks4, "proxy.lan", 1080, "socks4://proxy.lan:1080",
       "socks4://proxy.lan:1080"},
      {"SOCKS5://proxy.lan:9050", Kind::kSocks5, "proxy.lan", 9050, "socks5://proxy.lan:9050",
       "socks5://proxy.lan:9050"},
      {"http://proxy.lan:3128/ignored/path", Kind::kHttpConnect, "proxy.lan", 3128,
       "tavirel-connect://proxy.lan:3128", "http://proxy.lan:3128"},
      {"http://proxy.lan", Kind::kHttpConnect, "proxy.lan", 80, "tavirel-connect://proxy.lan:80",
       "http://proxy.lan:80"},
      {"socks5://[::1]:65535", Kind::kSocks5, "::1", 65535, "socks5://[::1]:65535",
       "socks5://[::1]:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpProxy proxy = HttpProxy::parse(c.url);
    EXPECT_EQ(proxy.kind, c.kind);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.resolverUri(), c.resolverUri);
    EXPECT_EQ(proxy.url(), c.canonical);
    EXPECT_EQ(HttpProxy::parse(proxy.url()), proxy);
  }
}

TEST(HttpProxyTest, UnusableProxyUrlsAreRefused) {
  for (const char* url :
       {"", "not a url", "socks5://", "http://user:secret@proxy.lan:3128", "socks5://127.0.0.1:0",
        "socks5://127.0.0.1:70000", "https://proxy.lan:8443", "ftp://proxy.lan", "http://h/?q",
        "http://h#f"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(HttpProxy::parse(url), ArgumentError);
  }
}

TEST(HttpClientTest, OnlyAbsoluteHttpUrlsAndWellFormedHeadersAreAccepted) {
  testing::VirtualClock clock;
  HttpClient client(clock);
  for (const char* url : {"ftp://example.org/", "example.org/path", "http:///nohost", ""}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(client.open(HttpMethod::kGet, url), ArgumentError);
  }
  HttpRequest request = client.open(HttpMethod::kGet, "https://example.org/");
  EXPECT_THROW(request.setHeader("X-Bad", "a\r\nInjected: yes"), ArgumentError);
  EXPECT_THROW(request.setHeader("Bad Name", "v"), ArgumentError);
  EXPECT_THROW(request.setHeader("", "v"), ArgumentError);
  EXPECT_NO_THROW(request.setHeader("Icy-MetaData", "1"));
}

TEST(HttpClientTest, ClosedClientRefusesNewRequests) {
  testing::VirtualClock clock;
  HttpClient client(clock);
  client.close();
  EXPECT_TRUE(client.closed());
  EXPECT_THROW(client.open(HttpMethod::kGet, "http://127.0.0.1/"), StateError);
}

TEST(HttpClientTest, MethodNames) {
  EXPECT_STREQ(httpMethodName(HttpMethod::kGet), "GET");
  EXPECT_STREQ(httpMethodName(HttpMethod::kPost), "POST");
  EXPECT_STREQ(httpMethodName(HttpMethod::kPut), "PUT");
  EXPECT_STREQ(httpMethodName(HttpMethod::kPatch), "PATCH");
  EXPECT_STREQ(httpMethodName(HttpMethod::kDelete), "DELETE");
}

}  // namespace
}  // namespace tavirel
