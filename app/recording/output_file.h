// Asynchronous file writes for recordings, so a slow disk never holds up the main loop.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"

namespace tavirel::recording_detail {

// Creates `path` for writing, replacing a file already there; the file appears under this
// very name (no temporary name in between). Fails with FileSystemError.
async::Task<GOutputStream*> createOutputFile(std::filesystem::path path);

// Writes all of `data`; `path` names the file in the error.
async::Task<void> writeAll(GOutputStream* output, const Bytes& data, std::filesystem::path path);

// Flushes and closes `output` and releases it, also when closing fails.
async::Task<void> closeOutputFile(GOutputStream* output, std::filesystem::path path);

// Closes `output` at once, ignoring errors, and releases it.
void discardOutputFile(GOutputStream* output);

// Writes `text` to `path` + ".part", flushed, then renames it to `path`, so a reader never
// sees the file half-written.
async::Task<void> replaceFileContents(std::filesystem::path path, std::string text);

}  // namespace tavirel::recording_detail
