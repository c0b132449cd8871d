// The HLS pipeline: the archive captures the playlist's segments into a cache directory while
// the encoder turns its local playlist into an MP3 file in real time. A clean encode keeps
// only the MP3; anything else keeps the cache as well, so nothing captured is lost.
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/async/wait.h"
#include "app/platform/base/errors.h"
#include "app/platform/system/secure_random.h"
#include "app/recording/output_file.h"
#include "app/recording/recorder_state.h"

namespace tavirel::recording_detail {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = StreamRecorder::State;

constexpr Duration kSizePoll = 500ms;
constexpr Duration kEncoderFinish = 20s;
constexpr Duration kEncoderKilled = 10s;

// "<start in microseconds since the epoch>-<random hex>.hls": unique even for two recordings
// started in the same microsecond.
std::string cacheDirectoryName(WallTime startedAt) {
  char hex[9];
  std::uint32_t random = 0;
  secureRandomBytes(&random, sizeof random);
  std::snprintf(hex, sizeof hex, "%x", random);
  return std::to_string(startedAt.time_since_epoch().count()) + "-" + hex + ".hls";
}

bool isSizeLimit(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FileSystemError& error) {
    return error.message().find("size limit") != std::string::npos;
  } catch (...) {
    return false;
  }
}

// An encoder that ends while the capture still runs ends the capture: with code 0 it has
// reached its own file-size cap, otherwise encoding failed.
async::Task<void> watchEncoder(std::weak_ptr<State> weak, std::shared_ptr<Mp3Encoding> encoder) {
  const int code = co_await encoder->exitCode();
  const std::shared_ptr<State> state = weak.lock();
  if (!state || state->encoder != encoder || !state->hlsActive || state->cancelRequested) {
    co_return;
  }
  if (code != 0) {
    state->lastError =
        appText("实时 MP3 编码失败（" + std::to_string(code) + "），保留 HLS 缓存",
                "Live MP3 encoding failed (" + std::to_string(code) + "); HLS cache was kept");
  }
  state->stopReason = code != 0 ? "encoding_error" : "size_limit";
  state->cancelRequested = true;
  if (state->archive) state->archive->interrupt();
  state->closeClient();
  state->changed();
}

// Runs once, when the local playlist first holds a segment.
async::Task<void> startEncoder(std::weak_ptr<State> weak, fs::path playlist) {
  const std::shared_ptr<State> state = weak.lock();
  if (!state || state->encoder) co_return;
  state->archive->setOnPlaylistReady(nullptr);
  const std::vector<std::string> arguments =
      realtimeMp3Arguments(playlist.string(), state->partPath.string());
  Mp3EncoderStart start = state->options.startEncoder;
  if (!start) start = defaultMp3EncoderStart(state->clock);
  state->encoder = start(arguments);
  State* polled = state.get();
  state->sizePoll = state->clock.periodic(kSizePoll, [polled] {
    std::error_code error;
    const auto size = fs::file_size(polled->partPath, error);
    if (!error) polled->bytesWritten = static_cast<std::int64_t>(size);
    polled->changed();
  });
  async::spawn(watchEncoder(weak, state->encoder));
}

// The encoder's exit code once the capture has ended: it reads the final playlist to its end
// marker by itself; one that takes too long is stopped.
async::Task<int> encoderExit(State& state) {
  std::shared_ptr<Mp3Encoding> encoder = state.encoder;
  try {
    co_return co_await async::withTimeout(state.clock, kEncoderFinish, encoder->exitCode(),
                                          "The MP3 encoder did not finish within 20 s");
  } catch (const TimeoutError&) {
  }
  co_await encoder->cancel();
  co_return co_await async::withTimeout(state.clock, kEncoderKilled, encoder->exitCode(),
                                        "The MP3 encoder did not end after being stopped");
}

// Keeps the MP3 when there is one, with its information; the cache goes only after a clean
// encode.
async::Task<void> saveEncoded(std::shared_ptr<State> state) {
  const int code = co_await encoderExit(*state);
  std::error_code error;
  const auto size = fs::file_size(state->partPath, error);
  if (error || size == 0) {
    // An encoder that failed early may still have created its output; an empty file is no
    // recording and must not be left beside the cache.
    if (!error) fs::remove(state->partPath, error);
    state->lastError =
        appText("未生成 MP3，已保留 HLS 缓存", "No MP3 was generated; HLS cache was kept");
    co_return;
  }
  state->bytesWritten = static_cast<std::int64_t>(size);
  fs::rename(state->partPath, state->outputPath, error);
  if (error) {
    throw FileSystemError("Cannot rename the recording: " + error.message(),
                          state->partPath.string());
  }
  if (code != 0) {
    state->lastError =
        appText("MP3 编码未正常结束（" + std::to_string(code) + "），已保留已录 MP3 和 HLS 缓存",
                "MP3 encoding ended abnormally (" + std::to_string(code) +
                    "); partial MP3 and HLS cache were kept");
  } else {
    fs::remove_all(state->cacheDirectory, error);
    if (error) {
      throw FileSystemError("Cannot remove the HLS cache: " + error.message(),
                            state->cacheDirectory.string());
    }
  }
  state->lastRecording = state->info("mp3");
  fs::path info = state->outputPath;
  info += ".json";
  co_await replaceFileContents(info, state->lastRecording->toJsonText());
}

}  // namespace

async::Task<void> consumeHls(std::shared_ptr<State> state, std::string uri, HttpResponse response) {
  state->hlsActive = true;
  std::exception_ptr failure;
  try {
    co_await state->archive->run(std::move(uri), std::move(response));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !state->cancelRequested) {
    state->lastError = errorDisplayText(failure);
    state->stopReason = isSizeLimit(failure) ? "size_limit" : "interrupted";
  }

  state->finalising = true;
  state->hlsActive = false;
  state->durationTimer.cancel();
  state->closeClient();
  // Without an encoder nothing was encoded: the cache keeps what was captured.
  if (state->encoder) {
    std::exception_ptr saveFailure;
    try {
      co_await saveEncoded(state);
    } catch (...) {
      saveFailure = std::current_exception();
    }
    if (saveFailure) {
      state->lastError =
          appText("录音保存失败：", "Failed to save recording: ") + errorDisplayText(saveFailure) +
          appText("；HLS 缓存位于 ", "; HLS cache is at ") + state->cacheDirectory.string();
      std::shared_ptr<Mp3Encoding> encoder = state->encoder;
      co_await encoder->cancel();
    }
  }
  state->sizePoll.cancel();
  state->encoder.reset();
  state->archive.reset();
  state->finished();
}

void prepareHlsRecording(State& state, const fs::path& directory, const std::string& stationName) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    throw FileSystemError("Cannot create the recordings directory: " + error.message(),
                          directory.string());
  }
  state.startedAt = state.clock.now();
  state.cacheDirectory = directory / cacheDirectoryName(state.startedAt);
  State* self = &state;
  state.archive = std::make_unique<HlsArchive>(
      *state.client, state.clock, state.cacheDirectory, [self] { return self->cancelRequested; },
      [self](std::int64_t) { self->changed(); },
      HlsArchiveOptions{.maxBytes = state.options.maxBytes});
  state.outputPath = recordingPath(directory, stationName, state.startedAt, "mp3");
  state.partPath = state.outputPath;
  state.partPath += ".part";
  std::weak_ptr<State> weak = state.shared_from_this();
  state.archive->setOnPlaylistReady(
      [weak](fs::path playlist) { return startEncoder(weak, std::move(playlist)); });
}

}  // namespace tavirel::recording_detail
