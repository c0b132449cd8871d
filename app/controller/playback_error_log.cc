/*
 * Writes playback failures as JSON lines to a file in the data directory and shortens the stream
 * addresses found in free text. The two parts do not call each other: append() stores the message
 * as it receives it, so callers reduce the text first. An entry passes from the size check through
 * the JSON object to a helper that writes it at the end of the file.
 */
#include "app/controller/playback_error_log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace tavirel {

namespace {
// Builds the result from the wanted parts, so user, port, query and fragment drop out by not being
// copied. Percent escapes stay as written. The host belongs to `uri`, which is why the text is
// assembled before the release.
std::string reducedAddress(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return "[stream URL]";
  const char* host = g_uri_get_host(uri);
  std::string out = host && *host
                        ? std::string(g_uri_get_scheme(uri)) + "://" + host + g_uri_get_path(uri)
                        : "[stream URL]";
  g_uri_unref(uri);
  return out;
}

// An address runs to the next ASCII white-space character.
bool isAddressEnd(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the "http://" or "https://" that `text` begins with, or 0.
std::size_t addressPrefix(std::string_view text) {
  if (text.starts_with("http://")) return 7;
  if (text.starts_with("https://")) return 8;
  return 0;
}

// Appends `text` whole or not at all: a write cut short (a full disk) is taken back, so half
// a line never runs into the next entry.
void appendWhole(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat before {};
  // Without a known size there is no cutting back, since the zeroed struct would empty the file.
  const bool sized = ::fstat(fd, &before) == 0;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // If a 500-byte file takes 120 bytes of a 300-byte entry and the disk is full, it returns to 500
  // bytes.
  if (done < text.size() && sized) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
  }
  ::close(fd);
}
}  // namespace

std::string reduceStreamAddresses(std::string_view text) {
  // One pass, no backtracking: a message may carry an address of any length.
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  // Text before `copied` is already in `out`. For an address from offset 6 to 30, offsets 0 to 5
  // are copied, the reduced form follows, and both positions move to 30.
  while (i < text.size()) {
    const std::size_t prefix = addressPrefix(text.substr(i));
    // A bare prefix at the end of the text or before white space is no address and stays as it is.
    if (prefix == 0 || i + prefix == text.size() || isAddressEnd(text[i + prefix])) {
      ++i;
      continue;
    }
    std::size_t end = i + prefix;
    while (end < text.size() && !isAddressEnd(text[end])) ++end;
    out.append(text.substr(copied, i - copied));
    out += reducedAddress(std::string(text.substr(i, end - i)));
    copied = i = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::filesystem::path PlaybackErrorLog::file() const {
  return directory_() / "playback-errors.jsonl";
}

void PlaybackErrorLog::append(const PlaybackErrorEntry& entry) const {
  try {
    const auto path = file();
    std::error_code error;
    // For a missing file file_size() returns the largest value, which exceeds the limit, so
    // `!error` is needed too. Exactly 1048576 bytes are still kept; one more empties the file
    // before this entry.
    if (std::filesystem::file_size(path, error) > kMaxBytes && !error) {
      std::filesystem::resize_file(path, 0, error);
    }
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["time"] = isoLocalTime(entry.time);
    line["platform"] = "linux";
    line["stationId"] = entry.stationId ? nlohmann::ordered_json(*entry.stationId) : nullptr;
    line["stationName"] = entry.stationName ? nlohmann::ordered_json(*entry.stationName) : nullptr;
    line["code"] = entry.code;
    line["message"] = entry.message;
    line["elapsedSeconds"] =
        entry.elapsedSeconds ? nlohmann::ordered_json(*entry.elapsedSeconds) : nullptr;
    line["processingState"] = entry.processingState;
    // Invalid UTF-8 in a name or message is replaced; by default dump() would throw and the entry
    // would be lost. Line breaks inside strings are escaped, which keeps one entry on one line.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    appendWhole(path, text);
  } catch (const std::exception&) {
  }
}

}  // namespace tavirel
