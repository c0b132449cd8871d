/*
 * Builds free file paths for new recordings, serialises the information kept beside each one, and
 * lists, deletes and opens those already saved. Nothing is held in memory between calls: a listing
 * walks the disk, starts each entry from the audio file itself and overlays whatever its ".json"
 * neighbour supplies. Deleting and opening take an entry that may have gone stale since it was
 * listed, so both check it against the root again, with links resolved, before acting. Refusals
 * carry a translated text for the listener, while failed disk operations raise FileSystemError.
 */
#include "app/recording/recordings.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "app/l10n/l10n.h"
#include "app/platform/async/local_time.h"
#include "app/platform/base/ascii_text.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameCodePoints = 80;
// With "_HH-MM-SS-NNNN.aac.json.part" after it, a file name stays within the 255 bytes that
// common Linux file systems allow, even for 80 characters of four bytes each.
constexpr std::size_t kMaxNameBytes = 200;
// An information file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxInfoBytes = 64 * 1024;
// The highest suffix is "-10000", so the longest name is 200 + 9 for the time + 6 for the suffix +
// 14 for ".aac.json.part" = 229 bytes.
constexpr int kMaxNameAttempts = 10000;

bool isForbiddenInName(unsigned char c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      // The parameter is unsigned so that UTF-8 bytes from 0x80 up compare above 0x20; as negative
      // signed values they would all be replaced.
      return c < 0x20;
  }
}

std::string safeRecordingName(std::string_view stationName) {
  // Control characters are single bytes in UTF-8 and never inside a longer sequence, so the
  // replacement may run on bytes before the text is made valid.
  std::string replaced(stationName);
  for (char& c : replaced) {
    if (isForbiddenInName(static_cast<unsigned char>(c))) c = '_';
  }
  // NUL bytes are already underscores here, so the C string keeps the full length. Repair can
  // lengthen the text, since an invalid byte becomes a three-byte U+FFFD, which is why the length
  // is cut last. The character functions below need valid UTF-8.
  gchar* valid = g_utf8_make_valid(replaced.data(), static_cast<gssize>(replaced.size()));
  std::string text(valid);
  g_free(valid);

  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  std::string name(begin, end);
  // A name made only of spaces is empty after trimming and gets the fallback, so the result is
  // never empty.
  if (name.empty() || name == "." || name == "..") name = "电台";

  const char* p = name.c_str();
  const char* stop = p + name.size();
  // Stops at whichever limit comes first and only between whole characters: 100 ASCII letters are
  // cut to 80, while three-byte characters stop at 66 (198 bytes), because a 67th would reach 201.
  for (std::size_t count = 0; p < stop && count < kMaxNameCodePoints; ++count) {
    const char* next = g_utf8_next_char(p);
    if (static_cast<std::size_t>(next - name.c_str()) > kMaxNameBytes) break;
    p = next;
  }
  name.resize(static_cast<std::size_t>(p - name.c_str()));
  return name;
}

// True when something (a dangling link included) sits at `path`.
bool taken(const fs::path& path) {
  // The error is ignored on purpose: a path that cannot be examined has a type other than
  // not_found and so counts as taken.
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return status.type() != fs::file_type::not_found;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool hasAudioExtension(std::string_view path, bool ignoreCase) {
  const std::string name = ignoreCase ? asciiLower(path) : std::string(path);
  return endsWith(name, ".mp3") || endsWith(name, ".aac");
}

WallTime toWallTime(fs::file_time_type time) {
  return std::chrono::time_point_cast<Duration>(fs::file_time_type::clock::to_sys(time));
}

// The information file as a JSON object; an empty object when it is missing, too large,
// unreadable or not an object.
nlohmann::json readInfo(const fs::path& audio) {
  // Appended rather than substituted for the extension, so "a.mp3" and "a.aac" have separate
  // information files.
  const fs::path file = fs::path(audio.native() + ".json");
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return nlohmann::json::object();
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxInfoBytes) return nlohmann::json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was read; only the bytes actually read are parsed.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Checked before parsing because a nested stationName is later dumped back to text, which
  // recurses once per level.
  if (nestsDeeperThan(text, kMaxJsonDepth)) return nlohmann::json::object();
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // ends as the empty one.
  auto json = nlohmann::json::parse(text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

SavedRecording savedRecording(const fs::path& file, std::uintmax_t size, WallTime modified) {
  const nlohmann::json info = readInfo(file);
  SavedRecording out{file, modified, file.filename().string(), size, 0};
  if (const auto it = info.find("startedAt"); it != info.end() && it->is_string()) {
    if (const auto time = parseIsoDateTime(it->get<std::string>())) out.startedAt = *time;
  }
  // A name of another type is shown as its JSON text, 42 as "42"; null counts as absent.
  if (const auto it = info.find("stationName"); it != info.end() && !it->is_null()) {
    out.stationName = it->is_string() ? it->get<std::string>() : it->dump();
  }
  if (const auto it = info.find("seconds"); it != info.end()) {
    // Non-negative integers are parsed as unsigned and also pass the integer test, so this branch
    // must come first to clamp values above INT64_MAX instead of letting them turn negative. A
    // fraction such as 12.5 matches neither branch and leaves 0.
    if (it->is_number_unsigned()) {
      out.seconds =
          static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    } else if (it->is_number_integer()) {
      out.seconds = it->get<std::int64_t>();
    }
  }
  return out;
}

FileSystemError walkError(const std::error_code& error, const fs::path& path) {
  return FileSystemError("Cannot list recordings: " + error.message(), path.string());
}

RecordingError invalidPath() {
  return RecordingError(appText("无效的录音路径", "Invalid recording path"));
}

RecordingError fileNotFound() {
  return RecordingError(appText("录音文件不存在", "Recording file not found"));
}

// Refuses `file` unless, with every link resolved, it is a regular file strictly inside the
// resolved root whose name passes the extension test.
void checkInside(const fs::path& root, const fs::path& file, bool ignoreCase) {
  std::error_code error;
  const fs::path realRoot = fs::canonical(root, error);
  if (error) throw invalidPath();
  const fs::path realFile = fs::canonical(file, error);
  if (error) throw invalidPath();
  std::string prefix = realRoot.native();
  // The closing slash keeps a sibling out: without it, root "/a/rec" would also match
  // "/a/rec-old/x.mp3".
  if (!endsWith(prefix, "/")) prefix += '/';
  const std::string& target = realFile.native();
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    throw invalidPath();
  }
  // Tests the resolved name, so a link "x.mp3" that leads to "notes.txt" is refused.
  if (!hasAudioExtension(target, ignoreCase)) throw invalidPath();
  // A folder named like a recording is never one.
  if (!fs::is_regular_file(realFile, error)) throw invalidPath();
}

}  // namespace

nlohmann::ordered_json RecordingInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["path"] = path;
  json["stationId"] = stationId;
  json["stationName"] = stationName;
  json["format"] = format;
  json["reason"] = reason;
  json["startedAt"] = isoLocalTime(startedAt);
  json["bytes"] = bytes;
  json["seconds"] = seconds;
  return json;
}

std::string RecordingInfo::toJsonText() const {
  // The default handler throws on invalid UTF-8, and by the time the pipelines call this the audio
  // has already been renamed into place; replacing bad bytes still gives it an information file.
  return toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string recordingDate(WallTime time) {
  return formatLocalTime(time, "%Y-%m-%d");
}

fs::path recordingPath(const fs::path& directory, std::string_view stationName, WallTime time,
                       std::string_view extension) {
  const fs::path folder = directory / recordingDate(time);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw FileSystemError("Cannot create the recording folder: " + error.message(),
                          folder.string());
  }
  // Joined as text because a station name may contain dots: replacing the extension of "Radio
  // 1.5_08-00-00" would drop everything after "1".
  const std::string base =
      (folder / safeRecordingName(stationName)).native() + "_" + formatLocalTime(time, "%H-%M-%S");
  const std::string ext = "." + std::string(extension);
  fs::path candidate = base + ext;
  // If "Jazz_08-00-00.mp3" exists and "Jazz_08-00-00-2.mp3.part" is being written, the result is
  // "Jazz_08-00-00-3.mp3". No file is created here, so the name becomes taken only once the
  // caller's output exists.
  for (int n = 2; taken(candidate) || taken(candidate.native() + ".part"); ++n) {
    if (n > kMaxNameAttempts) {
      throw FileSystemError("No free name for the recording", base + ext);
    }
    candidate = base + "-" + std::to_string(n) + ext;
  }
  return candidate;
}

fs::path recordingsRoot(const Paths& paths) {
  return paths.documentsDirectory() / "recordings";
}

std::vector<SavedRecording> RecordingLibrary::list() const {
  std::error_code error;
  if (!fs::is_directory(root_, error)) return {};

  std::vector<SavedRecording> out;
  fs::recursive_directory_iterator it(root_, fs::directory_options::none, error);
  if (error) throw walkError(error, root_);
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code entryError;
    // The link's own type is read, so a symbolic link matches neither branch below and is left
    // out.
    const auto type = entry.symlink_status(entryError).type();
    const std::string path = entry.path().native();
    if (entryError) {
      // Gone since the folder was read (a recording being renamed into place): skip it.
    } else if (type == fs::file_type::directory && endsWith(path, ".hls")) {
      // Takes effect at the next increment, so it must be called before the iterator moves on.
      it.disable_recursion_pending();
    } else if (type == fs::file_type::regular && hasAudioExtension(path, true)) {
      const auto size = entry.file_size(entryError);
      const auto modified = entry.last_write_time(entryError);
      if (!entryError) out.push_back(savedRecording(entry.path(), size, toWallTime(modified)));
    }
    it.increment(error);
    // A failed increment turns the iterator into the end iterator; unless checked inside the loop,
    // a partial listing would pass for a complete one.
    if (error) throw walkError(error, root_);
  }
  std::sort(out.begin(), out.end(), [](const SavedRecording& a, const SavedRecording& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    // Equal start times fall back to path order, which keeps the list the same from one call to
    // the next.
    return a.file < b.file;
  });
  return out;
}

void RecordingLibrary::remove(const SavedRecording& recording) const {
  // Asked first because checkInside reports a missing file as an invalid path.
  if (!taken(recording.file)) throw fileNotFound();
  checkInside(root_, recording.file, false);
  std::error_code error;
  // The audio goes first: if the information file then cannot be deleted, the leftover is not
  // listed, since only audio names are. Given a link, this removes the link and not its target.
  fs::remove(recording.file, error);
  if (error) {
    throw FileSystemError("Cannot delete the recording: " + error.message(),
                          recording.file.string());
  }
  const fs::path info = fs::path(recording.file.native() + ".json");
  const auto status = fs::symlink_status(info, error);
  // A recording without information is normal. A directory of that name is left alone, as
  // fs::remove would delete it if empty.
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) {
    return;
  }
  fs::remove(info, error);
  if (error) {
    throw FileSystemError("Cannot delete the recording information: " + error.message(),
                          info.string());
  }
}

// The entry is taken by value so that the coroutine owns it while suspended; the library itself
// must outlive the call.
async::Task<void> RecordingLibrary::open(SavedRecording recording) const {
  std::error_code error;
  if (!fs::exists(recording.file, error)) throw fileNotFound();
  checkInside(root_, recording.file, true);
  try {
    std::vector<std::string> arguments{recording.file.string()};
    co_await channel_.invoke(RecordingsChannel::kOpenMethod, std::move(arguments));
  } catch (const MissingChannelHandler&) {
    throw RecordingError(
        appText("此平台暂未接入系统播放器", "The system player is not available on this platform"));
  } catch (const HostChannelError& failure) {
    // The host's own message is preferred when it has one; a missing or empty one gives the
    // general advice below.
    if (failure.message() && !failure.message()->empty()) throw RecordingError(*failure.message());
    throw RecordingError(appText("无法打开录音，请安装支持此格式的播放器",
                                 "Could not open the recording. Install a player that supports "
                                 "this format."));
  }
}

}  // namespace tavirel
