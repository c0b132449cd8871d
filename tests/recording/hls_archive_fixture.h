// The HLS archive against playlists and segments served on loopback, with the real HTTP
// client, a temporary cache directory and a virtual clock for reload waits and time limits.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/recording/hls_archive.h"
#include "tests/support/failure_kind.h"
#include "tests/support/hls_media.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace tavirel::hls_archive_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HlsKind;
using testing::LiveBody;
using testing::LoopbackServer;
using testing::readFile;
using testing::ReceivedRequest;
using testing::runMainLoopUntil;
using testing::ServerReply;
using testing::TempDir;
using testing::VirtualClock;

using Lines = std::vector<std::string>;

inline const std::string kDrm = "HLS DRM/SAMPLE-AES recording is not supported";

// Bytes that differ from segment to segment, so a swapped or repeated one shows.
inline std::string segmentBytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed) * 101) % 253);
  }
  return bytes;
}

inline Lines splitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline Lines header(int targetDuration) {
  return {"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:" + std::to_string(targetDuration),
          "#EXT-X-MEDIA-SEQUENCE:0"};
}

// The entries of one clear segment.
inline Lines clearSegment(const std::string& duration, const std::string& file) {
  return {"#EXT-X-KEY:METHOD=NONE", "#EXTINF:" + duration + ",", file};
}

inline Lines join(std::vector<Lines> parts) {
  Lines all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline ServerReply playlistReply(std::string text) {
  return ServerReply::text(std::move(text), 200, "application/vnd.apple.mpegurl");
}

inline ServerReply bytesReply(std::string bytes) {
  ServerReply reply;
  reply.headers.emplace_back("Content-Type", "video/mp2t");
  reply.body = std::move(bytes);
  return reply;
}

// The whole body, also when a range was asked for: the loopback server cuts ranges out of
// plain bodies by itself, but not out of chunked ones.
inline ServerReply rangeIgnoringReply(std::string bytes) {
  ServerReply reply;
  reply.pieces = {std::move(bytes)};
  return reply;
}

inline std::string errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

using testing::isA;

// ---- Pure helpers

class HlsArchiveTest : public ::testing::Test {
 protected:
  HlsArchiveTest() { makeArchive(); }

  ~HlsArchiveTest() override {
    // Nothing may outlive the test: end a capture that is still waiting.
    if (started && !done) {
      cancelled = true;
      archive->interrupt();
      runMainLoopUntil([&] { return done; });
    }
  }

  // A new archive in a new cache directory, for the next case of a table.
  void fresh(const std::string& name, HlsArchiveOptions options = {}) {
    cacheName = name;
    started = done = false;
    error = nullptr;
    progress.clear();
    ready.clear();
    readyTexts.clear();
    makeArchive(options);
  }

  void makeArchive(HlsArchiveOptions options = {}) {
    archive = std::make_unique<HlsArchive>(
        client, clock, cacheDirectory(),
        [this] {
          ++cancelChecks;
          return cancelled;
        },
        [this](std::int64_t bytes) { progress.push_back(bytes); }, options);
    archive->setOnPlaylistReady([this](fs::path path) -> async::Task<void> {
      ready.push_back(path);
      readyTexts.push_back(readFile(path));
      co_return;
    });
  }

  // Not there yet: the archive makes it with its parents.
  fs::path cacheDirectory() const { return temp.path() / "cache" / cacheName; }

  async::Task<void> capture(std::string url) {
    try {
      HttpResponse response = co_await archive->fetch(url);
      co_await archive->run(url, std::move(response));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  }

  // Starts a capture of `path` in the background.
  void start(const std::string& path) {
    started = true;
    async::spawn(capture(server.url(path)));
  }

  // Captures `path` to its end; the failure text, empty when it completed.
  std::string captureToEnd(const std::string& path) {
    start(path);
    EXPECT_TRUE(runMainLoopUntil([&] { return done; })) << "the capture did not end";
    return errorText(error);
  }

  // Lets the capture reach its reload wait, known by `saves` playlists written and its timer
  // being the only one left, then moves the clock through `delay`.
  void reloadAfter(std::size_t saves, Duration delay) {
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return done || (ready.size() >= saves && clock.pendingTimers() == 1); }));
    ASSERT_FALSE(done) << errorText(error);
    clock.advance(delay);
  }

  // Serves the texts one per request, repeating the last.
  void servePlaylists(const std::string& path, std::vector<std::string> texts) {
    auto served = std::make_shared<std::size_t>(0);
    server.route(path, [texts, served](const ReceivedRequest&) {
      const std::size_t i = std::min(*served, texts.size() - 1);
      ++*served;
      return playlistReply(texts[i]);
    });
  }

  // Runs every main loop event that is ready, without waiting for more.
  static void drainMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  Lines localPlaylist() const { return splitLines(readFile(archive->playlistPath())); }
  std::string cached(const std::string& name) const { return readFile(cacheDirectory() / name); }

  std::vector<std::string> partFiles() const {
    std::vector<std::string> parts;
    if (!fs::exists(cacheDirectory())) return parts;
    for (const auto& entry : fs::directory_iterator(cacheDirectory())) {
      if (entry.path().extension() == ".part") parts.push_back(entry.path().filename());
    }
    return parts;
  }

  template <typename T>
  T complete(async::Task<T> task) {
    return async::runUntilComplete(std::move(task));
  }

  // Runs `task` to its end; `outcome` then holds its failure, or null.
  template <typename T>
  async::Task<void> settle(async::Task<T> task, std::optional<std::exception_ptr>& outcome) {
    try {
      co_await std::move(task);
      outcome = nullptr;
    } catch (...) {
      outcome = std::current_exception();
    }
  }

  async::Task<std::string> textOf(std::string url) {
    HttpResponse response = co_await archive->fetch(url);
    std::string text = co_await archive->text(std::move(response));
    co_return text;
  }

  VirtualClock clock;
  LoopbackServer server;
  HttpClient client{clock};
  TempDir temp;
  std::string cacheName = "rec-1";
  bool cancelled = false;
  int cancelChecks = 0;
  std::vector<std::int64_t> progress;
  std::vector<fs::path> ready;
  std::vector<std::string> readyTexts;
  std::unique_ptr<HlsArchive> archive;
  bool started = false;
  bool done = false;
  std::exception_ptr error;
};

}  // namespace tavirel::hls_archive_testing
