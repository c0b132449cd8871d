/*
 * Runs removeRetiredFeatureData against a real temporary directory tree and an in-memory
 * preference store, then checks what is left of both. The fixture gives each test a data
 * directory, a neighbouring directory that must survive, and a store holding one retired and one
 * current key. The tests cover normal removal, links, a repeated run, a failing store and an entry
 * that cannot be inspected.
 */
#include "app/upgrade_cleanup.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/platform/base/errors.h"
#include "tests/support/memory_preference_store.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using testing::MemoryPreferenceStore;

// Looks at the entry itself without following links, so a dangling link still counts as present;
// fs::exists would follow it and report false.
bool present(const fs::path& p) {
  return fs::symlink_status(p).type() != fs::file_type::not_found;
}

class UpgradeCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("tavirel-cleanup-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
    data_ = root_ / "data";
    outside_ = root_ / "elsewhere";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    // The file behind the links: if removal followed a link out of data_, this one would vanish.
    write(outside_ / "keep.bin");
    store_.values = {{"stt_active_model_id", "whisper-small"}, {"radio-device-settings-v1", "{}"}};
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
  }

  fs::path root_, data_, outside_;
  MemoryPreferenceStore store_;
};

TEST_F(UpgradeCleanupTest, RemovesEveryRetiredItemAndNothingElse) {
  write(data_ / "stt-models" / "model.bin");
  write(data_ / "stt-models" / "nested" / "deeper" / "weights.bin");
  fs::create_directories(data_ / "stt-models" / "nested" / "empty");
  fs::create_directory_symlink(outside_, data_ / "stt-models" / "nested" / "shared");
  write(data_ / "subtitle-live.pcm");
  write(data_ / "playback-errors.jsonl");
  // Shares the beginning of its name with the retired directory, so matching by prefix instead of
  // by whole name would delete it.
  write(data_ / "stt-models-notes.txt");

  removeRetiredFeatureData(data_, store_);

  EXPECT_FALSE(present(data_ / "stt-models"));
  EXPECT_FALSE(present(data_ / "subtitle-live.pcm"));
  EXPECT_TRUE(present(data_ / "playback-errors.jsonl"));
  EXPECT_TRUE(present(data_ / "stt-models-notes.txt"));
  EXPECT_TRUE(present(outside_ / "keep.bin"));  // a link inside was not followed
  // Comparing the whole map also catches a current key that was dropped or a new one that was
  // added.
  EXPECT_EQ(store_.values,
            (std::map<std::string, std::string>{{"radio-device-settings-v1", "{}"}}));
}

TEST_F(UpgradeCleanupTest, SymbolicLinksAreRemovedAsLinks) {
  fs::create_directory_symlink(outside_, data_ / "stt-models");
  fs::create_symlink(root_ / "gone.pcm", data_ / "subtitle-live.pcm");  // dangling

  removeRetiredFeatureData(data_, store_);

  EXPECT_FALSE(present(data_ / "stt-models"));
  EXPECT_FALSE(present(data_ / "subtitle-live.pcm"));
  EXPECT_TRUE(fs::is_directory(outside_));
  EXPECT_TRUE(present(outside_ / "keep.bin"));
}

TEST_F(UpgradeCleanupTest, NothingLeftMeansNoWriteNoOutputNoError) {
  write(data_ / "subtitle-live.pcm");
  // The first run does the real cleanup, so the runs below start with nothing to remove.
  removeRetiredFeatureData(data_, store_);

  store_.failWrites = true;  // any write attempt would now fail the run
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(removeRetiredFeatureData(data_, store_));
  EXPECT_NO_THROW(removeRetiredFeatureData(root_ / "fresh-install", store_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(UpgradeCleanupTest, StoreFailureIsReportedBeforeAnyFileIsTouched) {
  write(data_ / "subtitle-live.pcm");
  store_.failWrites = true;
  try {
    removeRetiredFeatureData(data_, store_);
    // FAIL records the failure and returns without throwing, so the catch below cannot hide a
    // missing exception.
    FAIL() << "expected a FileSystemError";
  } catch (const FileSystemError& e) {
    EXPECT_NE(std::string(e.what()).find("stt_active_model_id"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(store_.contains("stt_active_model_id"));
  // With both the key and the file still there, a later run can start the cleanup over.
  EXPECT_TRUE(present(data_ / "subtitle-live.pcm"));
}

TEST_F(UpgradeCleanupTest, UninspectableEntryIsAnErrorNotNothing) {
  // A data directory that is a link to itself: the entry cannot be looked at (ELOOP), which
  // must not pass for "nothing there".
  const fs::path loop = root_ / "loop";
  fs::create_directory_symlink(loop, loop);
  try {
    removeRetiredFeatureData(loop, store_);
    FAIL() << "expected a FileSystemError";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), (loop / "stt-models").string());
  }
}

}  // namespace
}  // namespace tavirel
