#include "app/controller/playback_error_log.h"

#include <glib.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>

namespace tavirel {

namespace {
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
}  // namespace

std::string reduceStreamAddresses(std::string_view text) {
  static const std::regex address(R"(https?://[^\s]+)");
  std::string out;
  std::string input(text);
  auto last = input.cbegin();
  for (std::sregex_iterator it(input.begin(), input.end(), address), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += reducedAddress(it->str());
    last = (*it)[0].second;
  }
  out.append(last, input.cend());
  return out;
}

std::filesystem::path PlaybackErrorLog::file() const {
  return directory_() / "playback-errors.jsonl";
}

void PlaybackErrorLog::append(const PlaybackErrorEntry& entry) const {
  try {
    const auto path = file();
    std::error_code error;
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
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (FILE* out = std::fopen(path.c_str(), "ab")) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tavirel
