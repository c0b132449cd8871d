// The JSON API of the demo cloud under "/api/v1/", as a function of the request: it checks
// and bounds every parameter, asks the catalogue and gives the status and body to send.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "tools/devcloud/catalogue.h"

namespace tavirel::devcloud {

// Request bodies above this size are refused before they are read.
constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

struct ApiRequest {
  std::string method;
  std::string path;  // below "/api/v1/", without a leading slash ("stations/batch")
  std::map<std::string, std::string> query;
  std::string body;
};

struct ApiAnswer {
  int status = 200;
  nlohmann::ordered_json body;
};

ApiAnswer answerApi(const Catalogue& catalogue, const ApiRequest& request);

// {"error": {"message": …, "code": …}}
nlohmann::ordered_json errorEnvelope(const std::string& message, const std::string& code);

}  // namespace tavirel::devcloud
