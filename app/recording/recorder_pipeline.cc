// The plain pipeline: the body goes to the ".part" file chunk by chunk with asynchronous GIO
// writes, so a slow disk never holds up the main loop; at the end the file is renamed into
// place and its information written beside it.
#include <gio/gio.h>

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "app/cloud/errors.h"
#include "app/l10n/l10n.h"
#include "app/platform/errors.h"
#include "app/recording/recorder_state.h"

namespace tavirel::recording_detail {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = StreamRecorder::State;

constexpr Duration kStallLimit = 30s;

[[noreturn]] void throwFileError(const std::string& what, GError* error, const fs::path& path) {
  const std::string message = what + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  throw FileSystemError(message, path.string());
}

class GFileRef {
 public:
  explicit GFileRef(const fs::path& path) : file_(g_file_new_for_path(path.c_str())) {}
  ~GFileRef() { g_object_unref(file_); }
  GFileRef(const GFileRef&) = delete;
  GFileRef& operator=(const GFileRef&) = delete;
  GFile* get() const { return file_; }

 private:
  GFile* file_;
};

async::Task<void> writeAll(GOutputStream* output, const Bytes& data, const fs::path& path) {
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_output_stream_write_all_async(output, data.data(), data.size(), G_PRIORITY_DEFAULT, nullptr,
                                    done, user);
  });
  GError* error = nullptr;
  gsize written = 0;
  if (!g_output_stream_write_all_finish(output, result, &written, &error)) {
    throwFileError("Cannot write the recording", error, path);
  }
}

// Flushes and closes the open ".part" file; the stream is released either way.
async::Task<void> closeOutput(State& state) {
  GOutputStream* output = std::exchange(state.output, nullptr);
  if (!output) co_return;
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_output_stream_close_async(output, G_PRIORITY_DEFAULT, nullptr, done, user);
  });
  GError* error = nullptr;
  const bool closed = g_output_stream_close_finish(output, result, &error);
  g_object_unref(output);
  if (!closed) throwFileError("Cannot close the recording", error, state.partPath);
}

// Writes `text` to `path` + ".part", then renames it to `path`.
async::Task<void> writeInfoFile(const fs::path& path, std::string text) {
  fs::path part = path;
  part += ".part";
  GFileRef file(part);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_file_replace_contents_async(file.get(), text.data(), text.size(), nullptr, FALSE,
                                  G_FILE_CREATE_NONE, nullptr, done, user);
  });
  GError* error = nullptr;
  if (!g_file_replace_contents_finish(file.get(), result, nullptr, &error)) {
    throwFileError("Cannot write the recording information", error, part);
  }
  std::error_code renamed;
  fs::rename(part, path, renamed);
  if (renamed) {
    throw FileSystemError("Cannot rename the recording information: " + renamed.message(),
                          part.string());
  }
}

// Ends a recording: renames what was written into place and saves its information; an empty
// recording leaves nothing, one cut short by a write failure keeps its ".part" file alone.
async::Task<void> finalise(std::shared_ptr<State> state, bool writeFailed) {
  state->finalising = true;
  std::exception_ptr failure;
  try {
    state->durationTimer.cancel();
    state->closeClient();
    co_await closeOutput(*state);
    if (state->bytesWritten > 0 && !writeFailed) {
      std::error_code renamed;
      fs::rename(state->partPath, state->outputPath, renamed);
      if (renamed) {
        throw FileSystemError("Cannot rename the recording: " + renamed.message(),
                              state->partPath.string());
      }
      const auto elapsed = state->clock.now() - state->startedAt;
      state->lastRecording = RecordingInfo{
          .path = state->outputPath.string(),
          .stationId = state->stationId,
          .stationName = state->stationName,
          .format = state->format,
          .reason = state->stopReason,
          .startedAt = state->startedAt,
          .bytes = state->bytesWritten,
          .seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(),
      };
      fs::path info = state->outputPath;
      info += ".json";
      co_await writeInfoFile(info, state->lastRecording->toJsonText());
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
  if (GOutputStream* output = std::exchange(state->output, nullptr)) {
    g_output_stream_close(output, nullptr, nullptr);
    g_object_unref(output);
  }
  state->recording = false;
  state->stopping = false;
  state->finalising = false;
  for (async::Completion& waiter : std::exchange(state->stopWaiters, {})) waiter.succeed();
  state->changed();
}

}  // namespace

async::Task<GOutputStream*> createOutputFile(fs::path path) {
  GFileRef file(path);
  // Truncating in place: a replace would write to a hidden temporary name until closed.
  GError* error = nullptr;
  if (!g_file_delete(file.get(), nullptr, &error)) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
      throwFileError("Cannot replace the recording file", error, path);
    }
    g_error_free(error);
    error = nullptr;
  }
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_file_create_async(file.get(), G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, nullptr, done, user);
  });
  GFileOutputStream* output = g_file_create_finish(file.get(), result, &error);
  if (!output) throwFileError("Cannot create the recording file", error, path);
  co_return G_OUTPUT_STREAM(output);
}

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
