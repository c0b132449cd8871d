/*
 * Wraps GIO's asynchronous file calls as coroutines that turn a GError into a FileSystemError
 * naming the path. An output stream begins in createOutputFile, takes its data through writeAll,
 * one awaited call at a time, and ends in either closeOutputFile or discardOutputFile, not both,
 * since each drops the reference the creator handed out. replaceFileContents stands apart: it
 * takes a whole text and needs no stream from the caller.
 */
#include "app/recording/output_file.h"

#include <system_error>
#include <utility>

#include "app/platform/base/errors.h"

namespace tavirel::recording_detail {

namespace {

namespace fs = std::filesystem;

// Takes over the error: its message is copied out before it is freed, so callers must not touch it
// afterwards. A null error is allowed.
[[noreturn]] void throwFileError(const std::string& what, GError* error, const fs::path& path) {
  const std::string message = what + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  throw FileSystemError(message, path.string());
}

// Owns one GFile reference and drops it however the coroutine is left, an exception included.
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

}  // namespace

async::Task<GOutputStream*> createOutputFile(fs::path path) {
  GFileRef file(path);
  // Truncating in place: a replace would write to a hidden temporary name until closed.
  GError* error = nullptr;
  // g_file_create_async fails on a name that exists, so the old file goes first. A file that was
  // not there is no failure; its error is freed and reset because GIO expects a null GError on the
  // next call.
  if (!g_file_delete(file.get(), nullptr, &error)) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
      throwFileError("Cannot replace the file", error, path);
    }
    g_error_free(error);
    error = nullptr;
  }
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_file_create_async(file.get(), G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, nullptr, done, user);
  });
  GFileOutputStream* output = g_file_create_finish(file.get(), result, &error);
  if (!output) throwFileError("Cannot create the file", error, path);
  co_return G_OUTPUT_STREAM(output);
}

// GIO does not copy the buffer, so data must stay alive and unchanged until this task completes.
async::Task<void> writeAll(GOutputStream* output, const Bytes& data, fs::path path) {
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_output_stream_write_all_async(output, data.data(), data.size(), G_PRIORITY_DEFAULT, nullptr,
                                    done, user);
  });
  GError* error = nullptr;
  gsize written = 0;
  if (!g_output_stream_write_all_finish(output, result, &written, &error)) {
    throwFileError("Cannot write the file", error, path);
  }
}

async::Task<void> closeOutputFile(GOutputStream* output, fs::path path) {
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_output_stream_close_async(output, G_PRIORITY_DEFAULT, nullptr, done, user);
  });
  GError* error = nullptr;
  const bool closed = g_output_stream_close_finish(output, result, &error);
  // The release has to come before the throw, as throwFileError does not return.
  g_object_unref(output);
  if (!closed) throwFileError("Cannot close the file", error, path);
}

// A null output is ignored, for callers whose file was never opened. The close is synchronous, so
// nothing has to be awaited.
void discardOutputFile(GOutputStream* output) {
  if (!output) return;
  g_output_stream_close(output, nullptr, nullptr);
  g_object_unref(output);
}

// The part file lies in the same directory as path, and the rename replaces a file already there:
// "a.json" is first written as "a.json.part".
async::Task<void> replaceFileContents(fs::path path, std::string text) {
  fs::path part = path;
  part += ".part";
  GFileRef file(part);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer user) {
    g_file_replace_contents_async(file.get(), text.data(), text.size(), nullptr, FALSE,
                                  G_FILE_CREATE_NONE, nullptr, done, user);
  });
  GError* error = nullptr;
  if (!g_file_replace_contents_finish(file.get(), result, nullptr, &error)) {
    // A new file is written in place, so a full disk leaves part of it under the ".part" name.
    std::error_code ignored;
    fs::remove(part, ignored);
    throwFileError("Cannot write the file", error, part);
  }
  std::error_code renamed;
  fs::rename(part, path, renamed);
  if (renamed) {
    throw FileSystemError("Cannot rename the file: " + renamed.message(), part.string());
  }
}

}  // namespace tavirel::recording_detail
