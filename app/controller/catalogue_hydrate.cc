// Completing the station records that the personal state refers to.
#include <glib.h>

#include <algorithm>

#include "app/controller/catalogue.h"
#include "app/errors/failures.h"

namespace tavirel {

namespace {
// An id comes from a synchronised document: it must stay one path segment whatever it holds.
std::string pathSegment(const std::string& id) {
  // No reserved character is let through and non-ASCII bytes are escaped as well: "a/b?c" becomes
  // "a%2Fb%3Fc".
  gchar* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

bool isNotFound(const ApiException& e) {
  return e.status() == 404;
}

// Built outside the coroutine: GCC 12 miscompiles initializer lists in coroutine bodies.
nlohmann::ordered_json batchBody(const std::vector<std::string>& ids) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["ids"] = ids;
  return body;
}
}  // namespace

// Asks for all missing stations in one batch and turns to single requests only when the batch
// address answers 404. Any other failure goes to the caller.
async::Task<void> Catalogue::complete(std::vector<std::string> referenced) {
  const std::shared_ptr<bool> alive = alive_;
  std::vector<std::string> missing;
  for (const auto& id : referenced) {
    auto it = stations_.find(id);
    if (it == stations_.end() || it->second.logoUrl(originText()).empty()) missing.push_back(id);
  }
  if (missing.empty()) co_return;

  nlohmann::ordered_json reply;
  bool batchMissing = false;
  try {
    reply = co_await api_.call("POST", "stations/batch", batchBody(missing));
  } catch (const ApiException& e) {
    if (!isNotFound(e)) throw;
    // A handler cannot contain co_await, so the flag carries the outcome to the requests further
    // down.
    batchMissing = true;
  }
  if (!*alive) co_return;

  if (!batchMissing) {
    auto items = reply.find("items");
    const bool valid = items != reply.end() && items->is_array() &&
                       std::all_of(items->begin(), items->end(),
                                   [](const auto& item) { return item.is_object(); });
    if (!valid) throw FormatError("Invalid station batch response");
    // The items are all read before any is stored, so one that fails to read leaves the logos and
    // stations_ unchanged.
    std::vector<Station> found;
    for (const auto& item : *items) {
      Station station = Station::fromJson(item);
      // Records nobody referred to are dropped, whatever the service adds to its reply.
      if (std::find(referenced.begin(), referenced.end(), station.id()) != referenced.end()) {
        found.push_back(std::move(station));
      }
    }
    artwork_.remember(found, true);
    for (const Station& station : found) {
      stations_.insert_or_assign(station.id(), artwork_.apply(station));
    }
    co_return;
  }

  // A service without the batch endpoint: one request per station.
  for (const auto& id : missing) {
    nlohmann::ordered_json one;
    try {
      one = co_await api_.call("GET", "stations/" + pathSegment(id));
    } catch (const ApiException& e) {
      if (isNotFound(e)) {
        if (!*alive) co_return;
        // A 404 skips this station alone. Another failure ends the loop, and the stations stored
        // so far stay.
        continue;
      }
      throw;
    }
    if (!*alive) co_return;
    Station station = Station::fromJson(one);
    // The count-and-value constructor avoids an initializer list in the coroutine body, for the
    // reason given at batchBody().
    artwork_.remember(std::vector<Station>(1, station), true);
    stations_.insert_or_assign(station.id(), artwork_.apply(station));
  }
}

}  // namespace tavirel
