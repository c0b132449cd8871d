// The desktop's media controls (media keys, the shell's player controls). Not wired in yet:
// every operation completes at once without effect, and no media commands reach the controller.
#pragma once

#include <string_view>

#include "app/platform/async/task.h"

namespace tavirel {

class MediaControlBridge {
 public:
  void setLanguagePreference(std::string_view) {}
  // Waited for by play and resume before the player starts.
  async::Task<void> activate() { co_return; }
  void stop() {}
};

}  // namespace tavirel
