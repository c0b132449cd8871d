// The update check: the cloud names the newest published release for this build.
#include "app/cloud/client_identity.h"
#include "app/controller/controller.h"

namespace tavirel {

namespace {
// Built outside the coroutine: GCC 12 miscompiles initializer lists in coroutine bodies.
RadioApi::Query releaseQuery() {
  return {{"platform", client_identity::kOs},
          {"build", client_identity::kBuild},
          {"channel", client_identity::kChannel}};
}
}  // namespace

async::Task<nlohmann::ordered_json> RadioController::latestRelease() {
  co_return co_await api_->call("GET", "releases/latest", {}, releaseQuery());
}

}  // namespace tavirel
