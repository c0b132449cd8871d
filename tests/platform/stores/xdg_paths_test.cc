#include "app/platform/stores/xdg_paths.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/base/errors.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;

TEST(XdgPathsTest, DataDirectoryIsCreatedWithItsParents) {
  testing::TempDir dir;
  XdgPaths paths(dir / "a/b/share", std::nullopt, dir.path());
  const fs::path expected = dir / "a/b/share/com.vantorel.tvfm";
  EXPECT_EQ(paths.dataDirectory(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(paths.dataDirectory(), expected);  // already there: no failure
}

TEST(XdgPathsTest, DataDirectoryThatCannotBeMadeIsAFileSystemError) {
  testing::TempDir dir;
  dir.write("share", "a file where a directory should be");
  XdgPaths paths(dir / "share", std::nullopt, dir.path());
  try {
    paths.dataDirectory();
    FAIL() << "made a directory below a file";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), (dir / "share/com.vantorel.tvfm").string());
  }
}

TEST(XdgPathsTest, DocumentsFallBackToHomeDocuments) {
  EXPECT_EQ(XdgPaths("/d", fs::path("/home/u/Dokumente"), "/home/u").documentsDirectory(),
            "/home/u/Dokumente");
  EXPECT_EQ(XdgPaths("/d", std::nullopt, "/home/u").documentsDirectory(), "/home/u/Documents");
  EXPECT_EQ(XdgPaths("/d", fs::path(), "/home/u").documentsDirectory(), "/home/u/Documents");
}

// The desktop's own settings, read through GLib: XDG_DATA_HOME and user-dirs.dirs. GLib reads
// the environment once per process (and keeps a documents directory once it has seen one),
// so this is the only test here that uses it, and it starts without one.
TEST(XdgPathsTest, FollowsTheDesktopSettings) {
  testing::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  dir.write("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + (dir / "Music").string() + "\"\n");
  g_reload_user_special_dirs_cache();

  XdgPaths unconfigured;
  EXPECT_EQ(unconfigured.dataDirectory(), dir / "data/com.vantorel.tvfm");
  EXPECT_TRUE(fs::is_directory(dir / "data/com.vantorel.tvfm"));
  EXPECT_EQ(unconfigured.documentsDirectory(), fs::path(g_get_home_dir()) / "Documents");

  dir.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (dir / "Papers").string() + "\"\n");
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(XdgPaths().documentsDirectory(), dir / "Papers");
}

}  // namespace
}  // namespace tavirel
