// The HLS archive's requests and playlist passes: fetching, playlist texts, master playlists,
// live reloads and real ffmpeg-made media of every kind.
#include "tests/recording/hls_archive_fixture.h"

namespace tavirel::hls_archive_testing {
namespace {

// A request with a range must be answered with 206 and one without with 200; any other status
// becomes an error naming it. So a 200 is a failure when a range was asked for, since its body
// would be the whole file.
TEST_F(HlsArchiveTest, FetchRequiresTheStatusThatFitsTheRequest) {
  server.route("/ok", bytesReply("whole"));
  server.route("/whole", rangeIgnoringReply("whole"));
  server.route("/part", [](const ReceivedRequest& request) {
    return testing::rangedReply("0123456789", request);
  });
  server.route("/gone", ServerReply::text("missing", 404));
  struct Case {
    std::string path;
    std::optional<std::string> range;
    std::string failure;
  };
  // The /part body has 10 bytes, so 2-4 lies inside it, while 20-30 starts past its end and gets a
  // 416.
  const std::vector<Case> cases = {
      {"/ok", std::nullopt, ""},
      {"/part", "bytes=2-4", ""},
      {"/gone", std::nullopt, "HLS HTTP 404"},
      {"/whole", "bytes=2-4", "HLS HTTP 200"},
      {"/part", "bytes=20-30", "HLS HTTP 416"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range.value_or("-"));
    const std::size_t before = server.requests().size();
    try {
      HttpResponse response = complete(archive->fetch(server.url(c.path), c.range));
      // This is reached when fetch did not throw, so a case that expects a failure is reported
      // here.
      EXPECT_EQ(c.failure, "");
      EXPECT_EQ(response.status(), c.range ? 206 : 200);
    } catch (const HttpProtocolError& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
    // One request per fetch shows that a refused status is not tried again. The next check also
    // covers calls without a range, which must send no Range header.
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().header("Range"), c.range);
  }
}

TEST_F(HlsArchiveTest, PlaylistTextIsCappedAtOneMebibyteAndMustBeUtf8) {
  std::string full = "#EXTM3U\n";
  // The marker line takes 8 bytes, the filler 1048567 and the last newline 1, which makes exactly
  // 1048576. The filler is one long comment line, so the text remains a plausible playlist. The
  // /over route adds a single byte.
  full += std::string(1048576 - full.size() - 1, '#') + "\n";
  server.route("/full", playlistReply(full));
  server.route("/over", playlistReply(full + "x"));
  // The byte 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the newline
  // after it cannot continue one.
  server.route("/latin1", playlistReply("#EXTM3U\n#EXTINF:2,Caf\xe9\nseg.ts\n"));

  EXPECT_EQ(complete(textOf(server.url("/full"))), full);
  try {
    complete(textOf(server.url("/over")));
    ADD_FAILURE() << "a playlist over 1 MiB was read";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "HLS playlist too large");
  }
  EXPECT_ANY_THROW(complete(textOf(server.url("/latin1"))));
}

// Two limits apply: 20 s for the response head, and 30 s of silence while the body is read. The
// clock is virtual, so both pass without real waiting.
TEST_F(HlsArchiveTest, StalledAnswersTimeOut) {
  ServerReply silent;
  silent.stallHead = true;
  server.route("/silent", silent);
  std::optional<std::exception_ptr> head;
  async::spawn(settle(archive->fetch(server.url("/silent")), head));
  // The request must have reached the server before the clock moves, so that the 20 s pass while
  // the answer is outstanding.
  ASSERT_TRUE(runMainLoopUntil([&] { return server.requestCount("/silent") == 1; }));
  clock.advance(20s);
  ASSERT_TRUE(runMainLoopUntil([&] { return head.has_value(); }));
  EXPECT_TRUE(isA<TimeoutError>(*head)) << errorText(*head);

  auto body = std::make_shared<LiveBody>();
  ServerReply stalling = playlistReply("");
  stalling.live = body;
  server.route("/stalling", stalling);
  body->write("#EXTM3U\n");
  // The head arrives at once and the first line is already written, so fetch completes and the
  // stall falls into reading the text. `text` stays empty until that task has ended, which tells
  // "not finished" from "finished without a failure".
  HttpResponse response = complete(archive->fetch(server.url("/stalling")));
  std::optional<std::exception_ptr> text;
  async::spawn(settle(archive->text(std::move(response)), text));
  clock.advance(30s);
  ASSERT_TRUE(runMainLoopUntil([&] { return text.has_value(); }));
  EXPECT_TRUE(isA<TimeoutError>(*text)) << errorText(*text);
}

// Blank lines before the marker, CRLF line ends and spaces around a URI are accepted. stray.ts has
// no EXTINF before it, so it is not a segment. The local playlist starts its sequence at 0
// whatever the source says, and keeps the spelling of a duration, such as 2.000.
TEST_F(HlsArchiveTest, EndListPlaylistIsArchivedOnceWithItsEndMarker) {
  server.route("/live/index.m3u8", playlistReply("\r\n  \r\n#EXTM3U\r\n"
                                                 "#EXT-X-VERSION:3\r\n"
                                                 "#EXT-X-TARGETDURATION:2\r\n"
                                                 "#EXT-X-MEDIA-SEQUENCE:40\r\n"
                                                 "# a comment\r\n"
                                                 "stray.ts\r\n"
                                                 "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\r\n"
                                                 "#EXTINF:2.5,Artist - Title\r\n"
                                                 "a.ts\r\n"
                                                 "#EXTINF:2.000,\r\n"
                                                 "  b.ts  \r\n"
                                                 "#EXT-X-DISCONTINUITY\r\n"
                                                 "#EXTINF:1.25,\r\n"
                                                 "sub/c.ts\r\n"
                                                 "#EXT-X-ENDLIST\r\n"));
  const std::vector<std::pair<std::string, std::string>> segments = {
      {"/live/a.ts", segmentBytes(1200, 1)},
      {"/live/b.ts", segmentBytes(3000, 2)},
      {"/live/sub/c.ts", segmentBytes(700, 3)}};
  for (const auto& [path, bytes] : segments) server.route(path, bytesReply(bytes));
  // The stray segment is served too, so a request for it would be an ordinary success and would
  // show up in the count checked below.
  server.route("/live/stray.ts", bytesReply("stray"));

  EXPECT_EQ(captureToEnd("/live/index.m3u8"), "");

  // The duration 2.5 raises the target duration to 3 s; titles are dropped.
  const Lines entries = join({clearSegment("2.5", "asset-0.ts"),
                              clearSegment("2.000", "asset-1.ts"),
                              {"#EXT-X-DISCONTINUITY"},
                              clearSegment("1.25", "asset-2.ts")});
  EXPECT_EQ(localPlaylist(), join({header(3), entries, {"#EXT-X-ENDLIST"}}));
  // The end marker is in the first playlist text, so there must be no reload.
  EXPECT_EQ(server.requestCount("/live/index.m3u8"), 1u);
  EXPECT_EQ(server.requestCount("/live/stray.ts"), 0u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(server.requestCount(segments[i].first), 1u) << segments[i].first;
    EXPECT_EQ(cached("asset-" + std::to_string(i) + ".ts"), segments[i].second);
  }
  EXPECT_EQ(archive->segmentCount(), 3);
  // The three bodies add up to 1200 + 3000 + 700 = 4900 bytes; the playlist's own text is not
  // counted.
  EXPECT_EQ(archive->bytesDownloaded(), 4900);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 4900);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // The playlist is handed on after every segment and once more with its end marker.
  ASSERT_EQ(ready.size(), 4u);
  for (const auto& path : ready) EXPECT_EQ(path, archive->playlistPath());
  // The playlist file is rewritten as the capture goes on, so the texts are compared as the
  // callback read them. The first one already has the target duration of 3, raised by the 2.5 s
  // segment it lists.
  EXPECT_EQ(splitLines(readyTexts[0]), join({header(3), clearSegment("2.5", "asset-0.ts")}));
  EXPECT_EQ(splitLines(readyTexts[2]), join({header(3), entries}));
  EXPECT_EQ(splitLines(readyTexts[3]), localPlaylist());

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(cacheDirectory())) {
    files.push_back(entry.path().filename());
  }
  // A directory is listed in no particular order, so the names are sorted before comparing. The
  // exact list also shows that no .part file is left.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Lines{"asset-0.ts", "asset-1.ts", "asset-2.ts", "recording.m3u8"}));
}

// The first variant listed is followed, whatever its bandwidth: mid is chosen although high has
// more and low has less.
TEST_F(HlsArchiveTest, MasterPlaylistLeadsToTheFirstVariantOrTheAudioRendition) {
  // The position in this list is what `followed` refers to. It also seeds the segment bytes, so
  // the cached segment shows which playlist was archived.
  const Lines media = {"/m/mid/index.m3u8", "/m/high/index.m3u8", "/m/low/index.m3u8",
                       "/m/audio/en.m3u8", "/m/subs/en.m3u8"};
  for (std::size_t i = 0; i < media.size(); ++i) {
    server.route(media[i], playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg" +
                                         std::to_string(i) + ".ts\n#EXT-X-ENDLIST\n"));
    const std::string directory = media[i].substr(0, media[i].rfind('/') + 1);
    server.route(directory + "seg" + std::to_string(i) + ".ts",
                 bytesReply(segmentBytes(500, static_cast<int>(i))));
  }
  // A comment and a blank line between a variant's tag and its URI must be skipped, not taken for
  // the URI.
  const std::string variants =
      "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\",AUDIO=\"a\"\n"
      "# between the tag and its URI\n"
      "\n"
      "mid/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=256000\n"
      "high/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=32000\n"
      "low/index.m3u8\n";
  struct Case {
    std::string master;
    std::size_t followed;
  };
  const std::vector<Case> cases = {
      {"#EXTM3U\n" + variants, 0},
      // A rendition with a URI wins even after the variants; others do not count.
      {"#EXTM3U\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",URI=\"subs/en.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES\n" +
           variants + "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\n",
       3},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    fresh("master-" + std::to_string(c));
    const std::string path = "/m/master" + std::to_string(c) + ".m3u8";
    server.route(path, playlistReply(cases[c].master));
    // The server and its counters are shared by both cases, so the counts are compared with those
    // from before the capture.
    std::vector<std::size_t> before;
    for (const auto& m : media) before.push_back(server.requestCount(m));

    EXPECT_EQ(captureToEnd(path), "");

    for (std::size_t i = 0; i < media.size(); ++i) {
      EXPECT_EQ(server.requestCount(media[i]) - before[i], i == cases[c].followed ? 1u : 0u)
          << media[i];
    }
    EXPECT_EQ(cached("asset-0.ts"), segmentBytes(500, static_cast<int>(cases[c].followed)));
  }
}

// With eight masters, 0.m3u8 to 7.m3u8 lead to the media playlist 8.m3u8. With nine the capture
// fails before it requests 9.m3u8, so no local playlist is written. The limit also ends a chain of
// masters that leads back to itself.
TEST_F(HlsArchiveTest, EightNestedMasterPlaylistsAreFollowedButNotNine) {
  for (int masters : {8, 9}) {
    SCOPED_TRACE(masters);
    fresh("nested-" + std::to_string(masters));
    // Separate directories keep the two chains apart. Otherwise the routes and request counts of
    // the first would mix with those of the second.
    const std::string directory = "/n" + std::to_string(masters) + "/";
    for (int i = 0; i < masters; ++i) {
      server.route(directory + std::to_string(i) + ".m3u8",
                   playlistReply("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\n" +
                                 std::to_string(i + 1) + ".m3u8\n"));
    }
    const std::string mediaPath = directory + std::to_string(masters) + ".m3u8";
    server.route(mediaPath, playlistReply("#EXTM3U\n#EXTINF:1,\nseg.ts\n#EXT-X-ENDLIST\n"));
    server.route(directory + "seg.ts", bytesReply("segment"));

    const std::string failure = captureToEnd(directory + "0.m3u8");

    if (masters == 8) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(server.requestCount(mediaPath), 1u);
      EXPECT_EQ(archive->segmentCount(), 1);
    } else {
      EXPECT_EQ(failure, "HLS nesting too deep");
      EXPECT_EQ(server.requestCount(mediaPath), 0u);
      EXPECT_FALSE(fs::exists(archive->playlistPath()));
    }
  }
}

TEST_F(HlsArchiveTest, PlaylistMustBeginWithItsMarker) {
  server.route("/bad/page.html", playlistReply("<html></html>"));
  // Blank lines may precede the marker, but nothing else may: not another tag, not a page, and not
  // a UTF-8 byte order mark. The last body passes the check itself and fails at the playlist it
  // leads to.
  const Lines bodies = {"", "\n \n", "<html></html>\n#EXTM3U\n", "#EXT-X-VERSION:3\n#EXTM3U\n",
                        "EXTM3U\n#EXTINF:2,\nseg.ts\n", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:2,\nseg.ts\n",
                        // A master playlist that leads to something else.
                        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\npage.html\n"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i]);
    fresh("invalid-" + std::to_string(i));
    const std::string path = "/bad/" + std::to_string(i) + ".m3u8";
    server.route(path, playlistReply(bodies[i]));
    EXPECT_EQ(captureToEnd(path), "Invalid HLS playlist");
    // Nothing was archived, so there is no local playlist to finish, unlike a failure after a
    // complete segment.
    EXPECT_FALSE(fs::exists(archive->playlistPath()));
  }
}

// The address after the redirect is used both for resolving a.ts, which is served under /real/
// alone, and for the reload. /start is therefore requested once and the real playlist twice.
TEST_F(HlsArchiveTest, RedirectedPlaylistIsReloadedAtItsNewAddress) {
  server.route("/start", ServerReply::redirect(302, server.url("/real/index.m3u8")));
  servePlaylists("/real/index.m3u8",
                 {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
                  "#EXT-X-ENDLIST\n"});
  server.route("/real/a.ts", bytesReply("a"));
  server.route("/real/b.ts", bytesReply("b"));

  start("/start");
  // The target duration of 2 s gives a reload wait of half that, 1 s.
  reloadAfter(1, 1s);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(server.requestCount("/start"), 1u);
  EXPECT_EQ(server.requestCount("/real/index.m3u8"), 2u);
  EXPECT_EQ(server.requestCount("/real/a.ts"), 1u);
  EXPECT_EQ(server.requestCount("/real/b.ts"), 1u);
}

// The windows hold segments 0 to 2, 1 to 3 and 2 to 4, and their media sequence numbers move along
// with them. That is how a reload recognises the segments it already has.
TEST_F(HlsArchiveTest, OverlappingLiveWindowsArchiveEachSegmentOnce) {
  const testing::HlsMedia& media = testing::hlsMedia(HlsKind::kClearTs);
  ASSERT_EQ(media.segments.size(), 5u);
  testing::serveHls(server, media, "/tone");
  servePlaylists("/tone/live.m3u8", {testing::hlsWindow(media, 0, 3, 0, false),
                                     testing::hlsWindow(media, 1, 3, 1, false),
                                     testing::hlsWindow(media, 2, 3, 2, true)});

  start("/tone/live.m3u8");
  // Segments of a little over 2 s make the target 3 s and the reload delay 1 s.
  reloadAfter(3, 1s);
  // The second window adds just one segment, so four saved playlists mark its end. Waiting for the
  // timer alone could mistake the first wait for this one.
  reloadAfter(4, 1s);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(server.requestCount("/tone/live.m3u8"), 3u);
  Lines expected = header(3);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(server.requestCount("/tone/" + media.segments[i].uri), 1u) << i;
    const Lines entry =
        clearSegment(media.segments[i].duration, "asset-" + std::to_string(i) + ".ts");
    expected.insert(expected.end(), entry.begin(), entry.end());
  }
  expected.push_back("#EXT-X-ENDLIST");
  EXPECT_EQ(localPlaylist(), expected);
}

// After segments 10 and 11 the next number would be 12, but the reloaded window starts at 20. What
// lay between is lost, so a discontinuity is written before c.ts, and not before d.ts, which
// follows on directly.
TEST_F(HlsArchiveTest, JumpInTheMediaSequenceIsADiscontinuity) {
  servePlaylists("/j/index.m3u8", {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:10\n"
                                   "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n",
                                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:20\n"
                                   "#EXTINF:2,\nc.ts\n#EXTINF:2,\nd.ts\n#EXT-X-ENDLIST\n"});
  for (const std::string name : {"a", "b", "c", "d"}) {
    server.route("/j/" + name + ".ts", bytesReply(name));
  }

  start("/j/index.m3u8");
  reloadAfter(2, 1s);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(localPlaylist(), join({header(2),
                                   clearSegment("2", "asset-0.ts"),
                                   clearSegment("2", "asset-1.ts"),
                                   {"#EXT-X-DISCONTINUITY"},
                                   clearSegment("2", "asset-2.ts"),
                                   clearSegment("2", "asset-3.ts"),
                                   {"#EXT-X-ENDLIST"}}));
}

// Half of the 30 s target would be 15 s, so the cap of 10 s applies. At 9 s nothing may have
// happened, and one second later the playlist is reloaded.
TEST_F(HlsArchiveTest, ReloadWaitsHalfTheTargetDurationAtMostTenSeconds) {
  const std::string window = "#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:30,\na.ts\n";
  servePlaylists("/w/index.m3u8", {window, window + "#EXT-X-ENDLIST\n"});
  server.route("/w/a.ts", bytesReply("a"));

  start("/w/index.m3u8");
  ASSERT_TRUE(runMainLoopUntil([&] { return ready.size() == 1 && clock.pendingTimers() == 1; }));
  // The capture asks whether it must end as soon as its wait is over.
  const int checks = cancelChecks;
  clock.advance(9s);
  // The main loop gets its chance to run a capture that woke too early; without that the two
  // checks below would prove nothing.
  drainMainLoop();
  EXPECT_EQ(cancelChecks, checks);
  EXPECT_EQ(server.requestCount("/w/index.m3u8"), 1u);
  clock.advance(1s);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(server.requestCount("/w/index.m3u8"), 2u);
  EXPECT_EQ(server.requestCount("/w/a.ts"), 1u);
  EXPECT_EQ(localPlaylist(),
            join({header(30), clearSegment("30", "asset-0.ts"), {"#EXT-X-ENDLIST"}}));
}

// Cancelling during the reload wait is a normal end: there is no error, and the playlist is saved
// a second time to add the end marker.
TEST_F(HlsArchiveTest, InterruptWithCancelEndsTheCaptureWithoutReload) {
  servePlaylists("/i/index.m3u8", {"#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:30,\na.ts\n"});
  server.route("/i/a.ts", bytesReply("a"));

  start("/i/index.m3u8");
  ASSERT_TRUE(runMainLoopUntil([&] { return ready.size() == 1 && clock.pendingTimers() == 1; }));
  // The flag must be set before the interrupt. The interrupt just ends the wait, and a capture
  // that then finds no cancellation reloads.
  cancelled = true;
  archive->interrupt();
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(server.requestCount("/i/index.m3u8"), 1u);
  EXPECT_EQ(localPlaylist(),
            join({header(30), clearSegment("30", "asset-0.ts"), {"#EXT-X-ENDLIST"}}));
  EXPECT_EQ(ready.size(), 2u);
}

// The clock is not moved in this test, so the second request can come from the interrupt alone and
// not from the wait running out.
TEST_F(HlsArchiveTest, InterruptAloneReloadsAtOnce) {
  const std::string window = "#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:30,\na.ts\n";
  servePlaylists("/i/index.m3u8", {window, window + "#EXTINF:30,\nb.ts\n#EXT-X-ENDLIST\n"});
  server.route("/i/a.ts", bytesReply("a"));
  server.route("/i/b.ts", bytesReply("b"));

  start("/i/index.m3u8");
  ASSERT_TRUE(runMainLoopUntil([&] { return ready.size() == 1 && clock.pendingTimers() == 1; }));
  archive->interrupt();
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "");
  EXPECT_EQ(server.requestCount("/i/index.m3u8"), 2u);
  EXPECT_EQ(archive->segmentCount(), 2);
}

class HlsArchiveMediaTest : public HlsArchiveTest, public ::testing::WithParamInterface<HlsKind> {};

// The expected playlist is built from the served media by the archive's own rules, so this test
// must follow when the numbering or the order of the lines changes.
TEST_P(HlsArchiveMediaTest, ArchivesTheServedFilesAsTheyAre) {
  const testing::HlsMedia& media = testing::hlsMedia(GetParam());
  testing::serveHls(server, media, "/media");

  EXPECT_EQ(captureToEnd("/media/index.m3u8"), "");

  const bool fmp4 = GetParam() == HlsKind::kFmp4;
  const bool encrypted = GetParam() == HlsKind::kAes128Ts;
  // The local target is the larger of the playlist's own and the longest segment duration rounded
  // up to whole seconds, so 2.5 gives 3.
  int target = media.targetDuration;
  // One counter numbers the assets in the order they are fetched: the initialisation section
  // first, then for encrypted media a key before its segment. Encrypted segment n is therefore
  // asset 2n + 1.
  int assets = 0;
  Lines entries;
  if (fmp4) {
    EXPECT_EQ(cached("asset-" + std::to_string(assets++) + ".mp4"), media.files.at("init.mp4"));
  }
  for (const auto& segment : media.segments) {
    target = std::max(target, static_cast<int>(std::ceil(std::stod(segment.duration))));
    if (encrypted) {
      const std::string keyFile = "asset-" + std::to_string(assets++) + ".key";
      EXPECT_EQ(cached(keyFile), media.key);
      entries.push_back("#EXT-X-KEY:METHOD=AES-128,URI=\"" + keyFile + "\",IV=" + media.iv);
    } else {
      entries.push_back("#EXT-X-KEY:METHOD=NONE");
    }
    if (fmp4) entries.push_back("#EXT-X-MAP:URI=\"asset-0.mp4\"");
    entries.push_back("#EXTINF:" + segment.duration + ",");
    const std::string file = "asset-" + std::to_string(assets++) + (fmp4 ? ".m4s" : ".ts");
    entries.push_back(file);

    std::string served = media.files.at(segment.uri);
    // A byte range is written as length@offset, so 500@1000 means 500 bytes from offset 1000. The
    // archive keeps just that slice as a file of its own, and the local playlist needs no range.
    if (segment.byteRange) {
      const std::size_t at = segment.byteRange->find('@');
      served = served.substr(std::stoul(segment.byteRange->substr(at + 1)),
                             std::stoul(segment.byteRange->substr(0, at)));
    }
    EXPECT_EQ(cached(file), served) << file;
  }
  EXPECT_EQ(localPlaylist(), join({header(target), entries, {"#EXT-X-ENDLIST"}}));
  // What was archived still plays: ffmpeg decodes the local playlist (and decrypts it).
  EXPECT_EQ(testing::hlsDecodeErrors(archive->playlistPath()), "");
}

// The test runs for the kinds listed here, so a new kind has to be added. Byte-range media takes
// the same branches as clear segments and differs in the slice compared.
INSTANTIATE_TEST_SUITE_P(Kinds, HlsArchiveMediaTest,
                         ::testing::Values(HlsKind::kClearTs, HlsKind::kAes128Ts, HlsKind::kFmp4,
                                           HlsKind::kByteRangeTs));

}  // namespace
}  // namespace tavirel::hls_archive_testing
