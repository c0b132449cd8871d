/*
 * Sends one request under a single timer slot: it first holds the open limit and, once the request
 * has been written, is refilled with the head limit. Whichever runs out aborts the request with
 * its own TimeoutError.
 */
#include "app/recording/timed_send.h"

#include <utility>

#include "app/platform/base/errors.h"

namespace tavirel::recording_detail {

async::Task<HttpResponse> sendWithinLimits(Clock& clock, HttpRequest request, SendLimits limits) {
  Timer limit = clock.oneShot(limits.open, [request, message = limits.openMessage]() mutable {
    request.abort(TimeoutError(message));
  });
  // Both live in this frame, which outlasts the send.
  HttpRequest* sent = &request;
  Timer* headLimit = &limit;
  Clock* timer = &clock;
  const SendLimits* given = &limits;
  request.onRequestWritten([sent, headLimit, timer, given] {
    *headLimit =
        timer->oneShot(given->head, [request = *sent, message = given->headMessage]() mutable {
          request.abort(TimeoutError(message));
        });
  });
  HttpResponse response = co_await request.send();
  // The response is here, so the head limit must not abort it afterwards.
  limit.cancel();
  co_return response;
}

}  // namespace tavirel::recording_detail
