// How the HLS archive fails and what it keeps: refused playlists, keys and ranges, the size
// cap, cancellation and stalls, each leaving the final playlist with what was archived.
#include "tests/recording/hls_archive_fixture.h"

namespace tavirel::hls_archive_testing {
namespace {

// The tail of each case sits between ok.ts and a final ok2.ts, both of which can be fetched. The
// expected playlist stops at the failing entry, so a failure ends the capture instead of skipping
// to the next good segment, and the end marker is still written so that what was kept is a
// finished playlist.
TEST_F(HlsArchiveTest, FailureKeepsWhatWasArchivedInTheFinalPlaylist) {
  const std::string key(16, 'k');
  server.route("/f/ok.ts", bytesReply("ok"));
  server.route("/f/ok2.ts", bytesReply("ok2"));
  server.route("/f/gone.ts", ServerReply::text("missing", 404));
  // An AES-128 key is exactly 16 bytes. The other two routes serve 17 and 15, one off on either
  // side, so both a longer and a shorter key must be refused rather than cut or padded.
  server.route("/f/key16", bytesReply(key));
  server.route("/f/key17", bytesReply(key + "!"));
  server.route("/f/key15", bytesReply(key.substr(1)));
  server.route("/f/init.mp4", bytesReply("init"));
  const std::string rangeBytes = segmentBytes(2000, 9);
  server.route("/f/range.bin", [rangeBytes](const ReceivedRequest& request) {
    return testing::rangedReply(rangeBytes, request);
  });
  server.route("/f/other.bin", [rangeBytes](const ReceivedRequest& request) {
    return testing::rangedReply(rangeBytes, request);
  });
  // This route answers a range request with the whole body and status 200. Storing that would put
  // 2000 bytes where 500 were asked for, hence the expected "HLS HTTP 200".
  server.route("/f/plain.bin", rangeIgnoringReply(rangeBytes));

  // `archived` counts the segments kept, including ok.ts. It is 2 only where the tail itself
  // completes a segment before failing: range.bin with 500@0 is stored, then other.bin fails.
  struct Case {
    std::string tail;     // after one good segment
    std::string failure;  // "*": any
    int archived = 1;
  };
  const std::string kBadIv = "Invalid AES-128 HLS IV";
  const std::string kBadDuration = "Invalid HLS segment duration";
  // A byte range without an offset needs an earlier range on the same URI. One case has no earlier
  // range, the other has one on a different URI. In the IV cases the quotes decide: quoted, the
  // comma and URI belong to the IV value, which is then invalid; unquoted, they form a second URI
  // attribute, which replaces the first and is refused for its scheme. The media sequence is the
  // largest signed 64-bit number, so counting one segment further would overflow.
  std::vector<Case> cases = {
      {"#EXTINF:2,\ngone.ts\n", "HLS HTTP 404"},
      {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key16\"\n#EXTINF:2,\nok2.ts\n", kDrm},
      {"#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"key16\"\n#EXTINF:2,\nok2.ts\n", kDrm},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key16\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
       "#EXTINF:2,\nok2.ts\n",
       kDrm},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key17\"\n#EXTINF:2,\nok2.ts\n", "Invalid AES-128 HLS key"},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key15\"\n#EXTINF:2,\nok2.ts\n", "Invalid AES-128 HLS key"},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key16\"\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nok2.ts\n",
       "Encrypted HLS map needs explicit IV"},
      {"#EXTINF:2,\n#EXT-X-BYTERANGE:500\nrange.bin\n", "Invalid implicit HLS range"},
      {"#EXTINF:2,\n#EXT-X-BYTERANGE:500@0\nrange.bin\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\n"
       "other.bin\n",
       "Invalid implicit HLS range", 2},
      {"#EXTINF:2,\n#EXT-X-BYTERANGE:500@0\nplain.bin\n", "HLS HTTP 200"},
      {"#EXTINF:2,\nftp://127.0.0.1/x.ts\n", "Unsupported HLS URI"},
      {"#EXTINF:soon,\nok2.ts\n", "*"},
      // Text copied into the local playlist must not carry attributes or lines of its own.
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key16\",IV=\"0x0,URI=file:/etc/hosts\"\n"
       "#EXTINF:2,\nok2.ts\n",
       kBadIv},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"key16\",IV=0x0,URI=file:/etc/hosts\n#EXTINF:2,\nok2.ts\n",
       "Unsupported HLS URI"},
      {"#EXT-X-MAP:URI=\"init.mp4\",URI=\"file:/etc/hosts\"\n#EXTINF:2,\nok2.ts\n",
       "Unsupported HLS URI"},
      {"#EXTINF:\r2,\nok2.ts\n", kBadDuration},
      {"#EXTINF:0x2,\nok2.ts\n", kBadDuration},
      {"#EXTINF:2e0,\nok2.ts\n", kBadDuration},
      // Numbers that would overflow what is computed from them.
      {"#EXTINF:1" + std::string(300, '0') + ",\nok2.ts\n", kBadDuration},
      {"#EXTINF:86400.5,\nok2.ts\n", kBadDuration},
      {"#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:2,\nok2.ts\n",
       "Invalid HLS media sequence"},
  };
  // The malformed IVs are one without the 0x prefix, one without digits, one with 33 hex digits
  // where 128 bits take at most 32, one with a digit that is not hexadecimal, and a quoted one
  // with a trailing space.
  for (const std::string& iv :
       Lines{"1234", "0x", "0x" + std::string(33, 'f'), "0xfg", "\"0x1 \""}) {
    cases.push_back(
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"key16\",IV=" + iv + "\n#EXTINF:2,\nok2.ts\n", kBadIv});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tail);
    // The server lives through the whole table, while the archive, its directory and the recorded
    // results are replaced here. The index in the playlist path keeps the cases from replacing
    // each other's routes.
    fresh("failure-" + std::to_string(i));
    const std::string path = "/f/" + std::to_string(i) + ".m3u8";
    server.route(path, playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nok.ts\n" +
                                     cases[i].tail + "#EXTINF:2,\nok2.ts\n#EXT-X-ENDLIST\n"));

    const std::string failure = captureToEnd(path);

    if (cases[i].failure == "*") {
      EXPECT_NE(failure, "");
    } else {
      EXPECT_EQ(failure, cases[i].failure);
    }
    // The target duration stays 2 even in the cases with a huge or 86400.5 s duration, so a
    // refused duration must not have reached the header.
    Lines expected = header(2);
    for (int s = 0; s < cases[i].archived; ++s) {
      const Lines entry = clearSegment("2", "asset-" + std::to_string(s) + ".ts");
      expected.insert(expected.end(), entry.begin(), entry.end());
    }
    // The end marker is expected although the capture failed: players would otherwise take the
    // local playlist for a live one and wait for more.
    expected.push_back("#EXT-X-ENDLIST");
    EXPECT_EQ(localPlaylist(), expected);
    EXPECT_EQ(partFiles(), Lines{});
  }
}

// Without an IV attribute the segment's media sequence number is the IV. The playlist starts at
// 26, so a.ts gets 0x1a and b.ts 0x1b, each padded to 32 hex digits. The IV has to be written out,
// because the local playlist numbers its segments from 0 and a player would derive the wrong one.
TEST_F(HlsArchiveTest, KeyWithoutIvTakesTheMediaSequenceAndIsFetchedPerSegment) {
  const std::string key = "0123456789abcdef";
  server.route("/e/k/key.bin", bytesReply(key));
  for (const std::string name : {"a", "b", "c"}) {
    server.route("/e/" + name + ".ts", bytesReply(segmentBytes(300, name[0])));
  }
  server.route("/e/index.m3u8",
               playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:26\n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"k/key.bin\",KEYFORMAT=\"identity\"\n"
                             "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nb.ts\n"
                             "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2.0,\nc.ts\n#EXT-X-ENDLIST\n"));

  EXPECT_EQ(captureToEnd("/e/index.m3u8"), "");

  const std::string zeros(30, '0');
  // Keys and segments draw their numbers from one counter: key 0, segment 1, key 2, segment 3,
  // then the clear segment 4. METHOD=NONE ends the encryption for c.ts.
  EXPECT_EQ(
      localPlaylist(),
      join({header(2),
            {"#EXT-X-KEY:METHOD=AES-128,URI=\"asset-0.key\",IV=0x" + zeros + "1a", "#EXTINF:2.0,",
             "asset-1.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"asset-2.key\",IV=0x" + zeros + "1b",
             "#EXTINF:2.0,", "asset-3.ts"},
            clearSegment("2.0", "asset-4.ts"),
            {"#EXT-X-ENDLIST"}}));
  EXPECT_EQ(server.requestCount("/e/k/key.bin"), 2u);
  EXPECT_EQ(cached("asset-0.key"), key);
  EXPECT_EQ(cached("asset-2.key"), key);
  // The segment is stored as served, not decrypted. Its 300 bytes are not a whole number of
  // 16-byte blocks, so decrypting it here could not succeed.
  EXPECT_EQ(cached("asset-3.ts"), segmentBytes(300, 'b'));
}

// An accepted IV is copied in its own spelling, neither padded nor changed in case: 0X1 stays 0X1
// and the mixed-case digits stay mixed. KEYFORMATVERSIONS is not carried over.
TEST_F(HlsArchiveTest, KeyLinesCarryTheLocalKeyAndTheIvAsWritten) {
  const std::string key = "0123456789abcdef";
  server.route("/v/key.bin", bytesReply(key));
  server.route("/v/other.bin", bytesReply(key));
  server.route("/v/a.ts", bytesReply("a"));
  server.route("/v/b.ts", bytesReply("b"));
  const std::string longIv = "0x0123456789ABCDEFabcdef0123456789";
  server.route(
      "/v/index.m3u8",
      playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                    // The later of two URIs is the key's.
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"other.bin\",IV=0X1,URI=\"key.bin\"\n"
                    "#EXTINF:2,\na.ts\n"
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=" +
                    longIv + ",KEYFORMATVERSIONS=\"1\"\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n"));

  EXPECT_EQ(captureToEnd("/v/index.m3u8"), "");

  EXPECT_EQ(localPlaylist(),
            join({header(2),
                  {"#EXT-X-KEY:METHOD=AES-128,URI=\"asset-0.key\",IV=0X1", "#EXTINF:2,",
                   "asset-1.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"asset-2.key\",IV=" + longIv,
                   "#EXTINF:2,", "asset-3.ts", "#EXT-X-ENDLIST"}}));
  // The replaced URI must not be requested at all. Both routes serve the same key, so the cached
  // bytes could not tell which one was used.
  EXPECT_EQ(server.requestCount("/v/other.bin"), 0u);
}

// The first range covers bytes 0 to 999, so the second, which gives just a length of 500, starts
// at 1000. The Range header counts its end inclusively, which makes it 1000-1499.
TEST_F(HlsArchiveTest, ImplicitByteRangeContinuesOnTheSameUri) {
  const std::string bytes = segmentBytes(3000, 4);
  server.route("/r/media.bin", [bytes](const ReceivedRequest& request) {
    return testing::rangedReply(bytes, request);
  });
  server.route("/r/index.m3u8",
               playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                             "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nmedia.bin\n"
                             "#EXTINF:2,\n#EXT-X-BYTERANGE:500\nmedia.bin\n#EXT-X-ENDLIST\n"));

  EXPECT_EQ(captureToEnd("/r/index.m3u8"), "");

  Lines ranges;
  for (const auto& request : server.requests()) {
    // A request without a Range header is recorded as an empty string, so it shows as a mismatch
    // instead of being dropped.
    if (request.path == "/r/media.bin") ranges.push_back(request.header("Range").value_or(""));
  }
  EXPECT_EQ(ranges, (Lines{"bytes=0-999", "bytes=1000-1499"}));
  EXPECT_EQ(cached("asset-0.ts"), bytes.substr(0, 1000));
  EXPECT_EQ(cached("asset-1.ts"), bytes.substr(1000, 500));
}

TEST_F(HlsArchiveTest, InitialisationSectionIsFetchedOnceWithItsRange) {
  const std::string init = segmentBytes(400, 5);
  server.route("/p/init.bin", [init](const ReceivedRequest& request) {
    return testing::rangedReply(init, request);
  });
  server.route("/p/s0.m4s", bytesReply("s0"));
  server.route("/p/s1.m4s", bytesReply("s1"));
  server.route("/p/index.m3u8",
               playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                             "#EXT-X-MAP:URI=\"init.bin\",BYTERANGE=\"100@50\"\n"
                             "#EXTINF:2,\ns0.m4s\n#EXTINF:2,\ns1.m4s\n#EXT-X-ENDLIST\n"));

  EXPECT_EQ(captureToEnd("/p/index.m3u8"), "");

  // The local map line has no BYTERANGE, because asset-0.mp4 holds just the requested slice: 100
  // bytes from offset 50. The line is repeated before both segments although the file was fetched
  // once.
  const std::string map = "#EXT-X-MAP:URI=\"asset-0.mp4\"";
  EXPECT_EQ(localPlaylist(),
            join({header(2),
                  {"#EXT-X-KEY:METHOD=NONE", map, "#EXTINF:2,", "asset-1.m4s",
                   "#EXT-X-KEY:METHOD=NONE", map, "#EXTINF:2,", "asset-2.m4s", "#EXT-X-ENDLIST"}}));
  ASSERT_EQ(server.requestCount("/p/init.bin"), 1u);
  EXPECT_EQ(cached("asset-0.mp4"), init.substr(50, 100));
}

TEST_F(HlsArchiveTest, SizeLimitCapsAllDownloadedBytes) {
  for (const std::string name : {"a", "b", "c"}) {
    server.route("/s/" + name + ".ts", bytesReply(segmentBytes(1000, name[0])));
  }
  server.route("/s/index.m3u8",
               playlistReply("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXTINF:1,\nc.ts\n"
                             "#EXT-X-ENDLIST\n"));
  // Three segments of 1000 bytes fit a limit of 3000 exactly, so the limit itself is allowed. With
  // 2999 the third one would pass it by a byte.
  for (std::int64_t limit : {3000, 2999}) {
    SCOPED_TRACE(limit);
    fresh("size-" + std::to_string(limit), {.maxBytes = limit});

    const std::string failure = captureToEnd("/s/index.m3u8");

    EXPECT_LE(archive->bytesDownloaded(), limit);
    if (limit == 3000) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(archive->segmentCount(), 3);
      EXPECT_EQ(progress.back(), 3000);
    } else {
      // captureToEnd gives back just the text, so the stored exception is thrown again to check
      // its type as well.
      try {
        std::rethrow_exception(error);
      } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), "HLS recording size limit");
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a file-system error: " << e.what();
      }
      EXPECT_EQ(archive->segmentCount(), 2);
      // The served playlist has no target duration, so the 1 in the header comes from the
      // segments' own duration.
      EXPECT_EQ(localPlaylist(), join({header(1),
                                       clearSegment("1", "asset-0.ts"),
                                       clearSegment("1", "asset-1.ts"),
                                       {"#EXT-X-ENDLIST"}}));
      EXPECT_EQ(partFiles(), Lines{});
    }
  }
}

// A segment whose body the test writes piece by piece, after one complete segment.
class HlsArchiveLiveSegmentTest : public HlsArchiveTest {
 protected:
  // The capture is left in the middle of its second segment: the 2 bytes of "ok" and a first chunk
  // of 400 make 402. The tests rely on that total and on the unfinished file having its .part
  // name.
  void SetUp() override {
    server.route("/v/ok.ts", bytesReply("ok"));
    ServerReply reply = bytesReply("");
    reply.live = body;
    server.route("/v/live.ts", reply);
    server.route("/v/index.m3u8", playlistReply("#EXTM3U\n#EXTINF:1,\nok.ts\n#EXTINF:1,\n"
                                                "live.ts\n#EXT-X-ENDLIST\n"));
    start("/v/index.m3u8");
    body->write(segmentBytes(400, 1));
    ASSERT_TRUE(runMainLoopUntil([&] { return !progress.empty() && progress.back() == 402; }));
    ASSERT_EQ(partFiles(), Lines{"asset-1.ts.part"});
  }

  // The interrupted segment must be gone under both names, the .part one and the final one, and
  // must not be listed in the playlist.
  void expectOnlyTheCompleteSegment() {
    EXPECT_EQ(partFiles(), Lines{});
    EXPECT_FALSE(fs::exists(cacheDirectory() / "asset-1.ts"));
    EXPECT_EQ(localPlaylist(),
              join({header(1), clearSegment("1", "asset-0.ts"), {"#EXT-X-ENDLIST"}}));
  }

  std::shared_ptr<LiveBody> body = std::make_shared<LiveBody>();
};

// The cancel flag is set before the second chunk is sent, and the total stays 402, so that chunk
// is not counted. Cancelling inside a segment is reported as an error, unlike cancelling during a
// reload wait, which completes normally.
TEST_F(HlsArchiveLiveSegmentTest, CancelBetweenChunksStopsTheDownload) {
  cancelled = true;
  body->write(segmentBytes(400, 2));
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_EQ(errorText(error), "HLS recording stopped");
  EXPECT_EQ(archive->bytesDownloaded(), 402);
  expectOnlyTheCompleteSegment();
}

// The limit runs from the last data received, not from the start of the segment. A chunk after 29
// s starts it again, and the following 29 s and 1 s add up to the 30 that end the download.
TEST_F(HlsArchiveLiveSegmentTest, ThirtySilentSecondsEndTheDownload) {
  clock.advance(29s);
  body->write(segmentBytes(400, 2));
  // The second chunk must be counted, 402 + 400 = 802, before the clock moves on. Checking `done`
  // too keeps an early failure from leaving this wait without an end.
  ASSERT_TRUE(runMainLoopUntil([&] { return progress.back() == 802 || done; }));
  clock.advance(29s);
  EXPECT_FALSE(done);
  clock.advance(1s);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; }));

  EXPECT_TRUE(isA<TimeoutError>(error)) << errorText(error);
  expectOnlyTheCompleteSegment();
}

// The media ffmpeg makes, served as written and archived to the end.

}  // namespace
}  // namespace tavirel::hls_archive_testing
