// The JSON API of the demo cloud under "/api/v1/", as a function of the request: it checks
// and bounds every parameter, asks the catalogue or the accounts and gives the status and body
// to send.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "tools/devcloud/catalogue.h"

namespace tavirel::devcloud {

// Request bodies above this size are refused before they are read.
constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
// The personal state document may be larger: many favourites, each with its groups.
constexpr std::size_t kMaxStateBodyBytes = 1024 * 1024;

// The body limit of a request to `path` (the full path, "/api/v1/me/state").
std::size_t maxRequestBodyBytes(const std::string& path);

// The release the update check announces; none by default.
struct DemoRelease {
  std::string version;  // "1.7.0"
  std::string notes;
  std::string url;  // an https address
};

// Fails with std::invalid_argument unless the version is 1 to 32 letters, digits and ".+-",
// the notes are at most 4000 bytes and the address is https with a host.
void checkDemoRelease(const DemoRelease& release);

class Accounts;

struct ApiRequest {
  std::string method;
  std::string path;  // below "/api/v1/", without a leading slash ("stations/batch")
  std::map<std::string, std::string> query;
  std::string body;
  std::string authorization;  // the Authorization header, "" when absent
};

struct ApiAnswer {
  int status = 200;
  nlohmann::ordered_json body;
};

// What the API answers from.
struct ApiServices {
  const Catalogue& catalogue;
  Accounts& accounts;
  const std::optional<DemoRelease>& release;
};

ApiAnswer answerApi(const ApiServices& services, const ApiRequest& request);

// {"error": {"message": …, "code": …}}
nlohmann::ordered_json errorEnvelope(const std::string& message, const std::string& code);

}  // namespace tavirel::devcloud
