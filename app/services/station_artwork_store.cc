/*
 * Checks a logo and puts it on disk from a worker thread. storeArtwork packs its arguments into
 * one shared Job, which the worker reads and then fills with either `stored` or `error`; the
 * coroutine looks at them only after the task has completed, so they need no lock. The bytes go to
 * `temp` first and reach `file` by a rename, so a reader of `file` does not meet a half-written
 * logo.
 */
#include "app/services/station_artwork_store.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

#include "app/platform/base/errors.h"
#include "app/services/station_artwork_image.h"

namespace tavirel {
namespace {

struct Job {
  Bytes bytes;
  std::filesystem::path file;
  std::filesystem::path temp;
  int maxSide = 0;
  bool stored = false;
  std::exception_ptr error;
};

[[noreturn]] void failed(const char* what, const std::filesystem::path& path, int error) {
  throw FileSystemError(std::string(what) + ": " + g_strerror(error), path.string());
}

// Creates `temp` (never reusing a file another writer holds), writes, flushes to disk.
void writeNewFile(const std::filesystem::path& temp, const Bytes& bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) failed("Cannot create artwork file", temp, errno);
  auto fail = [&](const char* what) {
    // Saved first, since close() and unlink() may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    failed(what, temp, error);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal came before any byte was written; `done` is unchanged, so the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot write artwork file");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("Cannot flush artwork file");
  // Not through fail(), which would close the descriptor a second time; its number may by then
  // belong to a file another thread has opened.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    failed("Cannot close artwork file", temp, error);
  }
}

void store(Job& job) {
  const ArtworkImageInfo image = inspectArtworkBytes(job.bytes, job.maxSide);
  // The limit itself still passes: with 4096, an image of 4096 × 10 is stored, while one of 4097 ×
  // 10 leaves `stored` false.
  if (image.width > job.maxSide || image.height > job.maxSide) return;
  std::error_code error;
  std::filesystem::create_directories(job.file.parent_path(), error);
  if (error) {
    throw FileSystemError("Cannot create artwork folder: " + error.message(),
                          job.file.parent_path().string());
  }
  writeNewFile(job.temp, job.bytes);
  if (::rename(job.temp.c_str(), job.file.c_str()) != 0) {
    const int why = errno;
    ::unlink(job.temp.c_str());
    failed("Cannot move artwork file into place", job.file, why);
  }
  job.stored = true;
}

void work(GTask* task, gpointer, gpointer data, GCancellable*) {
  Job& job = **static_cast<std::shared_ptr<Job>*>(data);
  try {
    store(job);
  } catch (...) {
    // An exception must not escape into GLib's C code. It travels in the Job instead, and the task
    // returns TRUE either way.
    job.error = std::current_exception();
  }
  g_task_return_boolean(task, TRUE);
}

}  // namespace

async::Task<bool> storeArtwork(Bytes bytes, std::filesystem::path file, std::filesystem::path temp,
                               int maxSide) {
  auto job = std::make_shared<Job>();
  job->bytes = std::move(bytes);
  job->file = std::move(file);
  job->temp = std::move(temp);
  job->maxSide = maxSide;
  // Decoding a 4096 × 4096 image and flushing 4 MiB to disk would stall the window.
  async::AsyncResult done = co_await async::gio([&](GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(nullptr, nullptr, callback, data);
    // The task holds a shared_ptr of its own, so the Job stays alive until both the task and the
    // coroutine have let go of it.
    g_task_set_task_data(task, new std::shared_ptr<Job>(job),
                         [](gpointer held) { delete static_cast<std::shared_ptr<Job>*>(held); });
    g_task_run_in_thread(task, &work);
    g_object_unref(task);
  });
  g_task_propagate_boolean(G_TASK(done.get()), nullptr);
  if (job->error) std::rethrow_exception(job->error);
  co_return job->stored;
}

}  // namespace tavirel
