/*
 * Checks how recordings are named, described, listed, removed and opened, using real files in a
 * temporary directory. Paths come from recordingPath() for a fixed local start time, so the
 * expected names hold in any time zone. A library is then pointed at that directory, and opening a
 * recording goes from the library through the channel to a test opener whose `files` list shows
 * what arrived. Failures are mostly compared by their message, which is why the fixture pins the
 * language before each test and resets it afterwards.
 */
#include "app/recording/recordings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/platform/async/local_time.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using async::runUntilComplete;
using testing::readFile;
using testing::RecordingUrlOpener;
using testing::TempDir;

// Goes through GLib's local zone, so the result is the instant at which the machine's own clock
// reads the given fields, whatever zone it is in.
WallTime localTime(int year, int month, int day, int hour, int minute, double seconds) {
  GDateTime* time = g_date_time_new_local(year, month, day, hour, minute, seconds);
  // g_date_time_to_unix() drops the part below a second, so it is added back separately: 5.25 s
  // after the epoch gives 5 * 1000000 + 250000 = 5250000 microseconds.
  const WallTime out{
      Duration(g_date_time_to_unix(time) * 1000000 + g_date_time_get_microsecond(time))};
  g_date_time_unref(time);
  return out;
}

// Source of the `2025-03-01` folder and the `_07-30-05` suffix in the expected paths.
const WallTime kMorning = localTime(2025, 3, 1, 7, 30, 5);

// Makes missing parent folders first, so a test can name a file in a day folder that does not
// exist yet. A failed ASSERT_NE leaves only this function; the calling test goes on.
void touch(const fs::path& file, const std::string& contents = "audio") {
  fs::create_directories(file.parent_path());
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr) << file;
  std::fwrite(contents.data(), 1, contents.size(), out);
  std::fclose(out);
}

class RecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override { setLanguageOverride("en"); }
  void TearDown() override { resetLocalizationForTesting(); }

  fs::path root() const { return dir_ / "recordings"; }

  // The error text of `action`, or "" when it did not fail.
  template <typename F>
  static std::string failureOf(F&& action) {
    // Only RecordingError is turned into text. Another exception type passes through and fails the
    // test, so a matching text also proves the type.
    try {
      action();
    } catch (const RecordingError& error) {
      return error.what();
    }
    return "";
  }

  // The task is run to completion inside the lambda, so an exception raised while it runs reaches
  // failureOf().
  std::string openFailure(const RecordingLibrary& library, const fs::path& file) {
    return failureOf([&] { runUntilComplete(library.open(SavedRecording{.file = file})); });
  }

  TempDir dir_;
  RecordingUrlOpener opener_;
  // Must stay below opener_: members are initialised in order of declaration, and the channel is
  // built from the opener.
  RecordingsChannel channel_{opener_};
};

// Both times sit near a day boundary in some zones. At UTC+8, 07:30:05 is still 28 February in
// UTC, and west of UTC the last second of 2025 is already 2026 there, so a date taken in UTC would
// fail.
TEST_F(RecordingsTest, DateIsTheLocalCalendarDay) {
  EXPECT_EQ(recordingDate(kMorning), "2025-03-01");
  EXPECT_EQ(recordingDate(localTime(2025, 12, 31, 23, 59, 59.999)), "2025-12-31");
}

TEST_F(RecordingsTest, PathMakesTheStationNameSafe) {
  struct Case {
    std::string station;
    std::string file;
  };
  // Lengths are counted in characters, not bytes: the radio emoji takes four bytes but uses one of
  // the 80 places, leaving 79 for the letters. A name that trims to nothing, "." or ".." gets the
  // fallback name, while "..." is an ordinary name. The case with a zero byte passes its length,
  // as the literal would otherwise end at the zero.
  const std::vector<Case> cases = {
      {"a/b:c", "a_b_c_07-30-05.mp3"},
      {"\\*?\"<>|", "________07-30-05.mp3"},  // seven replaced, then the separator
      {"   ", "电台_07-30-05.mp3"},
      {"", "电台_07-30-05.mp3"},
      {" . ", "电台_07-30-05.mp3"},
      {"..", "电台_07-30-05.mp3"},
      {"...", "..._07-30-05.mp3"},
      {"\tJazz\n", "_Jazz__07-30-05.mp3"},  // control characters become "_" before trimming
      {std::string("a\0b", 3), "a_b_07-30-05.mp3"},
      {"\u3000 Radio 1 \u00a0", "Radio 1_07-30-05.mp3"},
      {"Bad \xff byte", "Bad \uFFFD byte_07-30-05.mp3"},
      {std::string(100, 'x'), std::string(80, 'x') + "_07-30-05.mp3"},
      {"\U0001F4FB" + std::string(99, 'y'), "\U0001F4FB" + std::string(79, 'y') + "_07-30-05.mp3"},
  };
  // Several cases give the same file name, yet none gets a number, because recordingPath() makes
  // the folder but not the file.
  for (const auto& c : cases) {
    const fs::path path = recordingPath(root(), c.station, kMorning, "mp3");
    EXPECT_EQ(path.filename().string(), c.file) << c.station;
    EXPECT_EQ(path.parent_path(), root() / "2025-03-01");
  }
  EXPECT_TRUE(fs::is_directory(root() / "2025-03-01"));
}

TEST_F(RecordingsTest, LongNamesOfWideCharactersStayWithinFileNameLimits) {
  std::string station;
  // Each of these characters takes three bytes in UTF-8, so the 80-character limit alone is not
  // enough: 240 bytes plus the 13 of "_07-30-05.aac" and the 13 of "-99.json.part" make 266. To
  // stay within 255 the station part may have at most 229 bytes, which is 76 whole characters.
  for (int i = 0; i < 100; ++i) station += "电";
  const fs::path path = recordingPath(root(), station, kMorning, "aac");
  const std::string name = path.filename().string();
  // Even the information file's temporary name must fit in 255 bytes.
  EXPECT_LE(name.size() + std::string("-99.json.part").size(), 255u);
  EXPECT_TRUE(name.starts_with("电电电"));
  // A cut at a byte count could split a three-byte character and leave invalid UTF-8.
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
  touch(path);  // the file system accepts the name
  touch(fs::path(path.native() + ".json.part"));
}

TEST_F(RecordingsTest, TakenNamesCountUpFromTwo) {
  const fs::path first = recordingPath(root(), "Jazz", kMorning, "mp3");
  EXPECT_EQ(first, root() / "2025-03-01" / "Jazz_07-30-05.mp3");
  // An information file alone does not take the name.
  touch(fs::path(first.native() + ".json"));
  EXPECT_EQ(recordingPath(root(), "Jazz", kMorning, "mp3"), first);

  touch(first);
  // Asking for a path does not reserve it; only what is on disk counts. `second` is never written
  // as a finished file, so it is the ".part" below that moves the next answer on to 3.
  const fs::path second = recordingPath(root(), "Jazz", kMorning, "mp3");
  EXPECT_EQ(second.filename(), "Jazz_07-30-05-2.mp3");
  // A recording still being written (or left over by a crash) takes the name too.
  touch(fs::path(second.native() + ".part"));
  EXPECT_EQ(recordingPath(root(), "Jazz", kMorning, "mp3").filename(), "Jazz_07-30-05-3.mp3");
  // Another extension is another name.
  EXPECT_EQ(recordingPath(root(), "Jazz", kMorning, "aac").filename(), "Jazz_07-30-05.aac");
}

TEST_F(RecordingsTest, PathFailsWhenTheDayFolderCannotBeMade) {
  // The day folder would have to be made beneath a regular file, which the file system refuses.
  touch(root());  // a file where the folder should be
  EXPECT_THROW(recordingPath(root(), "Jazz", kMorning, "mp3"), FileSystemError);
}

TEST_F(RecordingsTest, InfoIsCompactJsonWithEightKeysInOrder) {
  const RecordingInfo info{
      .path = "/home/ana/Documents/recordings/2025-03-01/Jazz \"FM\"_07-30-05.mp3",
      .stationId = "s-1",
      .stationName = "Jazz \"FM\" 爵士",
      .format = "mp3",
      .reason = "stopped",
      .startedAt = kMorning + std::chrono::microseconds(123456),
      .bytes = 1572864,
      .seconds = 61,
  };
  // Comparing the whole text fixes the key order, the absence of spaces, the escaped quotes and
  // the unescaped Chinese characters. The start time is written as local time without a zone.
  EXPECT_EQ(info.toJsonText(),
            R"({"path":"/home/ana/Documents/recordings/2025-03-01/Jazz \"FM\"_07-30-05.mp3",)"
            R"("stationId":"s-1","stationName":"Jazz \"FM\" 爵士","format":"mp3",)"
            R"("reason":"stopped","startedAt":"2025-03-01T07:30:05.123456","bytes":1572864,)"
            R"("seconds":61})");
  RecordingInfo whole = info;
  // The fraction has three digits when the microseconds are whole milliseconds, so 40 ms gives
  // ".040", and six digits otherwise.
  whole.startedAt = kMorning + std::chrono::milliseconds(40);
  EXPECT_EQ(whole.toJson()["startedAt"], "2025-03-01T07:30:05.040");
}

TEST_F(RecordingsTest, NoRootListsNothingAndCreatesNothing) {
  RecordingLibrary library(root(), channel_);
  EXPECT_TRUE(library.list().empty());
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(RecordingsTest, ListsRecordingsNewestFirstWithFallbacks) {
  const fs::path day = root() / "2025-03-01";
  touch(day / "Early_07-30-05.mp3", "12345");
  touch(day / "Early_07-30-05.mp3.json",
        R"({"stationName":"Early FM","startedAt":"2025-03-01T07:30:05.000","seconds":61})");
  touch(day / "Late_09-00-00.aac", "1");
  touch(day / "Late_09-00-00.aac.json",
        R"({"stationName":"Late FM","startedAt":"2025-03-01T09:00:00.000","seconds":12.5})");
  // Upper case is listed too; a time with a zone sorts by its instant in any local zone.
  touch(day / "Zoned.MP3");
  touch(day / "Zoned.MP3.json", R"({"startedAt":"2025-02-28T12:00:00Z","stationName":7})");
  // No information file, a broken one and one that is not an object: file name and date.
  const fs::path bare = day / "Bare_08-00-00.mp3";
  touch(bare);
  touch(day / "Broken_08-00-00.mp3");
  touch(day / "Broken_08-00-00.mp3.json", "{\"stationName\":");
  touch(day / "Array_08-00-00.mp3");
  touch(day / "Array_08-00-00.mp3.json", "[1,2]");
  // The three files without usable information fall back to their modification time. Left alone,
  // that would be the time of the test run and put them first. One shared old time puts them last
  // and shows that equal times are ordered by name, not by creation.
  const WallTime old = localTime(2024, 1, 1, 0, 0, 0);
  for (const char* name : {"Bare_08-00-00.mp3", "Broken_08-00-00.mp3", "Array_08-00-00.mp3"}) {
    fs::last_write_time(day / name, fs::file_time_type::clock::from_sys(old));
  }
  // Not recordings: side files, files being written, HLS caches, other types, links.
  touch(day / "Writing_10-00-00.mp3.part");
  touch(day / "Info_10-00-00.mp3.json");
  touch(root() / "1740800000000000-ff.hls" / "segment.aac");
  // The name alone would qualify, so this file is left out only if the walk does not list what
  // lies below an ".hls" folder.
  touch(root() / "1740800000000000-ff.hls" / "nested" / "x.mp3");
  touch(day / "cover.jpg");
  // The target is a listed recording inside the root, so the entry is skipped for being a link and
  // not for where it leads.
  fs::create_symlink(day / "Early_07-30-05.mp3", day / "Link_11-00-00.mp3");
  fs::create_directories(day / "folder.mp3");

  RecordingLibrary library(root(), channel_);
  const auto list = library.list();
  std::vector<std::string> names;
  for (const auto& recording : list) names.push_back(recording.file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Late_09-00-00.aac", "Early_07-30-05.mp3", "Zoned.MP3",
                                             "Array_08-00-00.mp3", "Bare_08-00-00.mp3",
                                             "Broken_08-00-00.mp3"}));
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].stationName, "Late FM");
  EXPECT_EQ(list[0].seconds, 0);  // not an integer
  EXPECT_EQ(list[0].size, 1u);
  EXPECT_EQ(list[1].stationName, "Early FM");
  EXPECT_EQ(list[1].startedAt, kMorning);
  EXPECT_EQ(list[1].seconds, 61);
  EXPECT_EQ(list[1].size, 5u);
  // 2025-02-28 12:00 UTC in seconds since 1970. Even at UTC+14, 07:30:05 local on 1 March is
  // 17:30:05 UTC the day before, so "Early" stays ahead of this one.
  EXPECT_EQ(list[2].startedAt, (WallTime{std::chrono::seconds(1740744000)}));
  // A station name that is a number in the information file is shown as its text.
  EXPECT_EQ(list[2].stationName, "7");
  EXPECT_EQ(list[4].file, bare);
  EXPECT_EQ(list[4].stationName, "Bare_08-00-00.mp3");
  EXPECT_EQ(list[4].startedAt, old);
  EXPECT_EQ(list[4].seconds, 0);
}

TEST_F(RecordingsTest, RemoveDeletesTheFileAndItsInformation) {
  const fs::path file = root() / "2025-03-01" / "Jazz_07-30-05.mp3";
  touch(file);
  touch(fs::path(file.native() + ".json"), "{}");
  const fs::path other = root() / "2025-03-01" / "Jazz_07-30-05-2.mp3";
  touch(other);

  RecordingLibrary library(root(), channel_);
  library.remove(SavedRecording{.file = file});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.native() + ".json"));
  // Without an information file the recording alone goes.
  library.remove(SavedRecording{.file = other});
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(library.list().size(), 0u);
  // The file went in the first removal, so a second attempt must report it and not pass silently.
  EXPECT_EQ(failureOf([&] { library.remove(SavedRecording{.file = file}); }),
            "Recording file not found");
}

// list() and open() accept the extension in upper case, while remove() refuses it and leaves the
// file in place.
TEST_F(RecordingsTest, UpperCaseRecordingIsListedAndOpenedButNotDeleted) {
  const fs::path file = root() / "2025-03-01" / "X.MP3";
  touch(file);
  RecordingLibrary library(root(), channel_);
  ASSERT_EQ(library.list().size(), 1u);
  const SavedRecording recording = library.list().front();

  runUntilComplete(library.open(recording));
  EXPECT_EQ(opener_.files, std::vector<fs::path>{file});

  EXPECT_EQ(failureOf([&] { library.remove(recording); }), "Invalid recording path");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(RecordingsTest, LinksLeadingOutsideTheRootAreRefused) {
  const fs::path outside = dir_.write("elsewhere/secret.mp3", "keep");
  const fs::path inside = root() / "2025-03-01" / "Link_07-30-05.mp3";
  fs::create_directories(inside.parent_path());
  fs::create_symlink(outside, inside);
  // A folder link: the path looks inside, the file is not.
  fs::create_directory_symlink(outside.parent_path(), root() / "2025-03-02");
  const fs::path throughFolder = root() / "2025-03-02" / "secret.mp3";
  // Inside the root, but not a recording once resolved.
  const fs::path text = dir_.write("recordings/notes.txt", "x");
  const fs::path disguised = root() / "Notes_07-30-05.mp3";
  fs::create_symlink(text, disguised);

  RecordingLibrary library(root(), channel_);
  for (const fs::path& file : {inside, throughFolder, disguised}) {
    EXPECT_EQ(failureOf([&] { library.remove(SavedRecording{.file = file}); }),
              "Invalid recording path")
        << file;
    EXPECT_EQ(openFailure(library, file), "Invalid recording path") << file;
  }
  // A refused removal touches neither the target nor the link.
  EXPECT_EQ(readFile(outside), "keep");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(opener_.files.empty());
  // Outside the root altogether.
  EXPECT_EQ(openFailure(library, outside), "Invalid recording path");
  // The root's own name as a prefix is not containment.
  const fs::path sibling = dir_.write("recordings-old/x.mp3", "x");
  EXPECT_EQ(openFailure(library, sibling), "Invalid recording path");
}

TEST_F(RecordingsTest, LinkedRootIsResolvedBeforeTheContainmentTest) {
  const fs::path real = dir_ / "real-recordings";
  touch(real / "2025-03-01" / "Jazz_07-30-05.mp3");
  // Resolving only the recording would give a path under "real-recordings" that never matches the
  // linked root, and each open or removal would be refused.
  fs::create_directory_symlink(real, root());
  RecordingLibrary library(root(), channel_);
  const auto list = library.list();
  ASSERT_EQ(list.size(), 1u);
  runUntilComplete(library.open(list.front()));
  EXPECT_EQ(opener_.files, std::vector<fs::path>{list.front().file});  // as listed
  library.remove(list.front());
  EXPECT_FALSE(fs::exists(real / "2025-03-01" / "Jazz_07-30-05.mp3"));
}

TEST_F(RecordingsTest, OpenReportsEachFailureWithItsOwnText) {
  const fs::path file = root() / "2025-03-01" / "Jazz_07-30-05.mp3";
  touch(file);
  RecordingLibrary library(root(), channel_);

  EXPECT_EQ(openFailure(library, root() / "2025-03-01" / "Gone.mp3"), "Recording file not found");

  opener_.succeed = false;
  EXPECT_EQ(openFailure(library, file),
            "Could not open the recording. Install a player that supports this format.");

  // Built without an opener, so it has no handler until setHandler() is called. The library keeps
  // seeing this same channel, which lets the handler be swapped between the checks below.
  RecordingsChannel custom;
  RecordingLibrary withCustom(root(), custom);
  EXPECT_EQ(openFailure(withCustom, file), "The system player is not available on this platform");

  std::vector<std::string> received;
  custom.setHandler([&](std::string method, std::vector<std::string> arguments) {
    received.push_back(method);
    received.insert(received.end(), arguments.begin(), arguments.end());
    // The call is noted before the coroutine is made. The inner lambda captures nothing and takes
    // its text by value, so its frame does not depend on the lambda object, which is gone once the
    // handler returns. The co_return after the throw is what makes it a coroutine, so the
    // exception travels in the task.
    return [](std::string) -> async::Task<void> {
      throw HostChannelError("denied", "Player refused the file");
      co_return;
    }(method);
  });
  EXPECT_EQ(openFailure(withCustom, file), "Player refused the file");
  EXPECT_EQ(received, (std::vector<std::string>{"open", file.string()}));

  // An ordinary exception from the host is turned into a RecordingError with the same text;
  // failureOf() would not catch it otherwise.
  custom.setHandler([](std::string, std::vector<std::string>) -> async::Task<void> {
    throw std::runtime_error("host crashed");
    co_return;
  });
  EXPECT_EQ(openFailure(withCustom, file), "host crashed");

  // The library and channel were made while English was set, so the texts must be looked up when
  // the failure happens.
  setLanguageOverride("zh");
  custom.setHandler({});
  EXPECT_EQ(openFailure(withCustom, file), "此平台暂未接入系统播放器");
  EXPECT_EQ(openFailure(withCustom, root() / "Gone.mp3"), "录音文件不存在");
  EXPECT_EQ(openFailure(withCustom, dir_.write("x.mp3", "")), "无效的录音路径");
}

TEST(RecordingsChannel, DefaultHandlerOpensOnlyTheOpenMethod) {
  RecordingUrlOpener opener;
  RecordingsChannel channel(opener);
  EXPECT_STREQ(RecordingsChannel::kName, "tavirel_radio/recordings");
  runUntilComplete(channel.invoke("open", {"/music/a.mp3"}));
  EXPECT_EQ(opener.files, std::vector<fs::path>{"/music/a.mp3"});
  // An unknown method and a missing argument fail with different types, and the count below shows
  // that neither reached the opener.
  EXPECT_THROW(runUntilComplete(channel.invoke("play", {"/music/a.mp3"})), MissingChannelHandler);
  EXPECT_THROW(runUntilComplete(channel.invoke("open", {})), HostChannelError);
  EXPECT_EQ(opener.files.size(), 1u);
}

}  // namespace
}  // namespace tavirel
