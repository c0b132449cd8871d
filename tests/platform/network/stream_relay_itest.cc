// The stream relay with real parts: an MP3 made by ffmpeg on a loopback server, microsocks as
// the SOCKS5 proxy, libmpv with no sound device, and our HTTP client as the engine's stand-in
// where a test needs to look at the relay's answers.
#include "app/platform/network/stream_relay.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_player_factory.h"
#include "app/platform/audio/mpv_audio_player.h"
#include "app/platform/network/http_client.h"
#include "tests/support/audio_feed_server.h"
#include "tests/support/hls_media.h"
#include "tests/support/library_leaks.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/test_media.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProxyServer;
using testing::runMainLoopUntil;

constexpr auto kLimit = 30s;

template <typename T>
std::optional<T> finish(async::Task<T> task, std::exception_ptr* error = nullptr) {
  std::optional<T> result;
  bool done = false;
  async::spawn([](async::Task<T> t, std::optional<T>& out, bool& flag,
                  std::exception_ptr* failure) -> async::Task<void> {
    try {
      out.emplace(co_await std::move(t));
    } catch (...) {
      if (failure) *failure = std::current_exception();
    }
    flag = true;
  }(std::move(task), result, done, error));
  EXPECT_TRUE(runMainLoopUntil([&] { return done; }, kLimit)) << "operation hung";
  return result;
}

bool finishVoid(async::Task<void> task) {
  bool done = false;
  bool ok = false;
  async::spawn([](async::Task<void> t, bool& flag, bool& succeeded) -> async::Task<void> {
    try {
      co_await std::move(t);
      succeeded = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    flag = true;
  }(std::move(task), done, ok));
  EXPECT_TRUE(runMainLoopUntil([&] { return done; }, kLimit)) << "operation hung";
  return ok;
}

// What a GET of `url` (straight, no proxy) gets: status, a header and the first body bytes.
struct Answer {
  int status = 0;
  std::optional<std::string> type;
  std::optional<std::string> icyName;
  std::optional<std::string> privateHeader;
  std::string start;
};

async::Task<Answer> get(std::string url, std::optional<std::string> range = std::nullopt) {
  GLibClock clock;
  HttpClient client(clock);
  HttpRequest request = client.open(HttpMethod::kGet, url);
  if (range) request.setHeader("Range", *range);
  HttpResponse response = co_await request.send();
  Answer answer{response.status(),
                response.header("Content-Type"),
                response.header("icy-name"),
                response.header("X-Private"),
                {}};
  if (response.status() == 200) {
    while (answer.start.size() < 8192) {
      auto chunk = co_await response.nextChunk();
      if (!chunk) break;
      answer.start.append(chunk->begin(), chunk->end());
    }
  }
  response.abort(SocketError("enough"));
  co_return answer;
}

class StreamRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initializeDesktopAudio();
    tone = new std::string(testing::makeMp3Tone(3, 64));
  }
  static void TearDownTestSuite() {
    delete tone;
    tone = nullptr;
  }
  static std::string* tone;

  // "/live.mp3" is the tone repeated for ever, faster than real time, as a chunked ICY-like
  // answer; "/fast.mp3" goes as fast as the reader takes it.
  StreamRelayTest() {
    server_.feed("/live.mp3", testing::FedBody{.data = *tone,
                                               .interval = 20ms,
                                               .headers = {{"icy-name", "Relay Test FM"},
                                                           {"X-Private", "not for the engine"}}});
    server_.flood("/fast.mp3");
  }

  testing::AudioFeedServer server_;
  ProxyServer proxy_{ProxyServer::Kind::kSocks5};
};

std::string* StreamRelayTest::tone = nullptr;

TEST_F(StreamRelayTest, PlayerWithAProxyPlaysThroughTheRelayAndTheProxy) {
  MpvAudioPlayer player(MpvAudioPlayer::Options{.audioOutput = "null"});
  player.setProxy(proxy_.address());
  ASSERT_TRUE(finishVoid(player.load(server_.url("/live.mp3?station=1"))));
  ASSERT_TRUE(finishVoid(player.play()));
  EXPECT_TRUE(runMainLoopUntil([&] { return player.state().stable(); }, kLimit));
  EXPECT_TRUE(proxy_.carried(server_.port())) << proxy_.log();
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().front().target(), "/live.mp3?station=1");

  // Stopping ends the upstream connection, not only the engine's.
  ASSERT_TRUE(finishVoid(player.stop()));
  EXPECT_TRUE(runMainLoopUntil([&] { return server_.openFeeds() == 0; }, kLimit));

  // Without a proxy the engine fetches the stream itself; the proxy carries nothing more.
  player.setProxy(std::nullopt);
  const std::string before = proxy_.log();
  ASSERT_TRUE(finishVoid(player.load(server_.url("/live.mp3"))));
  EXPECT_EQ(proxy_.log(), before);
}

TEST_F(StreamRelayTest, HlsAddressesOnOtherHostsGoThroughTheProxyToo) {
  // The station's master playlist names a variant on another host, whose segments lie on a
  // third: the engine must reach all three through the relay, never directly.
  const testing::HlsMedia& media = testing::hlsMedia(testing::HlsKind::kClearTs);
  testing::LoopbackServer station;
  testing::LoopbackServer variants;
  testing::LoopbackServer segments;
  testing::serveHls(segments, media, "/media");
  const std::string type = "application/vnd.apple.mpegurl";
  variants.route("/low/index.m3u8",
                 testing::ServerReply::text(testing::hlsWindow(media, 0, media.segments.size(), 0,
                                                               true, segments.url("/media/")),
                                            200, type));
  station.route("/live.m3u8",
                testing::ServerReply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\n" +
                                               variants.url("/low/index.m3u8") + "\n",
                                           200, type));

  MpvAudioPlayer player(MpvAudioPlayer::Options{.audioOutput = "null"});
  player.setProxy(proxy_.address());
  ASSERT_TRUE(finishVoid(player.load(station.url("/live.m3u8"))));
  ASSERT_TRUE(finishVoid(player.play()));
  EXPECT_TRUE(runMainLoopUntil([&] { return player.state().stable(); }, kLimit));

  EXPECT_EQ(variants.requestCount("/low/index.m3u8"), 1u);
  EXPECT_GE(segments.requestCount("/media/" + media.segments[0].uri), 1u);
  for (const auto port : {station.port(), variants.port(), segments.port()}) {
    EXPECT_TRUE(proxy_.carried(port)) << port << "\n" << proxy_.log();
  }
  ASSERT_TRUE(finishVoid(player.stop()));
}

TEST_F(StreamRelayTest, EachProxyKindCarriesThePlayersStream) {
  for (auto kind : {ProxyServer::Kind::kSocks4, ProxyServer::Kind::kHttpConnect}) {
    testing::Socks4LeakScope library(kind == ProxyServer::Kind::kSocks4);
    ProxyServer proxy(kind);
    MpvAudioPlayer player(MpvAudioPlayer::Options{.audioOutput = "null"});
    player.setProxy(proxy.address());
    ASSERT_TRUE(finishVoid(player.load(server_.url("/live.mp3"))));
    ASSERT_TRUE(finishVoid(player.play()));
    EXPECT_TRUE(runMainLoopUntil([&] { return player.state().stable(); }, kLimit)) << proxy.url();
    EXPECT_TRUE(proxy.carried(server_.port())) << proxy.log();
    ASSERT_TRUE(finishVoid(player.stop()));
  }
}

TEST_F(StreamRelayTest, ANewLoadEndsTheUpstreamConnectionOfTheOldOne) {
  MpvAudioPlayer player(MpvAudioPlayer::Options{.audioOutput = "null"});
  player.setProxy(proxy_.address());
  ASSERT_TRUE(finishVoid(player.load(server_.url("/live.mp3"))));
  ASSERT_TRUE(finishVoid(player.play()));
  ASSERT_TRUE(runMainLoopUntil([&] { return player.state().stable(); }, kLimit));
  const int first = server_.feedsServed();

  ASSERT_TRUE(finishVoid(player.load(server_.url("/live.mp3?next"))));
  ASSERT_TRUE(finishVoid(player.play()));
  ASSERT_TRUE(runMainLoopUntil([&] { return player.state().stable(); }, kLimit));
  // Only the fetches of the new load are still open.
  EXPECT_TRUE(runMainLoopUntil([&] { return server_.openFeeds() == server_.feedsServed() - first; },
                               kLimit))
      << server_.openFeeds() << " of " << server_.feedsServed() << " still open";
  EXPECT_GE(server_.openFeeds(), 1);
}

TEST_F(StreamRelayTest, ServesOnlyItsCurrentSourceOnLoopback) {
  StreamRelay relay;
  EXPECT_EQ(relay.boundAddresses(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(relay.port())});

  const std::string address = relay.add(server_.url("/live.mp3"), proxy_.address());
  const std::string base = "http://127.0.0.1:" + std::to_string(relay.port());
  ASSERT_EQ(address.rfind(base + "/", 0), 0u) << address;
  ASSERT_TRUE(address.ends_with("/live.mp3")) << address;

  // The source passes through: status, type and icy headers, the body as sent.
  auto answer = finish(get(address, "bytes=0-"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->type, "audio/mpeg");
  EXPECT_EQ(answer->icyName, "Relay Test FM");
  EXPECT_EQ(answer->privateHeader, std::nullopt);
  EXPECT_EQ(answer->start, tone->substr(0, answer->start.size()));
  EXPECT_GE(answer->start.size(), 8192u);
  EXPECT_EQ(server_.requests().back().range, "bytes=0-");
  EXPECT_TRUE(proxy_.carried(server_.port()));
  // The reader left: so did the relay's upstream connection.
  EXPECT_TRUE(runMainLoopUntil(
      [&] { return relay.activeFetches() == 0 && server_.openFeeds() == 0; }, kLimit));

  // The token stands for the source's origin, so references relative to the stream's
  // address (playlist segments) are fetched from the source's server through the proxy.
  const std::string sibling = address.substr(0, base.size() + 33) + "/hls/seg0.ts?k=1";
  EXPECT_EQ(finish(get(sibling))->status, 404);  // the loopback server has no such file
  EXPECT_EQ(server_.requests().back().target(), "/hls/seg0.ts?k=1");

  // Guesses and other paths get 404 without reaching the source.
  const std::string token = address.substr(base.size() + 1, 32);
  const int served = server_.feedsServed();
  for (const std::string& path :
       {std::string("/"), std::string("/live.mp3"), "/" + std::string(32, '0') + "/live.mp3",
        "/" + token.substr(0, 31) + "/live.mp3", "/" + token + "x/live.mp3"}) {
    SCOPED_TRACE(path);
    auto refused = finish(get(base + path));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
  }
  EXPECT_EQ(server_.feedsServed(), served);

  // A newer source replaces the older one, whose address is gone.
  const std::string next = relay.add(server_.url("/live.mp3?b"), proxy_.address());
  EXPECT_NE(next.substr(0, base.size() + 33), address.substr(0, base.size() + 33));
  EXPECT_EQ(finish(get(address))->status, 404);
  EXPECT_EQ(finish(get(next))->status, 200);

  // An upstream that cannot be reached is a 502, not an empty success.
  const std::string dead =
      relay.add(server_.url("/live.mp3"), HttpProxy::parse("socks5://127.0.0.1:1"));
  auto failed = finish(get(dead));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
}

TEST_F(StreamRelayTest, AReaderThatStallsHoldsBackTheUpstream) {
  StreamRelay relay;
  const std::string address = relay.add(server_.url("/fast.mp3"), proxy_.address());
  GLibClock clock;
  HttpClient client(clock);
  auto response = finish(client.open(HttpMethod::kGet, address).send());
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status(), 200);
  ASSERT_TRUE(finish(response->nextChunk()));
  // Nobody reads any more. What the source may send is bounded by the relay's queue plus the
  // sockets' buffers on the way; a relay that kept reading would pass this within moments.
  constexpr std::size_t kFar = 64u * 1024 * 1024;
  EXPECT_FALSE(runMainLoopUntil([&] { return server_.flooded() > kFar; }, 3s))
      << server_.flooded() << " bytes taken from the source";
  response->abort(SocketError("done"));
}

TEST_F(StreamRelayTest, BadSourcesAndProxiesAreRefusedAndKeepTheCurrentSource) {
  StreamRelay relay;
  const std::string address = relay.add(server_.url("/live.mp3"), proxy_.address());
  for (const std::string url : {"ftp://127.0.0.1/x.mp3", "not an address"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(relay.add(url, proxy_.address()), ArgumentError);
  }
  EXPECT_EQ(finish(get(address))->status, 200);
}

}  // namespace
}  // namespace tavirel
