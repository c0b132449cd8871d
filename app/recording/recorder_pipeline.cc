// The plain pipeline: the body goes to the ".part" file chunk by chunk with asynchronous GIO
// writes, so a slow disk never holds up the main loop; at the end the file is renamed into
// place and its information written beside it.
#include <gio/gio.h>

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"
#include "app/recording/output_file.h"
#include "app/recording/recorder_state.h"

namespace tavirel::recording_detail {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = StreamRecorder::State;

constexpr Duration kStallLimit = 30s;

// Ends a recording: renames what was written into place and saves its information; an empty
// recording leaves nothing, one cut short by a write failure keeps its ".part" file alone.
async::Task<void> finalise(std::shared_ptr<State> state, bool writeFailed) {
  state->finalising = true;
  std::exception_ptr failure;
  try {
    state->durationTimer.cancel();
    state->closeClient();
    if (GOutputStream* output = std::exchange(state->output, nullptr)) {
      co_await closeOutputFile(output, state->partPath);
    }
    if (state->bytesWritten > 0 && !writeFailed) {
      std::error_code renamed;
      fs::rename(state->partPath, state->outputPath, renamed);
      if (renamed) {
        throw FileSystemError("Cannot rename the recording: " + renamed.message(),
                              state->partPath.string());
      }
      state->lastRecording = state->info(state->format);
      fs::path info = state->outputPath;
      info += ".json";
      co_await replaceFileContents(info, state->lastRecording->toJsonText());
    } else if (state->bytesWritten == 0) {
      std::error_code removed;
      fs::remove(state->partPath, removed);
      if (removed) {
        throw FileSystemError("Cannot remove the empty recording: " + removed.message(),
                              state->partPath.string());
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->lastError = appText("录音文件保存失败：", "Failed to save recording file: ") +
                       errorDisplayText(failure);
  }
  discardOutputFile(std::exchange(state->output, nullptr));
  state->finished();
}

}  // namespace

async::Task<void> consume(std::shared_ptr<State> state, HttpResponse response,
                          std::optional<IcyAudioFilter> filter) {
  bool writeFailed = false;
  std::exception_ptr failure;
  try {
    while (true) {
      Timer stall = state->clock.oneShot(kStallLimit, [response]() mutable {
        response.abort(TimeoutError(
            appText("录音流 30 秒没有数据", "The stream sent no data for 30 seconds")));
      });
      std::optional<Bytes> chunk = co_await response.nextChunk();
      stall.cancel();
      if (!chunk || state->cancelRequested) break;
      Bytes audio = filter ? filter->add(*chunk) : std::move(*chunk);
      const auto size = static_cast<std::int64_t>(audio.size());
      if (state->bytesWritten + size > state->options.maxBytes) {
        state->stopReason = "size_limit";
        break;
      }
      if (size == 0) continue;
      writeFailed = true;
      co_await writeAll(state->output, audio, state->partPath);
      writeFailed = false;
      state->bytesWritten += size;
      state->changed();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !state->cancelRequested) {
    state->lastError = errorDisplayText(failure);
    state->stopReason = "interrupted";
  }
  co_await finalise(std::move(state), writeFailed);
}

}  // namespace tavirel::recording_detail
