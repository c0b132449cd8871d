// The cloud service origin: a build setting that TAVIREL_API_BASE may override for development.
#pragma once

#include <string>

namespace tavirel {

struct ServiceOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = -1;  // -1: the scheme's default

  // scheme + "://" + host, plus ":" + port when it is not the scheme's default.
  std::string text() const;
};

// Validates an origin setting; a path in it is ignored. Throws ArgumentError with
// "API_BASE must be an http(s) origin" or "Use HTTPS for non-loopback API hosts".
ServiceOrigin parseApiBase(const std::string& setting);

// The setting in force: TAVIREL_API_BASE when set and not empty, else the build setting.
std::string configuredApiBase();

// The validated origin in force, parsed once. Throws like parseApiBase.
const ServiceOrigin& cloudOrigin();

}  // namespace tavirel
