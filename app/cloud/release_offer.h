// The cloud's answer to the update check ("releases/latest"), and the rule for the address the
// listener is sent to for the download.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavirel {

// A published release newer than this build.
struct ReleaseOffer {
  std::string version;  // as the cloud names it, e.g. "1.7.0"
  std::string notes;    // trimmed; "" when the release has none (the view shows a default)
  std::string url;      // the download page; "" when absent (it then fails the HTTPS rule)

  bool operator==(const ReleaseOffer&) const = default;
};

// None unless "available" is true. Otherwise "release" must be an object whose "version" is a
// non-empty text or a number, or the answer fails with FormatError. "notes" and "url" count
// only when they are texts.
std::optional<ReleaseOffer> readReleaseAnswer(const nlohmann::ordered_json& answer);

// Whether `url` is an https address with a host: the only kind the update page may have.
bool isHttpsAddress(std::string_view url);

}  // namespace tavirel
