// The desktop's default handlers through GIO, with a handler of this test installed in a
// private XDG configuration (GLib reads it once per process, before the first lookup).
#include "app/platform/network/url_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

using async::runUntilComplete;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The suite shares one temporary directory and one log, opened.txt, to which the handler script
// appends its first argument on a line of its own. The log is not emptied between tests, so a test
// has to look for an address or path that no other test opens.
class UrlOpenerITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    const auto handler = dir_->write("handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " +
                                                       (*dir_ / "opened.txt").string() + "\n");
    // The Exec line runs the script directly, so its owner needs the execute bit.
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    dir_->write("data/applications/tavirel-test-handler.desktop",
                "[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\n"
                "Exec=" +
                    handler.string() +
                    " %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;audio/mpeg;\n");
    // A default is named by the file name of the desktop entry, so these lines must match the name
    // written to data/applications above.
    dir_->write("config/mimeapps.list",
                "[Default Applications]\n"
                "x-scheme-handler/http=tavirel-test-handler.desktop\n"
                "x-scheme-handler/https=tavirel-test-handler.desktop\n"
                "audio/mpeg=tavirel-test-handler.desktop\n");
    // The last argument replaces values the session already has; otherwise the tests could start
    // the user's own browser or player.
    setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*dir_ / "config").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Waits until the handler has been started with one of `expected`.
  static bool handlerReceived(const std::vector<std::string>& expected) {
    // The handler is a separate process and may write after the opener has completed, so the log
    // is reopened and read from its start on each poll. A log that does not exist yet gives no
    // lines and counts as not received.
    return testing::runMainLoopUntil([&] {
      std::ifstream in(*dir_ / "opened.txt");
      for (std::string line; std::getline(in, line);) {
        if (std::find(expected.begin(), expected.end(), line) != expected.end()) return true;
      }
      return false;
    });
  }

  static testing::TempDir* dir_;
  GioUrlOpener opener;
};

testing::TempDir* UrlOpenerITest::dir_ = nullptr;

TEST_F(UrlOpenerITest, OpensWebPagesInTheDefaultBrowser) {
  const std::string page = "https://example.invalid/releases/tag/v1.6.25?from=tavirel";
  EXPECT_TRUE(runUntilComplete(opener.openUri(page)));
  EXPECT_TRUE(handlerReceived({page}));
}

TEST_F(UrlOpenerITest, OpensALocalFileInTheApplicationForItsType) {
  // The space and the dash make the path differ from its URI, where a space becomes %20, so both
  // spellings are accepted below.
  const auto file = dir_->write("recordings/Radio 1 — live.mp3", "ID3\x03\x00\x00\x00\x00\x00\x00");
  EXPECT_TRUE(runUntilComplete(opener.openFile(file)));
  // GIO hands a local file to a %u handler as its path (or, elsewhere, as a file URI).
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_TRUE(handlerReceived({file.string(), uri}));
  g_free(uri);
}

TEST_F(UrlOpenerITest, WhatCannotBeOpenedIsReportedAsFalse) {
  CaptureStderr();
  EXPECT_FALSE(runUntilComplete(opener.openUri("tavirel-no-handler://anything")));
  EXPECT_FALSE(runUntilComplete(opener.openUri("not a uri")));
  EXPECT_FALSE(runUntilComplete(opener.openFile(*dir_ / "no-such-recording.mp3")));
  const std::string console = GetCapturedStderr();
  // Three refused calls must give three lines, so a silent failure or one reported twice breaks
  // the count.
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3) << console;
  EXPECT_NE(console.find("no-such-recording.mp3"), std::string::npos) << console;
}

}  // namespace
}  // namespace tavirel
