/*
 * Runs the preference store on real SQLite files in temporary directories: across reopening,
 * shared between instances, under a foreign write lock, and on damaged or unreachable files. The
 * store reports trouble through its return values and a line on stderr, so the tests check both.
 * RawConnection plays the other program: it takes the lock and reads the journal mode without
 * going through the store.
 */
#include "app/platform/stores/sqlite_preference_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_paths.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A second connection to the same file, as another instance of the program would hold.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~RawConnection() { sqlite3_close(db_); }
  // Returns the first column of the first row where it is neither NULL nor empty, "" when there is
  // none, or the message after "error: ". Callers can therefore take "" to mean that a statement
  // such as BEGIN succeeded.
  std::string query(const std::string& sql) {
    std::string first;
    char* error = nullptr;
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* out, int, char** values, char**) {
          auto* text = static_cast<std::string*>(out);
          if (text->empty() && values[0]) *text = values[0];
          // Any other result would make sqlite3_exec stop with an abort error.
          return 0;
        },
        &first, &error);
    if (error) {
      first = std::string("error: ") + error;
      // SQLite allocated the message, so it has to be released with SQLite's own function.
      sqlite3_free(error);
    }
    return first;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SqlitePreferenceStoreTest, KeepsTextValuesAcrossReopening) {
  testing::TempDir dir;
  const auto file = dir / "prefs.sqlite3";
  // 1 << 20 is 1,048,576 bytes, more than a single database page can hold.
  const std::string big(1 << 20, 'j');
  {
    // The block closes this store before the next one opens, so the values below must come from
    // the file.
    SqlitePreferenceStore store(file);
    ASSERT_TRUE(store.usable());
    EXPECT_EQ(store.get("radio-device-settings-v1"), std::nullopt);
    EXPECT_FALSE(store.contains("radio-device-settings-v1"));
    EXPECT_TRUE(store.set("radio-device-settings-v1", R"({"language":"zh"})"));
    EXPECT_TRUE(store.set("radio-device-settings-v1", R"({"language":"de"})"));
    // An empty value is not an absent one: it must come back as "" and count as contained.
    EXPECT_TRUE(store.set("empty", ""));
    EXPECT_TRUE(store.set("中文-key", "塔维 FM"));
    EXPECT_TRUE(store.set("big", big));
    EXPECT_TRUE(store.set("gone", "x"));
    EXPECT_TRUE(store.remove("gone"));
    EXPECT_TRUE(store.remove("never-there"));
  }
  SqlitePreferenceStore store(file);
  EXPECT_EQ(store.get("radio-device-settings-v1"), R"({"language":"de"})");
  EXPECT_EQ(store.get("empty"), "");
  EXPECT_TRUE(store.contains("empty"));
  EXPECT_EQ(store.get("中文-key"), "塔维 FM");
  EXPECT_EQ(store.get("big"), big);
  EXPECT_FALSE(store.contains("gone"));
  // The WAL mode is recorded in the file, so a fresh connection sees it. It lets readers go on
  // while another connection writes, which the locking test relies on.
  EXPECT_EQ(RawConnection(file).query("PRAGMA journal_mode"), "wal");
}

TEST(SqlitePreferenceStoreTest, OpensInTheDataDirectory) {
  testing::TempPaths paths;
  SqlitePreferenceStore store(paths);
  EXPECT_TRUE(store.set("k", "v"));
  EXPECT_EQ(store.file(), paths.dataDirectory() / SqlitePreferenceStore::kFileName);
  EXPECT_TRUE(std::filesystem::exists(store.file()));
}

TEST(SqlitePreferenceStoreTest, TwoInstancesShareOneFile) {
  testing::TempDir dir;
  SqlitePreferenceStore first(dir / "prefs.sqlite3");
  SqlitePreferenceStore second(dir / "prefs.sqlite3");
  // The other instance is asked right after each change, so a write left uncommitted or a value
  // cached in memory would show here.
  EXPECT_TRUE(first.set("a", "1"));
  EXPECT_EQ(second.get("a"), "1");
  EXPECT_TRUE(second.set("a", "2"));
  EXPECT_EQ(first.get("a"), "2");
  EXPECT_TRUE(second.remove("a"));
  EXPECT_FALSE(first.contains("a"));
}

TEST(SqlitePreferenceStoreTest, AWriterWaitsForAnotherInstanceOrReportsFailure) {
  testing::TempDir dir;
  const auto file = dir / "prefs.sqlite3";
  SqlitePreferenceStore patient(file);
  // This store gives up on a lock after 50 ms; patient keeps the default wait, which must outlast
  // the 100 ms hold below.
  SqlitePreferenceStore hasty(file, 50ms);
  ASSERT_TRUE(patient.set("k", "old"));

  // Another instance holds the write lock for a moment.
  RawConnection other(file);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
  ASSERT_EQ(other.query("BEGIN IMMEDIATE"), "");
  CaptureStderr();
  EXPECT_FALSE(hasty.set("k", "lost"));
  EXPECT_NE(GetCapturedStderr().find("locked"), std::string::npos);
  EXPECT_EQ(hasty.get("k"), "old");  // readers are not blocked

  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    other.query("COMMIT");
  });
  EXPECT_TRUE(patient.set("k", "new"));  // waits within its busy timeout
  // The thread uses other and must be joined before either is destroyed.
  release.join();
  EXPECT_EQ(hasty.get("k"), "new");
}

// The bytes of a sound store file holding "key-0" to "key-199" over several pages.
std::string soundDatabase(const testing::TempDir& dir) {
  const auto file = dir / "whole.sqlite3";
  {
    SqlitePreferenceStore store(file);
    // The values alone come to 200 * 500 = 100,000 bytes, which is above the 20 * 4096 = 81,920
    // that the damage test asks for.
    for (int i = 0; i < 200; ++i) store.set("key-" + std::to_string(i), std::string(500, 'v'));
  }
  // The store must be closed first: the last connection to close moves the write-ahead log into
  // the main file, and an earlier copy could lack keys.
  std::string whole = testing::readFile(file);
  std::filesystem::remove(file);
  return whole;
}

TEST(SqlitePreferenceStoreTest, ADamagedFileFindsNothingRefusesWritesAndIsLeftAlone) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string contents;
  };
  const std::string sound = soundDatabase(dir);
  ASSERT_GT(sound.size(), 20u * 4096);
  std::string scribbled = sound;
  // Overwrites bytes 40,960 to 45,055 with 3, 10, 17 and so on, and leaves the file header intact,
  // so the damage does not show at the start of the file.
  for (std::size_t i = 0; i < 4096; ++i) scribbled[10 * 4096 + i] = static_cast<char>(i * 7 + 3);
  // The header case gives its length because it contains NULs: 18 bytes are written out and the
  // literal's closing NUL makes 19, short of SQLite's 100-byte header.
  const std::vector<Case> cases = {
      {"garbage", std::string(3000, '\x5a') + "not a database"},
      {"truncated header", std::string("SQLite format 3\0\x10\0", 19)},
      {"truncated pages", sound.substr(0, sound.size() / 3)},
      // Most keys would still read; a file known to be damaged is not written to at all.
      {"one damaged page", scribbled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.write(c.name, c.contents);
    CaptureStderr();
    {
      // The store is closed before the file is compared, so closing must leave the bytes alone
      // too.
      SqlitePreferenceStore store(file);
      EXPECT_EQ(store.get("key-1"), std::nullopt);
      EXPECT_FALSE(store.contains("key-1"));
      EXPECT_FALSE(store.set("key-1", "x"));
      EXPECT_FALSE(store.set("fresh", "x"));
      EXPECT_FALSE(store.remove("key-2"));
      EXPECT_EQ(store.get("fresh"), std::nullopt);
    }
    const std::string console = GetCapturedStderr();
    // Six calls on a damaged file may give one line in all, not one each; the next check makes
    // sure that the file is named.
    EXPECT_LE(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find(file.string()), std::string::npos) << console;
    EXPECT_EQ(testing::readFile(file), c.contents);
  }
}

TEST(SqlitePreferenceStoreTest, AnUnreachableFileIsReportedNotThrown) {
  testing::TempDir dir;
  CaptureStderr();
  // SQLite can create a missing file but not its directory, so opening fails here, and the
  // constructor must still return.
  SqlitePreferenceStore store(dir / "missing-dir" / "prefs.sqlite3");
  EXPECT_FALSE(store.usable());
  EXPECT_FALSE(store.set("k", "v"));
  EXPECT_EQ(store.get("k"), std::nullopt);
  EXPECT_NE(GetCapturedStderr().find("cannot be used"), std::string::npos);
}

}  // namespace
}  // namespace tavirel
