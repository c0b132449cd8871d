// Removal of data that features of earlier versions left behind and this version no longer has.
#pragma once

#include <filesystem>

#include "app/platform/stores/preference_store.h"

namespace tavirel {

// Removes the preference "stt_active_model_id", then the entries "stt-models" and
// "subtitle-live.pcm" of the data directory: a directory with everything in it, a file or a
// symbolic link as itself (a link's target is never touched). Missing items are skipped without
// a write or any output, so a start with nothing left is cheap. Throws FileSystemError when the
// store cannot remove the preference or an entry cannot be inspected or deleted; what was
// removed before stays removed, and the next start tries again.
void removeRetiredFeatureData(const std::filesystem::path& dataDirectory, PreferenceStore& store);

}  // namespace tavirel
