// The on-disk layout of recordings and the library the recordings page works with.
//
// Under the recordings root ("recordings" in the user's documents directory):
//   YYYY-MM-DD/NAME_HH-MM-SS.EXT        the recording (EXT mp3 or aac), ".part" while written
//   YYYY-MM-DD/NAME_HH-MM-SS.EXT.json   its RecordingInfo, ".json.part" while written
//   YYYY-MM-DD/NAME_HH-MM-SS-N.EXT      the same when the name was taken (N from 2)
//   MICROS-HEX.hls/                     the segment cache of an HLS recording
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/stores/paths.h"
#include "app/recording/recordings_channel.h"

namespace tavirel {

// What is known of one saved recording; written beside it as "<file>.json".
struct RecordingInfo {
  std::string path;  // absolute path of the audio file
  std::string stationId;
  std::string stationName;  // as it was when the recording started
  std::string format;       // "mp3" or "aac"
  std::string reason;       // why it ended: "completed", "stopped", "size_limit", …
  WallTime startedAt;
  std::int64_t bytes = 0;
  std::int64_t seconds = 0;  // whole seconds from start to end

  // The eight keys in file order; startedAt as local ISO time.
  nlohmann::ordered_json toJson() const;
  // The information file's text: compact UTF-8 JSON (invalid UTF-8 replaced, never refused).
  std::string toJsonText() const;
};

// One entry of the library's list.
struct SavedRecording {
  std::filesystem::path file{};
  WallTime startedAt{};
  std::string stationName{};
  std::uintmax_t size = 0;   // from the file system
  std::int64_t seconds = 0;  // 0 when the information file gives none
};

// A refused or failed operation on a saved recording. Its text is the listener's message,
// chosen in the program's language when it is raised.
class RecordingError : public Error {
 public:
  explicit RecordingError(const std::string& text) : Error(text) {}
};

// "YYYY-MM-DD" of `time` in local time.
std::string recordingDate(WallTime time);

// A free path for a new recording of `stationName` started at `time`, in the day folder of
// `directory`, which is created with its parents. The name counts as taken when the file or its
// ".part" exists. Fails with FileSystemError when the folder cannot be made.
std::filesystem::path recordingPath(const std::filesystem::path& directory,
                                    std::string_view stationName, WallTime time,
                                    std::string_view extension);

// The recordings root: the documents directory followed by "recordings".
std::filesystem::path recordingsRoot(const Paths& paths);

class RecordingLibrary {
 public:
  // `channel` must outlive the library.
  RecordingLibrary(std::filesystem::path root, const RecordingsChannel& channel)
      : root_(std::move(root)), channel_(channel) {}

  // The library of the user's recordings root.
  static RecordingLibrary local(const Paths& paths, const RecordingsChannel& channel) {
    return RecordingLibrary(recordingsRoot(paths), channel);
  }

  const std::filesystem::path& root() const { return root_; }

  // Every recording under the root, newest first. Empty (and nothing created) without a root.
  // Symbolic links are not followed and HLS caches are skipped. A missing or broken
  // information file falls back to the file's name and modification time. A failure to walk
  // the folders fails the whole listing with FileSystemError. Synchronous: it reads one
  // directory tree and one small file per recording.
  std::vector<SavedRecording> list() const;

  // Deletes the recording and its information file. Refuses, with RecordingError, a file that
  // is missing, that resolves outside the root, or whose resolved name does not end in
  // lower-case ".mp3" or ".aac".
  void remove(const SavedRecording& recording) const;

  // Hands the file (as listed) to the host's player over the recordings channel. Fails with
  // RecordingError when the file is missing, resolves outside the root or is no mp3/aac (any
  // case), when no handler is installed, or when the host could not open it.
  async::Task<void> open(SavedRecording recording) const;

 private:
  std::filesystem::path root_;
  const RecordingsChannel& channel_;
};

}  // namespace tavirel
