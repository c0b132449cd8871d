// The song a stream names, through the real libmpv: a loopback server sends an MP3 stream with
// ICY metadata blocks (StreamTitle) between its audio bytes, as radio servers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/audio_player_factory.h"
#include "app/platform/audio/mpv_audio_player.h"
#include "tests/support/audio_feed_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/test_media.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::runMainLoopUntil;

constexpr auto kLimit = 30s;
constexpr std::size_t kMetaInterval = 8000;

// One metadata block: its length in 16-byte units, then the text padded with zeros.
std::string metadataBlock(const std::string& text) {
  std::string block = text;
  block.resize((block.size() + 15) / 16 * 16, '\0');
  return std::string(1, static_cast<char>(block.size() / 16)) + block;
}

// `audio` with a block after every kMetaInterval bytes: each title in turn for `blocksEach`
// blocks; an empty title sends an empty block (nothing changed).
std::string icyStream(const std::string& audio, const std::vector<std::string>& titles,
                      int blocksEach) {
  std::string out;
  std::size_t at = 0;
  for (const auto& title : titles) {
    for (int i = 0; i < blocksEach; ++i) {
      for (std::size_t n = 0; n < kMetaInterval; ++n) out += audio[(at + n) % audio.size()];
      at += kMetaInterval;
      out += i == 0 && !title.empty() ? metadataBlock("StreamTitle='" + title + "';")
                                      : std::string(1, '\0');
    }
  }
  return out;
}

class MpvStreamTitleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initializeDesktopAudio();
    tone = new std::string(testing::makeMp3Tone(4, 64));
  }
  static void TearDownTestSuite() {
    delete tone;
    tone = nullptr;
  }

  MpvStreamTitleTest() {
    titles_ = player_->subscribeStreamTitle(
        [this](const std::optional<std::string>& title) { seen_.push_back(title); });
  }

  // Paced at 32 KiB/s: each title stays on the wire for about a second.
  void feedIcy(const std::string& path, const std::vector<std::string>& titles) {
    server_.feed(path, {.data = icyStream(*tone, titles, 4),
                        .piece = 3200,
                        .interval = 100ms,
                        .paced = true,
                        .headers = {{"icy-metaint", std::to_string(kMetaInterval)},
                                    {"icy-name", "Loopback Radio"}}});
  }

  void start(const std::string& path) {
    bool done = false;
    async::spawn(
        [](AudioPlayer& player, std::string url, bool& done) -> async::Task<void> {
          co_await player.load(std::move(url));
          co_await player.play();
          done = true;
        }(*player_, server_.url(path), done),
        [](std::exception_ptr) {});
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, kLimit)) << "the stream did not start";
  }

  bool saw(const std::string& title) const {
    return std::find(seen_.begin(), seen_.end(), std::optional<std::string>(title)) != seen_.end();
  }

  static std::string* tone;
  std::unique_ptr<MpvAudioPlayer> player_ =
      std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{.audioOutput = "null"});
  testing::AudioFeedServer server_;
  std::vector<std::optional<std::string>> seen_;
  Subscription titles_;
};

std::string* MpvStreamTitleTest::tone = nullptr;

// The engine files a stream's titles by position in its cache: this fails when it drops the
// data behind the playing position at once, and with them every title before it is shown.
TEST_F(MpvStreamTitleTest, TheTitleAndItsChangesAreReportedAndAStopClearsIt) {
  feedIcy("/icy.mp3", {"Café Tones - Side A", "Loopback Ensemble - 晨曲"});
  EXPECT_EQ(player_->streamTitle(), std::nullopt);
  start("/icy.mp3");
  // Radio servers interleave the blocks only for a client that asks for them.
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_TRUE(server_.requests().front().icyMetadata);
  ASSERT_TRUE(runMainLoopUntil([&] { return saw("Café Tones - Side A"); }, kLimit));
  ASSERT_TRUE(runMainLoopUntil([&] { return saw("Loopback Ensemble - 晨曲"); }, kLimit));
  EXPECT_NE(player_->streamTitle(), std::nullopt);

  bool stopped = false;
  async::spawn([](AudioPlayer& player, bool& stopped) -> async::Task<void> {
    co_await player.stop();
    stopped = true;
  }(*player_, stopped));
  ASSERT_TRUE(runMainLoopUntil([&] { return stopped; }, kLimit));
  EXPECT_EQ(player_->streamTitle(), std::nullopt);
}

TEST_F(MpvStreamTitleTest, AStreamWithoutTitlesNamesNoSongAfterOneThatHadOne) {
  feedIcy("/icy.mp3", {"Artist - Song"});
  // Metadata blocks that never carry a title, and a stream without any.
  feedIcy("/untitled.mp3", {""});
  server_.feed("/plain.mp3", {.data = *tone});

  start("/icy.mp3");
  ASSERT_TRUE(runMainLoopUntil([&] { return saw("Artist - Song"); }, kLimit));
  for (const char* path : {"/untitled.mp3", "/plain.mp3"}) {
    start(path);
    ASSERT_TRUE(runMainLoopUntil([&] { return player_->state().stable(); }, kLimit)) << path;
    EXPECT_EQ(player_->streamTitle(), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace tavirel
