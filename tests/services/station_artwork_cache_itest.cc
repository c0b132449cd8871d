// The logo cache against a real loopback cloud: which URLs may be fetched, shared downloads,
// refused answers, size and dimension limits, damaged cache files and the time limits.
#include "app/services/station_artwork_cache.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_cloud.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudRequest;
using ::testing::HasSubstr;
using testing::TestCloud;
using testing::VirtualClock;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

const std::string kHash64(64, 'a');

// Runs what is ready on the default context and returns without blocking. Data still on its way
// from a server is not waited for, so an outcome that depends on it needs waitFor() instead.
void drainMainContext() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// One colour compresses to a few kilobytes even at 4096 × 4096.
std::string encodeImage(int width, int height, const char* type) {
  // No alpha channel, so the last byte of the fill colour below has no effect and the same pixels
  // can go to savers that store no transparency.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The type string picks a gdk-pixbuf saver, so the WebP cases need an installed module that can
  // write that format, not just read it.
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  g_object_unref(pixbuf);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns a string.
  EXPECT_TRUE(saved) << (error ? error->message : "");
  g_clear_error(&error);
  // The length is passed explicitly because image data contains zero bytes. After a failed save
  // the buffer is null and the size 0, which gives an empty string.
  std::string out(buffer ? buffer : "", size);
  g_free(buffer);
  return out;
}

// Encoded once on first use, so the bytes a route serves and the bytes a test later compares with
// the stored file come from the same string.
const std::string& smallPng() {
  static const std::string png = encodeImage(64, 48, "png");
  return png;
}

// The content type is image/png whatever the bytes are. JPEG and WebP data sent this way is still
// expected to be stored and BMP data refused, so the tests rely on the format being taken from the
// content.
CloudAnswer image(std::string bytes) {
  return CloudAnswer::raw(200, std::move(bytes), "image/png");
}

// A missing folder counts as empty; without the check the iterator would throw. The order of
// entries is unspecified, so callers compare against no more than one path.
std::vector<fs::path> filesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) out.push_back(entry.path());
  }
  return out;
}

// A lookup running in the background while the test moves the clock.
struct Outcome {
  // Has to be checked before `file` means anything: an empty `file` is both the state before the
  // end and the result of a failed lookup.
  bool done = false;
  std::optional<fs::path> file;
};

// Returns without waiting for the result. The outcome is shared between the test and the
// coroutine, so it stays valid whichever of them finishes first.
std::shared_ptr<Outcome> start(async::Task<std::optional<fs::path>> lookup) {
  auto outcome = std::make_shared<Outcome>();
  // The lambda captures nothing on purpose. Parameters are moved into the coroutine frame, whereas
  // captures would live in the closure, a temporary that is gone once this statement ends while
  // the coroutine may still be suspended.
  async::spawn([](async::Task<std::optional<fs::path>> lookup,
                  std::shared_ptr<Outcome> out) -> async::Task<void> {
    out->file = co_await std::move(lookup);
    out->done = true;
  }(std::move(lookup), outcome));
  return outcome;
}

// The assertion inside returns only from this helper. After a failed wait the calling test goes
// on, so it must not take a result for granted.
void waitFor(const Outcome& outcome) {
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return outcome.done; }));
}

class ArtworkCacheTest : public ::testing::Test {
 protected:
  std::string logoUrl(const std::string& name = "logo") const {
    return cloud.url("/station-logos/12/" + name + ".png");
  }
  std::string routePath(const std::string& name = "logo") const {
    return "/station-logos/12/" + name + ".png";
  }
  // Runs the main loop until the lookup ends and leaves the virtual clock where it is, so tests of
  // time limits use start() and advance the clock themselves.
  std::optional<fs::path> lookup(const std::string& url) {
    return async::runUntilComplete(cache.fileFor(url));
  }
  // The lookup's result and what it wrote on the debug console.
  std::pair<std::optional<fs::path>, std::string> lookupLogged(const std::string& url) {
    // The capture encloses just this one lookup. GoogleTest allows one stderr capture at a time,
    // so it has to be collected before another begins.
    CaptureStderr();
    auto file = lookup(url);
    return {file, GetCapturedStderr()};
  }

  // Declaration order matters: the cache's initialiser uses the clock, the paths and the cloud's
  // origin, so all three must be constructed before it. Destruction runs the other way and takes
  // the cache first.
  VirtualClock clock;
  testing::TempPaths paths;
  TestCloud cloud;
  StationArtworkCache cache{clock, paths, parseApiBase(cloud.origin())};
};

TEST_F(ArtworkCacheTest, OnlyLogoUrlsOfTheCloudOriginAreValid) {
  const std::string origin = cloud.origin();
  const std::string port = std::to_string(cloud.port());
  EXPECT_TRUE(cache.validUrl(origin + "/station-logos/0f/" + std::string(64, 'e') + ".webp"));
  EXPECT_TRUE(cache.validUrl(origin + "/station-logos/07/Radio_One-2.gif"));
  // The scheme is compared without regard to case, and the origin still has to match in host and
  // port.
  EXPECT_TRUE(cache.validUrl("HTTP://127.0.0.1:" + port + "/station-logos/07/a.jpg"));

  for (const std::string& url :
       {"http://localhost:" + port + "/station-logos/07/a.png",  // another host
        "http://127.0.0.1:" + std::to_string(cloud.port() + 1) + "/station-logos/07/a.png",
        "https://127.0.0.1:" + port + "/station-logos/07/a.png",         // another scheme
        "http://user@127.0.0.1:" + port + "/station-logos/07/a.png",     // user info
        origin + "/station-logos/07/a.png?size=64",                      // query
        origin + "/station-logos/07/a.png?",                             // empty query
        origin + "/station-logos/07/a.png#top",                          // fragment
        origin + "/logos/07/a.png",                                      // other folder
        origin + "/api/v1/station-logos/07/a.png",                       // not at the root
        origin + "/x/../station-logos/07/a.png",                         // dot segments
        origin + "/station-logos/07/../07/a.png",                        //
        origin + "/station-logos/07/a%2Epng",                            // encoded
        origin + "/station-logos/0F/" + std::string(64, 'E') + ".png",   // upper-case hex
        origin + "/station-logos/07/a.jpeg",                             // extension
        origin + "/station-logos/123/a.png",                             // three digits
        origin + "/station-logos/07/" + std::string(129, 'a') + ".png",  // name too long
        std::string("/station-logos/07/a.png"),                          // relative
        std::string("not a url"), std::string()}) {
    EXPECT_FALSE(cache.validUrl(url)) << url;
    // The lookup must apply the same check itself: callers may pass any string and get no file
    // back rather than an error.
    EXPECT_EQ(lookup(url), std::nullopt) << url;
  }
  // Not one of them was asked for, although the cloud would have answered.
  EXPECT_TRUE(cloud.requests().empty());
}

// Only validUrl() is called, so no server is needed. Port 443 is the https default, which makes
// the forms with and without it one origin; host names are compared without regard to case.
TEST(ArtworkCacheOriginTest, DefaultPortMatchesItsExplicitForm) {
  VirtualClock clock;
  testing::TempPaths paths;
  StationArtworkCache cache(clock, paths, parseApiBase("https://logos.example.org"));
  EXPECT_TRUE(cache.validUrl("https://logos.example.org/station-logos/07/a.png"));
  EXPECT_TRUE(cache.validUrl("https://logos.example.org:443/station-logos/07/a.png"));
  EXPECT_TRUE(cache.validUrl("https://LOGOS.example.org/station-logos/07/a.png"));
  EXPECT_FALSE(cache.validUrl("https://logos.example.org:8443/station-logos/07/a.png"));
  EXPECT_FALSE(cache.validUrl("http://logos.example.org/station-logos/07/a.png"));
}

TEST_F(ArtworkCacheTest, CacheFileIsNamedBySha256OfTheUrl) {
  // SHA-256 of "abc" is a published test vector.
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The name comes from the exact string passed in, and "abc" shows that no validity check happens
  // here. The first two digits of the digest, "ba", also name the subfolder.
  EXPECT_EQ(cache.cacheFileFor("abc"),
            paths.dataDirectory() / "station-artwork" / "v1" / "ba" / (digest + ".img"));
}

TEST_F(ArtworkCacheTest, DownloadsOnceAndThenServesTheFile) {
  cloud.answer("GET", routePath(), image(smallPng()));
  const auto file = lookup(logoUrl());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, cache.cacheFileFor(logoUrl()));
  EXPECT_EQ(testing::readFile(*file), smallPng());

  // The second lookup must be answered from disk, which is why the request count below stays at
  // one.
  EXPECT_EQ(lookup(logoUrl()), file);
  EXPECT_EQ(cloud.requests().size(), 1u);
  // Nothing but the logo is left behind: no temporary file.
  EXPECT_EQ(filesUnder(cache.root()), std::vector<fs::path>{*file});
  EXPECT_EQ(cache.inFlightCount(), 0u);
}

// The delay keeps the first download open while the second lookup arrives. Both must join one
// in-flight entry, which has to be gone once they have finished.
TEST_F(ArtworkCacheTest, SimultaneousLookupsShareOneRequest) {
  cloud.answer("GET", routePath(), image(smallPng()).delayedBy(20ms));
  auto first = start(cache.fileFor(logoUrl()));
  auto second = start(cache.fileFor(logoUrl()));
  EXPECT_EQ(cache.inFlightCount(), 1u);
  waitFor(*first);
  waitFor(*second);
  ASSERT_TRUE(first->file);
  EXPECT_EQ(first->file, second->file);
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cache.inFlightCount(), 0u);
}

TEST_F(ArtworkCacheTest, RefusedAnswersStoreNothing) {
  struct Case {
    const char* name;
    CloudAnswer answer;
    const char* log;
  };
  // "damaged" keeps 16 bytes: the 8-byte PNG signature plus the length and type of the first
  // chunk. It is therefore recognised as PNG and fails only when decoded, unlike "html".
  // "truncated" loses 12 bytes, exactly the closing IEND chunk: 4 for the length, 4 for the type,
  // none of data and 4 for the checksum.
  const std::vector<Case> cases = {
      // The target would be a valid logo; the redirect is still not followed.
      {"redirect", CloudAnswer::raw(302, "").withHeader("Location", routePath("target")),
       "Invalid artwork response"},
      {"no-content", CloudAnswer::raw(204, ""), "Invalid artwork response"},
      {"missing", CloudAnswer::raw(404, "gone"), "Invalid artwork response"},
      {"failing", CloudAnswer::raw(500, "oops"), "Invalid artwork response"},
      {"html", CloudAnswer::raw(200, "<html>maintenance</html>"),
       "Artwork is not a PNG, JPEG, GIF or WebP image"},
      {"damaged", image(smallPng().substr(0, 16) + std::string(200, 'z')),
       "Artwork is not a readable png image"},
      // The decoder takes a PNG cut off before its end for a whole one.
      {"truncated", image(smallPng().substr(0, smallPng().size() - 12)),
       "Artwork is not a readable png image: it ends before its last chunk"},
      {"bitmap", image(encodeImage(16, 16, "bmp")),
       "Artwork is not a PNG, JPEG, GIF or WebP image"},
  };
  cloud.answer("GET", routePath("target"), image(smallPng()));
  for (const auto& c : cases) {
    // Each case has its own name and so its own URL and cache file; no case can be answered by
    // what an earlier one left.
    cloud.answer("GET", routePath(c.name), c.answer);
    const auto [file, log] = lookupLogged(logoUrl(c.name));
    EXPECT_EQ(file, std::nullopt) << c.name;
    EXPECT_THAT(log, HasSubstr(std::string("Station artwork unavailable: ") + c.log)) << c.name;
  }
  EXPECT_TRUE(cloud.requestsTo("GET", routePath("target")).empty());
  // One request per case also means that a refused answer is not retried within the same lookup.
  EXPECT_EQ(cloud.requests().size(), cases.size());
  EXPECT_TRUE(filesUnder(cache.root()).empty());
}

TEST_F(ArtworkCacheTest, EmptyBodyGivesNoFile) {
  cloud.answer("GET", routePath(), image(""));
  EXPECT_EQ(lookup(logoUrl()), std::nullopt);
  EXPECT_TRUE(filesUnder(cache.root()).empty());
}

TEST_F(ArtworkCacheTest, FiveMegabytesAreRefusedByDeclaredOrStreamedLength) {
  // These bytes are no image either, so a missing file alone would prove little. The logged text
  // shows that the length was the reason and not the format.
  const std::string big(5'000'000, 'x');
  cloud.answer("GET", routePath("declared"), image(big));
  const auto [declared, declaredLog] = lookupLogged(logoUrl("declared"));
  EXPECT_EQ(declared, std::nullopt);
  EXPECT_THAT(declaredLog, HasSubstr("Station artwork unavailable: Invalid artwork response"));

  // Chunked, no length, and the body never ends: only counting the bytes can refuse it.
  cloud.answer("GET", routePath("streamed"), image(big).stalledBodyAfter(big.size()));
  const auto [streamed, streamedLog] = lookupLogged(logoUrl("streamed"));
  EXPECT_EQ(streamed, std::nullopt);
  EXPECT_THAT(streamedLog, HasSubstr("Station artwork unavailable: Artwork exceeds size limit"));
  EXPECT_TRUE(filesUnder(cache.root()).empty());
}

TEST_F(ArtworkCacheTest, FirstFrameOfAtMost4096PixelsEachWay) {
  struct Case {
    const char* name;
    int width;
    int height;
    const char* type;
    bool stored;
  };
  // The limit is inclusive and applies to each side separately: 4096 × 4096 is stored, while 4097
  // in either direction is refused.
  for (const Case& c :
       {Case{"wide", 5000, 100, "png", false}, Case{"tall", 100, 4097, "png", false},
        Case{"largest", 4096, 4096, "png", true}, Case{"photo", 300, 200, "jpeg", true},
        Case{"modern", 300, 200, "webp", true}, Case{"modern_wide", 4097, 16, "webp", false}}) {
    cloud.answer("GET", routePath(c.name), image(encodeImage(c.width, c.height, c.type)));
    const auto file = lookup(logoUrl(c.name));
    EXPECT_EQ(file.has_value(), c.stored) << c.name;
    EXPECT_EQ(fs::exists(cache.cacheFileFor(logoUrl(c.name))), c.stored) << c.name;
  }
}

TEST_F(ArtworkCacheTest, DamagedCacheFilesAreFetchedAgain) {
  cloud.answer("GET", "/station-logos/*", image(smallPng()));
  struct Case {
    const char* name;
    std::string contents;
  };
  // The same limits hold for files already on disk. "oversized" is one byte above the maximum, and
  // "huge_frame" is a readable PNG that is merely too wide.
  for (const Case& c : {Case{"empty", ""}, Case{"garbage", "definitely not an image"},
                        Case{"oversized", std::string(StationArtworkCache::kMaxBytes + 1, 'x')},
                        Case{"huge_frame", encodeImage(5000, 10, "png")}}) {
    const fs::path file = cache.cacheFileFor(logoUrl(c.name));
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the lookup reads it.
    std::ofstream(file, std::ios::binary) << c.contents;
    // Requests add up over the loop, so each case is measured against the count just before it.
    const auto before = cloud.requests().size();
    EXPECT_EQ(lookup(logoUrl(c.name)), file) << c.name;
    EXPECT_EQ(cloud.requests().size(), before + 1) << c.name;
    EXPECT_EQ(testing::readFile(file), smallPng()) << c.name;
  }
}

TEST_F(ArtworkCacheTest, LinkInPlaceOfTheCacheFileIsReplacedNotFollowed) {
  cloud.answer("GET", routePath(), image(smallPng()));
  testing::TempDir elsewhere;
  const fs::path target = elsewhere.write("target.png", smallPng());
  const fs::path file = cache.cacheFileFor(logoUrl());
  fs::create_directories(file.parent_path());
  // The link leads to a perfectly good logo. Accepting it as a cached file would show up below as
  // no request at all.
  fs::create_symlink(target, file);
  EXPECT_EQ(lookup(logoUrl()), file);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(testing::readFile(target), smallPng());
}

TEST_F(ArtworkCacheTest, WriteFailureGivesNoFileAndLeavesNoTemporary) {
  cloud.answer("GET", routePath(), image(smallPng()));
  // A plain file where the logo's folder must go.
  const fs::path file = cache.cacheFileFor(logoUrl());
  fs::create_directories(cache.root());
  // The root exists already, so creating the two-digit subfolder is the step that fails.
  std::ofstream(file.parent_path()) << "in the way";
  const auto [result, log] = lookupLogged(logoUrl());
  EXPECT_EQ(result, std::nullopt);
  EXPECT_THAT(log, HasSubstr("Station artwork unavailable: Cannot create artwork folder"));
  EXPECT_EQ(filesUnder(cache.root()), std::vector<fs::path>{file.parent_path()});
}

// Time limits run on the virtual clock; the server stalls for real.
class ArtworkCacheTimeoutTest : public ArtworkCacheTest {
 protected:
  // Returns with the request at the server and the virtual clock not yet moved, so the limits can
  // be tested to the millisecond.
  std::shared_ptr<Outcome> startStalled(CloudAnswer answer) {
    cloud.answer("GET", routePath(), std::move(answer));
    auto outcome = start(cache.fileFor(logoUrl()));
    EXPECT_TRUE(cloud.waitForRequests(cloud.requests().size() + 1));
    drainMainContext();
    return outcome;
  }

  // Not over before `limit`, over with `text` logged at it.
  void expectGivesUpAfter(Outcome& outcome, Duration limit, const std::string& text) {
    clock.advance(limit - 1ms);
    // Lets a timeout that fired too early reach the coroutine; without this the check below could
    // pass while the result was still queued.
    drainMainContext();
    EXPECT_FALSE(outcome.done);
    // Capturing starts only now, so the message has to be logged at the limit itself. For 15 s the
    // clock has moved 14.999 s so far.
    CaptureStderr();
    clock.advance(1ms);
    waitFor(outcome);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Station artwork unavailable: " + text));
    EXPECT_EQ(outcome.file, std::nullopt);
    EXPECT_EQ(cache.inFlightCount(), 0u);
  }
};

TEST_F(ArtworkCacheTimeoutTest, AnswerHeadWithinFifteenSeconds) {
  auto outcome = startStalled(image(smallPng()).stalledHead());
  expectGivesUpAfter(*outcome, 15s, "No artwork response within 15 s");

  // A failed logo is tried again on the next lookup.
  cloud.answer("GET", routePath(), image(smallPng()));
  EXPECT_TRUE(lookup(logoUrl()));
}

TEST_F(ArtworkCacheTimeoutTest, BodyDataWithinFifteenSecondsOfTheLast) {
  // The head and the first 100 bytes are sent and then nothing more, so the wait for further data
  // is what runs out.
  auto outcome = startStalled(image(smallPng()).stalledBodyAfter(100));
  expectGivesUpAfter(*outcome, 15s, "No artwork data for 15 s");
}

TEST(ArtworkCacheConnectTest, ConnectionWithinTenSeconds) {
  testing::StalledListener listener;
  VirtualClock clock;
  testing::TempPaths paths;
  StationArtworkCache cache(clock, paths,
                            parseApiBase("http://127.0.0.1:" + std::to_string(listener.port())));
  // The URL must belong to the origin given to the cache. Otherwise the lookup would be refused at
  // once and the check before the limit would fail.
  auto outcome = start(cache.fileFor(listener.url() + "station-logos/12/logo.png"));
  drainMainContext();
  clock.advance(10s - 1ms);
  drainMainContext();
  EXPECT_FALSE(outcome->done);
  CaptureStderr();
  clock.advance(1ms);
  // Ending at 10 s sets this limit apart from the one for the answer head, which would need 15 s.
  waitFor(*outcome);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("Station artwork unavailable: "));
  EXPECT_EQ(outcome->file, std::nullopt);
}

// Counts the 15 s waits started: the first is for the answer head, each later one is the
// client waiting for the next piece of the body, so a test can tell when a piece was read.
class CountingClock : public Clock {
 public:
  WallTime now() const override { return inner.now(); }
  MonoTime monotonic() const override { return inner.monotonic(); }
  Timer oneShot(Duration after, std::function<void()> fire) override {
    // Only waits of exactly 15 s count; timers of other lengths, such as the one for the whole
    // download, are passed on uncounted.
    if (after == 15s) ++waits;
    return inner.oneShot(after, std::move(fire));
  }
  Timer periodic(Duration every, std::function<void()> tick) override {
    return inner.periodic(every, std::move(tick));
  }

  // Tests advance this clock directly; the wrapper only observes timers being started.
  VirtualClock inner;
  int waits = 0;
};

TEST(ArtworkCacheTrickleTest, WholeDownloadWithinSixtySeconds) {
  testing::LoopbackServer server;
  // Shared with the server's reply, so the test can go on writing pieces after the answer has
  // begun.
  auto body = std::make_shared<testing::LiveBody>();
  testing::ServerReply reply;
  reply.live = body;
  server.route("/station-logos/12/logo.png", reply);
  CountingClock clock;
  testing::TempPaths paths;
  StationArtworkCache cache(clock, paths, parseApiBase(server.url("")));
  auto outcome = start(cache.fileFor(server.url("/station-logos/12/logo.png")));

  // The head is in and the client waits for the body.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return clock.waits >= 2; }));
  // A piece every 14 s keeps the per-read limit from ever firing.
  for (int piece = 0; piece < 5; ++piece) {
    body->write(smallPng().substr(piece * 10, 10));
    // Two waits are already counted, for the head and the first piece, so piece 0 brings the third
    // and piece 4 the seventh. Moving the clock before the new wait has started would add two gaps
    // together, 28 s, and trip the per-read limit instead.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return clock.waits >= 3 + piece; }));
    drainMainContext();
    // Four steps of 14 s make 56 s. There is none after the fifth piece, so its wait would last
    // until 71 s and only the overall limit can end the download at 60 s.
    if (piece < 4) clock.inner.advance(14s);
  }
  clock.inner.advance(4s - 1ms);  // 59.999 s since the start
  drainMainContext();
  EXPECT_FALSE(outcome->done);
  CaptureStderr();
  clock.inner.advance(1ms);
  waitFor(*outcome);
  EXPECT_THAT(GetCapturedStderr(),
              HasSubstr("Station artwork unavailable: Artwork download not finished within 60 s"));
  EXPECT_EQ(outcome->file, std::nullopt);
}

}  // namespace
}  // namespace tavirel
