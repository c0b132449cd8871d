// Who this client is, as told to the cloud service: request headers, sign-in metadata and the
// update check all use these.
#pragma once

namespace tavirel::client_identity {

inline constexpr const char* kOs = "linux";
inline constexpr const char* kVersion = "1.6.25+87";
inline constexpr const char* kBuild = "87";
inline constexpr const char* kChannel = "stable";

}  // namespace tavirel::client_identity
