// Sending a request under two limits: one for opening the connection and writing the
// request, one from then on for the answer's head.
#pragma once

#include <string>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"

namespace tavirel::recording_detail {

struct SendLimits {
  Duration open;
  std::string openMessage;  // text of the TimeoutError when opening takes too long
  Duration head;
  std::string headMessage;  // text of the TimeoutError when the head takes too long
};

async::Task<HttpResponse> sendWithinLimits(Clock& clock, HttpRequest request, SendLimits limits);

}  // namespace tavirel::recording_detail
