// Checks a downloaded logo and writes it into the cache, off the main loop.
#pragma once

#include <filesystem>

#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"

namespace tavirel {

// Decodes `bytes` as an image on a worker thread and, when its first frame is no wider or
// higher than `maxSide`, writes them to `temp` (a new file, flushed to disk) and renames that to
// `file`, creating the folder first. Completes with false, writing nothing, for an oversized
// image. Fails with FormatError for bytes that are not an accepted image and FileSystemError
// when writing or renaming fails; the temporary file is removed then.
async::Task<bool> storeArtwork(Bytes bytes, std::filesystem::path file, std::filesystem::path temp,
                               int maxSide);

}  // namespace tavirel
