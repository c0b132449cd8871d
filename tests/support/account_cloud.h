// The account side of the test cloud: one account ("ana@example.org" / "password1", id 7)
// with sign-in, profile, sign-out and the personal state kept by revision, as the cloud keeps
// it. Tests change what it answers through its fields.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/model/state_document.h"
#include "tests/support/test_cloud.h"

namespace tavirel::testing {

// The constructor registers handlers that capture this object, so it must stay at its address for
// as long as the cloud may pass requests to it. The handlers read the public fields at each
// request, so a change to a field takes effect from the next answer.
class AccountCloud {
 public:
  explicit AccountCloud(TestCloud& cloud) : cloud_(cloud) {
    cloud.routeApi("POST", "auth/login", [this](const CloudRequest& r) {
      const auto body = r.json();
      // Only the password is compared; the address sent with it is not looked at. loginAnswer
      // comes after this check, so a wrong password still gets 401.
      if (body.value("password", "") != password) {
        return CloudAnswer::error(401, "Incorrect email or password", "invalid_credentials");
      }
      if (loginAnswer) return *loginAnswer;
      return CloudAnswer::json(200, {{"token", token}});
    });
    cloud.routeApi("POST", "auth/logout", [this](const CloudRequest&) {
      if (logoutAnswer) return *logoutAnswer;
      return CloudAnswer::json(200, nlohmann::ordered_json::object());
    });
    cloud.routeApi("GET", "me", [this](const CloudRequest& r) {
      if (!signedIn(r)) return CloudAnswer::error(401, "Login required", "unauthorized");
      return CloudAnswer::json(200, profile);
    });
    cloud.routeApi("*", "me/state", [this](const CloudRequest& r) {
      if (!signedIn(r)) return CloudAnswer::error(401, "Login required", "unauthorized");
      if (stateAnswer) return *stateAnswer;
      // Other methods skip this block and simply read the current state.
      if (r.method == "PUT") {
        const auto body = r.json();
        // A PUT must name the current revision; a missing one counts as -1 and conflicts. Starting
        // from 3, a PUT naming 3 is stored and answered with 4, and repeating it gets 409.
        if (body.value("revision", -1) != revision) {
          return CloudAnswer::error(409, "The state has changed", "revision_conflict");
        }
        state = body["state"];
        ++revision;
      }
      return CloudAnswer::json(200, {{"revision", revision}, {"state", state}});
    });
  }

  // Compares with the present token, so changing `token` turns away clients that hold the earlier
  // one.
  bool signedIn(const CloudRequest& r) const {
    return r.header("Authorization") == "Bearer " + token;
  }
  std::size_t puts() const { return cloud_.requestsTo("PUT", "/api/v1/me/state").size(); }

  std::string password = "password1";
  std::string token = "t0ken";
  nlohmann::ordered_json profile = {
      {"id", 7}, {"account", "ana@example.org"}, {"nickname", "Ana"}, {"hasPassword", true}};
  nlohmann::ordered_json state = emptyState();
  int revision = 3;
  // When set, answered instead.
  std::optional<CloudAnswer> loginAnswer;
  std::optional<CloudAnswer> logoutAnswer;
  std::optional<CloudAnswer> stateAnswer;

 private:
  TestCloud& cloud_;
};

}  // namespace tavirel::testing
