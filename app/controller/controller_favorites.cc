// Favourites and recent plays as the screens read them. Changing the personal state needs an
// account; the account features build on `mutate`.
#include <algorithm>

#include "app/controller/controller.h"
#include "app/errors/failures.h"

namespace tavirel {

bool RadioController::favorite(const std::string& stationId) const {
  const auto list = state().find("favorites");
  if (list == state().end() || !list->is_array()) return false;
  for (const auto& entry : *list) {
    if (entry.is_object() && entry.value("stationId", nlohmann::ordered_json()) == stationId) {
      return true;
    }
  }
  return false;
}

std::vector<Station> RadioController::recent() const {
  std::vector<Station> out;
  const auto list = state().find("recent");
  if (list == state().end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("stationId");
    if (id == entry.end() || !id->is_string()) continue;
    if (auto it = stations().find(id->get<std::string>()); it != stations().end()) {
      out.push_back(it->second);
    }
  }
  return out;
}

async::Task<void> RadioController::toggleFavorite(Station station) {
  const std::string id = station.id();
  const bool marked = favorite(id);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  // A named change: GCC 12 frees a lambda temporary in a co_await expression twice when the
  // awaited task throws.
  std::function<void(nlohmann::ordered_json&)> change = [id, marked,
                                                         now](nlohmann::ordered_json& state) {
    auto& favorites = state["favorites"];
    if (marked) {
      favorites.erase(std::remove_if(favorites.begin(), favorites.end(),
                                     [&](const nlohmann::ordered_json& entry) {
                                       return entry.value("stationId", "") == id;
                                     }),
                      favorites.end());
    } else {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["stationId"] = id;
      entry["addedAt"] = now;
      entry["groupId"] = "default";
      entry["playSeconds"] = 0;
      favorites.push_back(std::move(entry));
    }
  };
  co_await mutate(std::move(change));
}

}  // namespace tavirel
