// Local storage failing under the program: a full disk while preferences, caches, logos and
// the playback error log are written, and a data folder that cannot be written at all. The
// listener hears of the saves that matter to them (settings, the station list), nothing
// half-written replaces what was saved, and the program goes on working.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/playback_error_log.h"
#include "app/l10n/l10n.h"
#include "app/platform/stores/sqlite_preference_store.h"
#include "app/services/station_artwork_cache.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::ControllerTest;
using testing::FileSizeLimit;
using ::testing::HasSubstr;
using testing::readFile;
using testing::stationJson;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Lets the tests read the saved device settings as raw text from the store, so they compare what
// was written and not what the controller holds in memory.
constexpr const char* kSettingsKey = "radio-device-settings-v1";

ordered_json page(std::vector<ordered_json> items) {
  // Counted before the items are moved into the reply, since reading the size afterwards would no
  // longer give the number of items. Two stations give a total of 2.
  const int total = static_cast<int>(items.size());
  return {{"items", std::move(items)}, {"total", total}, {"tooBroad", false}};
}

// Keeps the list's order, so comparing the result checks the order of the stations as well as
// which ones are there.
std::vector<std::string> ids(const std::vector<Station>& stations) {
  std::vector<std::string> out;
  for (const auto& s : stations) out.push_back(s.id());
  return out;
}

// Encodes a real 64×48 image in one colour, so a logo that is refused later is refused for its
// storage and not for bad image data.
std::string smallPng() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // The size is passed on because PNG data contains zero bytes, at which a plain C string would
  // end. If encoding fails, the buffer is null and the result is an empty string.
  std::string png(buffer ? buffer : "", size);
  g_free(buffer);
  return png;
}

// Lists files by their path relative to `root` and leaves folders out, so an empty subfolder does
// not count as something left behind. A missing root gives the same empty list as an empty one.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  // The overload with an error code reports a missing path as "not a directory" instead of
  // throwing.
  if (!fs::is_directory(root, error)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).string());
  }
  return out;
}

class StorageFaultTest : public ControllerTest {
 protected:
  // The checks compare messages with their English text, so the language must not depend on the
  // machine. The destructor returns to the system's choice, because the override would otherwise
  // reach later tests in the same process.
  StorageFaultTest() { setLanguageOverride("en"); }
  ~StorageFaultTest() override { setLanguageOverride("system"); }

  // A controller keeping its preferences in `store` instead of the fixture's memory.
  std::unique_ptr<RadioController> controllerWith(PreferenceStore& store) {
    // The raw pointer is kept before ownership moves to the controller, so a test can inspect the
    // player and push errors into it. It is valid only while the controller keeps the player
    // alive. The factory below refers to this local variable, so it has to be called before this
    // method returns, and it can hand out the player only once.
    auto player = std::make_unique<testing::ScriptedAudioPlayer>();
    player_ = player.get();
    ControllerServices services{clock_, store, paths_, [&player]() -> std::unique_ptr<AudioPlayer> {
                                  return std::move(player);
                                }};
    services.createSecureStore = [this] {
      return std::make_unique<testing::SharedSecureStore>(secure_);
    };
    return std::make_unique<RadioController>(cloud_.makeApi(clock_), std::move(services));
  }

  // Returns the message of the FileSystemError that `work` ends with. Another kind of exception
  // passes through and fails the test. If the save succeeds, a failure is recorded and the empty
  // result also fails the caller's comparison.
  std::string failedSave(async::Task<void> work) {
    try {
      run(std::move(work));
    } catch (const FileSystemError& e) {
      return e.message();
    }
    ADD_FAILURE() << "the save succeeded";
    return {};
  }

  // What must still work when nothing can be saved: settings apply with a message, results
  // show with a message, playback and its reconnects go on without their log, logos fall back
  // to their placeholder.
  void expectUsableWithoutSaving() {
    // Starts before the store is opened, so complaints from opening it are captured too. Only one
    // capture may be active at a time, which is why the checks up to GetCapturedStderr() are
    // EXPECTs: an ASSERT would return and leave it open.
    CaptureStderr();
    SqlitePreferenceStore prefs(paths_);
    EXPECT_FALSE(prefs.usable());
    auto controller = controllerWith(prefs);
    run(controller->initialize());
    EXPECT_TRUE(controller->ready());
    // An unusable store is not announced at start; the listener hears of it with the first save
    // that fails.
    EXPECT_FALSE(controller->message());

    EXPECT_EQ(failedSave(controller->updateDeviceSettings("en", "socks5://127.0.0.1:1080", true)),
              "Failed to save device settings");
    EXPECT_EQ(controller->language(), "en");
    EXPECT_EQ(player_->proxyUrl(), "socks5://127.0.0.1:1080");

    cloud_.answerApi(
        "GET", "stations",
        CloudAnswer::json(200, page({stationJson("a", "12/a.png"), stationJson("b")})));
    run(controller->search({{"q", "jazz"}}));
    EXPECT_EQ(ids(controller->browse()), (std::vector<std::string>{"a", "b"}));
    // Unlike the settings save, a search does not throw when its cache cannot be written. It
    // completes, shows its results and leaves the failure in message().
    EXPECT_EQ(controller->message(), "Failed to save the station list cache");
    EXPECT_EQ(controller->artwork().at("a")[1], "12/a.png");

    const auto shown = controller->browse();
    run(controller->play(shown[0], shown));
    EXPECT_TRUE(player_->state().stable());
    player_->pushError(-5, "gone");
    // The first of three reconnects is announced as usual and replaces the message about the
    // cache.
    EXPECT_EQ(controller->message(), "Stream interrupted (-5). Reconnecting in 2s (1/3).");

    StationArtworkCache logos(clock_, paths_, parseApiBase(cloud_.origin()));
    cloud_.answer("GET", "/station-logos/12/a.png", CloudAnswer::raw(200, smallPng(), "image/png"));
    // The server delivers a valid image, so the empty result comes from having nowhere to store
    // it.
    EXPECT_EQ(run(logos.fileFor(cloud_.url("/station-logos/12/a.png"))), std::nullopt);
    controller->dispose();
    const std::string console = GetCapturedStderr();
    EXPECT_THAT(console, HasSubstr("Failed to persist station artwork cache"));
    EXPECT_THAT(console, HasSubstr("Station artwork unavailable"));
  }
};

TEST_F(StorageFaultTest, AFullDiskKeepsWhatWasSavedAndSaysWhatWasNot) {
  SqlitePreferenceStore prefs(paths_);
  ASSERT_TRUE(prefs.usable());
  auto controller = controllerWith(prefs);
  run(controller->initialize());
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page({stationJson("a", "12/a.png")})));
  run(controller->updateDeviceSettings("en", "http://127.0.0.1:3128", true));
  run(controller->search({{"q", "first"}}));
  const auto settings = prefs.get(kSettingsKey);
  const auto list = prefs.get(controller->browseCacheStorageKey());
  const auto logos = prefs.get(controller->artworkCacheStorageKey());
  // Without this check the comparisons after the failed saves could pass with nothing stored, as
  // two empty optionals are equal.
  ASSERT_TRUE(settings && list && logos);

  // A different station with a different logo, so a write that slipped through would change the
  // stored list or the stored artwork.
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page({stationJson("b", "34/b.png")})));
  std::string console;
  {
    // Not even one page of the database's log fits.
    FileSizeLimit full(1024);
    EXPECT_EQ(failedSave(controller->updateDeviceSettings({}, {}, false)),
              "Failed to save device settings");
    CaptureStderr();
    run(controller->search({{"q", "second"}}));
    console = GetCapturedStderr();
  }
  // In effect, though not saved.
  EXPECT_FALSE(controller->proxyEnabled());
  // Switching the proxy off reaches the player as well, although the address was set before and
  // the save failed.
  EXPECT_FALSE(player_->proxyUrl());
  EXPECT_EQ(ids(controller->browse()), std::vector<std::string>{"b"});
  EXPECT_EQ(controller->message(), "Failed to save the station list cache");
  EXPECT_EQ(controller->artwork().at("b")[1], "34/b.png");
  EXPECT_THAT(console, HasSubstr("Failed to persist station artwork cache"));

  // Read through the store that has just failed to write, so this also shows that it can still be
  // used after the errors.
  EXPECT_EQ(prefs.get(kSettingsKey), settings);
  EXPECT_EQ(prefs.get(controller->browseCacheStorageKey()), list);
  EXPECT_EQ(prefs.get(controller->artworkCacheStorageKey()), logos);

  // With room again the next save goes through, and the file is sound when opened afresh.
  run(controller->updateDeviceSettings({}, {}, false));
  SqlitePreferenceStore reopened(prefs.file());
  ASSERT_TRUE(reopened.usable());
  EXPECT_THAT(reopened.get(kSettingsKey).value_or(""), HasSubstr("\"proxyEnabled\":false"));
  // Still the result of the "first" search: the list from "second" was never saved, and the
  // settings save does not touch it.
  EXPECT_EQ(reopened.get(controller->browseCacheStorageKey()), list);
  controller->dispose();
}

TEST_F(StorageFaultTest, AFileWhereTheDataFolderBelongsLeavesTheProgramUsable) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // program looks for its folder.
  std::ofstream(paths_.root() / "data") << "in the way";
  expectUsableWithoutSaving();
  EXPECT_EQ(readFile(paths_.root() / "data"), "in the way");
}

TEST_F(StorageFaultTest, AReadOnlyDataFolderLeavesTheProgramUsable) {
  const fs::path data = paths_.dataDirectory();
  testing::ReadOnlyFolder readOnly(data);
  // Where the folder could not be made read-only the test would prove nothing, so it is skipped
  // with the reason.
  if (!readOnly.active()) GTEST_SKIP() << readOnly.why();
  expectUsableWithoutSaving();
  EXPECT_EQ(filesUnder(data), std::vector<std::string>{});
}

TEST(PlaybackErrorLogFaultTest, AFullDiskNeverLeavesHalfALine) {
  testing::TempDir dir;
  PlaybackErrorLog log([&] { return dir.path(); });
  // Entries differ only in their code, which therefore identifies the lines that survive.
  auto entry = [](const std::string& code) {
    return PlaybackErrorEntry{WallTime(std::chrono::seconds(1798761600)),
                              "s1",
                              "Station",
                              code,
                              "Stream ended",
                              12,
                              "idle"};
  };
  log.append(entry("first"));
  const std::string before = readFile(log.file());
  {
    // Leaves room for 20 more bytes, fewer than one entry needs, so the write can begin but not
    // finish.
    FileSizeLimit full(before.size() + 20);
    log.append(entry("second"));
  }
  EXPECT_EQ(readFile(log.file()), before);

  log.append(entry("third"));
  std::ifstream in(log.file());
  std::vector<std::string> codes;
  for (std::string line; std::getline(in, line);) {
    // Parsing throws on a broken line, so a remnant of "second" in front of "third" would fail
    // here.
    codes.push_back(ordered_json::parse(line)["code"].get<std::string>());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"first", "third"}));
}

TEST(ArtworkFaultTest, AFullDiskStoresNoLogoAndLeavesNoTemporary) {
  testing::VirtualClock clock;
  testing::TempPaths paths;
  testing::TestCloud cloud;
  StationArtworkCache cache(clock, paths, parseApiBase(cloud.origin()));
  const std::string png = smallPng();
  cloud.answer("GET", "/station-logos/12/a.png", CloudAnswer::raw(200, png, "image/png"));
  const std::string url = cloud.url("/station-logos/12/a.png");

  std::optional<fs::path> file;
  CaptureStderr();
  {
    // Half the image fits, so the write fails partway and not at its first byte.
    FileSizeLimit full(png.size() / 2);
    file = async::runUntilComplete(cache.fileFor(url));
  }
  // This is the system's text for exceeding a file size limit, which ties the failure to the limit
  // set above.
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("File too large"));
  EXPECT_EQ(file, std::nullopt);
  EXPECT_EQ(filesUnder(cache.root()), std::vector<std::string>{});

  // The failure is not remembered: the same cache and the same address give the logo once there is
  // room.
  file = async::runUntilComplete(cache.fileFor(url));
  ASSERT_TRUE(file);
  EXPECT_EQ(readFile(*file), png);
}

}  // namespace
}  // namespace tavirel
