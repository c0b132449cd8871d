/*
 * Keeps favourites, their groups, recent plays and listening time in the JSON document that the
 * sync part holds. Reads look at that document, some through a normalised copy; a write builds a
 * change function and passes it to mutate or stageDirect. Listening time first collects as
 * milliseconds in listened_ through observe and accrue, and commitCheckpoint then moves whole
 * seconds into the document. Coroutines that use members after a wait hold a copy of alive_,
 * because the object may be destroyed meanwhile.
 */
#include "app/controller/favorites.h"

#include <glib.h>

#include <algorithm>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/state_document.h"
#include "app/platform/base/ascii_text.h"
#include "app/platform/base/errors.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

// Measured by utf16Length; the message in checkedGroupName spells the number out, so both change
// together.
constexpr std::size_t kMaxGroupName = 40;

// The document as the favourites read it: normalised, or as it is when it cannot be.
ordered_json normalized(const ordered_json& state) {
  // Working on a copy keeps reads from altering the sync part's document.
  ordered_json copy = state;
  try {
    normalizeFavoriteState(copy);
  } catch (const std::exception&) {
  }
  return copy;
}

// Yields an empty array when the key is missing or holds another type, so callers can loop without
// checks. The reference points into `state`, which must outlive it: do not pass a temporary.
const ordered_json& listOf(const ordered_json& state, const char* key) {
  static const ordered_json kEmpty = ordered_json::array();
  if (!state.is_object()) return kEmpty;
  const auto it = state.find(key);
  return it != state.end() && it->is_array() ? *it : kEmpty;
}

const ordered_json& groupList(const ordered_json& state) {
  static const ordered_json kEmpty = ordered_json::array();
  if (!state.is_object()) return kEmpty;
  const auto settings = state.find("settings");
  if (settings == state.end() || !settings->is_object()) return kEmpty;
  return listOf(*settings, "favoriteGroups");
}

// A value of the wrong type counts as missing, so a badly written document gives the fallback
// instead of an exception.
std::string textOf(const ordered_json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A number stored as a fraction, such as 12.0, also reads as 0.
std::int64_t integerOf(const ordered_json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Group names count UTF-16 code units, as names typed on the other clients do.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes add nothing; the lead byte decides. A three-byte Chinese character counts
    // 1, while a four-byte sequence (lead byte 0xF0 or above) needs a surrogate pair and counts 2.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Returns the trimmed name, and callers must store that one: the length was checked after
// trimming, so a name of blanks alone is refused as empty.
std::string checkedGroupName(const std::string& name) {
  std::string trimmed = trimWhiteSpace(name);
  const std::size_t length = utf16Length(trimmed);
  if (length < 1 || length > kMaxGroupName) {
    throw ArgumentError(appText("分组名称需要 1–40 个字符", "Group names must be 1–40 characters"));
  }
  return trimmed;
}

// Group names are compared in lower case (ASCII and, through GLib, the rest of Unicode).
std::string folded(const std::string& text) {
  // The result belongs to this function, so it is copied into `out` before g_free, which accepts
  // null.
  gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = lower ? lower : asciiLower(text);
  g_free(lower);
  return out;
}

// `exceptId` leaves out the group being renamed, so "Jazz" may become "JAZZ". A group without a
// name compares as empty and cannot match a checked name.
bool nameTaken(const ordered_json& state, const std::string& name,
               const std::optional<std::string>& exceptId) {
  const std::string wanted = folded(name);
  for (const auto& group : groupList(state)) {
    if (!group.is_object()) continue;
    if (exceptId && textOf(group, "id", "") == *exceptId) continue;
    if (folded(textOf(group, "name", "")) == wanted) return true;
  }
  return false;
}

StateError groupNotFound() {
  return StateError(appText("分组不存在", "Group not found"));
}

// The changes, built outside the coroutines (GCC 12 and initializer lists in coroutine bodies).
std::function<void(ordered_json&)> addGroup(std::string id, std::string name, std::int64_t now) {
  // The values are captured by copy, because the change can run after the arguments of the calling
  // function are gone.
  return [id, name, now](ordered_json& state) {
    ordered_json group = ordered_json::object();
    group["id"] = id;
    group["name"] = name;
    group["createdAt"] = now;
    // On a document without settings or groups, operator[] creates the missing members and
    // push_back turns the null into an array.
    state["settings"]["favoriteGroups"].push_back(std::move(group));
  };
}

std::function<void(ordered_json&)> addFavorite(std::string id, std::int64_t now) {
  return [id, now](ordered_json& state) {
    ordered_json entry = ordered_json::object();
    entry["stationId"] = id;
    entry["addedAt"] = now;
    // "default" needs no entry in favoriteGroups; groupExists accepts it by name.
    entry["groupId"] = "default";
    entry["playSeconds"] = 0;
    state["favorites"].push_back(std::move(entry));
  };
}

std::function<void(ordered_json&)> removeFavorite(std::string id) {
  return [id](ordered_json& state) {
    auto& favorites = state["favorites"];
    // Takes out every entry of the station, so a document that lists it twice is left with none.
    // The is_object test comes first because value() throws on anything else; a missing stationId
    // compares as null and stays.
    favorites.erase(std::remove_if(favorites.begin(), favorites.end(),
                                   [&](const ordered_json& entry) {
                                     return entry.is_object() &&
                                            entry.value("stationId", ordered_json()) == id;
                                   }),
                    favorites.end());
  };
}

}  // namespace

// The clock, sync part, catalogue and notices are held by reference and must outlive this object.
Favorites::Favorites(Clock& clock, PersonalSync& sync, const Catalogue& catalogue,
                     ControllerNotices& notices, Hooks hooks)
    : clock_(clock),
      sync_(sync),
      catalogue_(catalogue),
      notices_(notices),
      hooks_(std::move(hooks)) {}

// The flag is shared, so a coroutine that resumes later can still read its own copy and leave
// without touching members.
Favorites::~Favorites() {
  *alive_ = false;
}

void Favorites::dispose() {
  resetListening();
}

// Checkpoints run every 600 s from the first tracked favourite on, until the tracking is
// reset: a program that never plays a favourite keeps no timer.
void Favorites::startCheckpoints() {
  // observe calls this each time it finds a favourite playing; replacing a running timer would
  // push the checkpoint back each time.
  if (checkpointTimer_.active()) return;
  checkpointTimer_ = clock_.periodic(kCheckpointPeriod, [this] {
    // A failure only reaches the debug log. commitCheckpoint throws before it subtracts anything,
    // so the time is still in listened_ for the next period.
    async::spawn(commitCheckpoint(), [](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& error) {
        g_debug("Favorite playback checkpoint failed: %s", error.what());
      }
    });
  });
}

// Wall-clock time, for the timestamps stored in the document; accrue measures spans with the
// monotonic clock instead.
std::int64_t Favorites::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
}

bool Favorites::favorite(const std::string& stationId) const {
  for (const auto& entry : listOf(sync_.state(), "favorites")) {
    if (entry.is_object() && entry.value("stationId", ordered_json()) == stationId) return true;
  }
  return false;
}

std::vector<ordered_json> Favorites::groups() const {
  std::vector<ordered_json> out;
  const ordered_json state = normalized(sync_.state());
  for (const auto& group : groupList(state)) {
    if (group.is_object()) out.push_back(group);
  }
  return out;
}

bool Favorites::groupExists(const std::string& groupId) const {
  if (groupId == "default") return true;
  for (const auto& group : groupList(sync_.state())) {
    if (textOf(group, "id", "") == groupId) return true;
  }
  return false;
}

std::string Favorites::sort() const {
  // The per-device flag wins over the document: with "name" stored and the flag set, the result is
  // "duration".
  if (hooks_.sortByDuration()) return "duration";
  const auto& state = sync_.state();
  const auto settings = state.find("settings");
  if (settings == state.end()) return "manual";
  return textOf(*settings, "favoriteSort", "manual");
}

std::string Favorites::view() const {
  const auto& state = sync_.state();
  const auto settings = state.find("settings");
  if (settings == state.end()) return "list";
  return textOf(*settings, "favoriteView", "list");
}

std::vector<Station> Favorites::stations(const std::optional<std::string>& groupId) const {
  const ordered_json state = normalized(sync_.state());
  // Holds copies, so sorting leaves the document order alone.
  std::vector<ordered_json> entries;
  for (const auto& entry : listOf(state, "favorites")) {
    if (!entry.is_object()) continue;
    // An entry without a groupId belongs to "default"; groupMembers and reorderInGroup read it the
    // same way.
    if (groupId && textOf(entry, "groupId", "default") != *groupId) continue;
    entries.push_back(entry);
  }
  const auto& known = catalogue_.stations();
  // An unknown station gets an empty name and sorts first, which has no visible effect because the
  // last loop drops it.
  auto nameOf = [&](const ordered_json& entry) {
    const auto it = known.find(textOf(entry, "stationId", ""));
    return it == known.end() ? std::string() : folded(it->second.name());
  };
  const std::string order = sort();
  auto newer = [](const ordered_json& a, const ordered_json& b) {
    return integerOf(a, "addedAt") > integerOf(b, "addedAt");
  };
  // "manual" matches no branch and keeps the document order. The sorts are stable, so entries that
  // compare equal keep that order too.
  if (order == "added") {
    std::stable_sort(entries.begin(), entries.end(), newer);
  } else if (order == "name") {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
  } else if (order == "duration") {
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      const auto sa = integerOf(a, "playSeconds");
      const auto sb = integerOf(b, "playSeconds");
      // Longest listened first, ties by newest. Two entries with 120 seconds, added at 5 and at 9,
      // come out with the one added at 9 in front.
      return sa != sb ? sa > sb : newer(a, b);
    });
  }
  std::vector<Station> out;
  for (const auto& entry : entries) {
    if (auto it = known.find(textOf(entry, "stationId", "")); it != known.end()) {
      out.push_back(it->second);
    }
  }
  return out;
}

// Does no sorting of its own: the order is that of the document's "recent" list.
std::vector<Station> Favorites::recent() const {
  std::vector<Station> out;
  const auto& known = catalogue_.stations();
  for (const auto& entry : listOf(sync_.state(), "recent")) {
    if (auto it = known.find(textOf(entry, "stationId", "")); it != known.end()) {
      out.push_back(it->second);
    }
  }
  return out;
}

async::Task<void> Favorites::toggle(Station station) {
  const std::shared_ptr<bool> alive = alive_;
  // Credits the time up to now while the station's old favourite status still holds.
  accrue();
  const std::string id = station.id();
  // A named change: GCC 12 frees a lambda temporary in a co_await expression twice when the
  // awaited task throws.
  std::function<void(ordered_json&)> change =
      favorite(id) ? removeFavorite(id) : addFavorite(id, nowSeconds());
  co_await sync_.mutate(std::move(change));
  if (!*alive) co_return;
  // mutate has adopted the new document by now, so this asks about the result. A removed favourite
  // loses its uncommitted time, and observe then starts or ends tracking if the station is the one
  // playing.
  if (!favorite(id)) listened_.erase(id);
  observe();
}

async::Task<std::string> Favorites::createGroup(std::string name) {
  const std::string checked = checkedGroupName(name);
  if (nameTaken(sync_.state(), checked, std::nullopt)) {
    throw StateError(appText("分组名称已存在", "A group with this name already exists"));
  }
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch());
  // The id is the wall clock in microseconds: 1.5 s after the epoch gives "group-1500000".
  const std::string id = "group-" + std::to_string(micros.count());
  std::function<void(ordered_json&)> change = addGroup(id, checked, nowSeconds());
  co_await sync_.mutate(std::move(change));
  co_return id;
}

async::Task<void> Favorites::renameGroup(std::string groupId, std::string name) {
  if (groupId == "default") {
    throw StateError(appText("默认分组不能改名", "The default group cannot be renamed"));
  }
  const std::string checked = checkedGroupName(name);
  // Passing the group's own id allows a change of case only.
  if (nameTaken(sync_.state(), checked, groupId)) {
    throw StateError(appText("分组名称已存在", "A group with this name already exists"));
  }
  std::function<void(ordered_json&)> change = [groupId, checked](ordered_json& state) {
    // The search runs inside the change, so the document being edited decides whether the group
    // exists.
    for (auto& group : state["settings"]["favoriteGroups"]) {
      if (textOf(group, "id", "") == groupId) {
        group["name"] = checked;
        return;
      }
    }
    throw groupNotFound();
  };
  co_await sync_.mutate(std::move(change));
}

async::Task<void> Favorites::deleteGroup(std::string groupId) {
  if (groupId == "default") {
    throw StateError(appText("默认分组不能删除", "The default group cannot be deleted"));
  }
  std::function<void(ordered_json&)> change = [groupId](ordered_json& state) {
    auto& groups = state["settings"]["favoriteGroups"];
    const auto before = groups.size();
    groups.erase(std::remove_if(
                     groups.begin(), groups.end(),
                     [&](const ordered_json& group) { return textOf(group, "id", "") == groupId; }),
                 groups.end());
    // An unchanged size means no group had this id; throwing here comes before any favourite is
    // touched.
    if (groups.size() == before) throw groupNotFound();
    // The group's favourites are kept and fall back to "default", so none points at a group that
    // is gone.
    for (auto& entry : state["favorites"]) {
      if (textOf(entry, "groupId", "") == groupId) entry["groupId"] = "default";
    }
  };
  co_await sync_.mutate(std::move(change));
}

async::Task<void> Favorites::moveToGroup(std::string stationId, std::string groupId) {
  // The target group is checked before anything is staged; the favourite itself is looked up
  // inside the change.
  if (!groupExists(groupId)) throw groupNotFound();
  std::function<void(ordered_json&)> change = [stationId, groupId](ordered_json& state) {
    for (auto& entry : state["favorites"]) {
      if (entry.is_object() && entry.value("stationId", ordered_json()) == stationId) {
        entry["groupId"] = groupId;
        return;
      }
    }
    throw StateError("Favorite not found");
  };
  co_await sync_.mutate(std::move(change));
}

// Maps each shown row to its index in `members`, then expresses the target as an index in the list
// without the moved entry, which is how reorderInGroup inserts. Out-of-range positions, and so an
// empty list, give none.
std::optional<std::pair<int, int>> groupMove(const std::vector<std::string>& members,
                                             const std::vector<std::string>& shown, int from,
                                             int to) {
  const auto count = static_cast<int>(shown.size());
  if (from < 0 || from >= count || to < 0 || to >= count) return std::nullopt;
  // Each shown row is the n-th favourite of its station (a document may list one twice).
  std::vector<int> memberOf(shown.size());
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The count drops only on a match, so the n-th row of a station finds its n-th entry. With
    // members A B A and rows A A, the first row maps to 0 and the second to 2.
    int occurrence = seen[shown[i]]++;
    int found = -1;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (members[m] == shown[i] && occurrence-- == 0) {
        found = static_cast<int>(m);
        break;
      }
    }
    if (found < 0) return std::nullopt;
    memberOf[i] = found;
  }
  // With a single row `rest` would be empty, and rest[to - 1] would read outside it.
  if (count == 1) return std::pair(memberOf[0], memberOf[0]);
  const int groupFrom = memberOf[from];
  // Positions once the moved favourite is taken out.
  auto without = [groupFrom](int m) { return m > groupFrom ? m - 1 : m; };
  std::vector<int> rest;
  for (int i = 0; i < count; ++i) {
    if (i != from) rest.push_back(memberOf[i]);
  }
  // In front of the row that follows it now, or after the last.
  const int groupTo = to < count - 1 ? without(rest[to]) : without(rest[to - 1]) + 1;
  // Example: members A X B C with X not shown, so rows A B C map to 0, 2, 3. Moving row 0 to 1
  // gives rest 2, 3; the row that follows is 3, or 2 once A is out, so the result is (0, 2) and
  // the group becomes X B A C. Moving row 0 to 2 gives 2 + 1 = 3, the end.
  return std::pair(groupFrom, groupTo);
}

std::vector<std::string> Favorites::groupMembers(const std::string& groupId) const {
  std::vector<std::string> ids;
  for (const auto& favorite : listOf(sync_.state(), "favorites")) {
    if (textOf(favorite, "groupId", "default") != groupId) continue;
    const std::string id = textOf(favorite, "stationId", "");
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

async::Task<void> Favorites::reorderInGroup(std::string groupId, int from, int to) {
  std::function<void(ordered_json&)> change = [groupId, from, to](ordered_json& state) {
    auto& favorites = state["favorites"];
    // Remembers the slots the group occupies. Only these are refilled, so favourites of other
    // groups stay where they are.
    std::vector<std::size_t> positions;
    std::vector<ordered_json> members;
    for (std::size_t i = 0; i < favorites.size(); ++i) {
      if (textOf(favorites[i], "groupId", "default") == groupId) {
        positions.push_back(i);
        members.push_back(favorites[i]);
      }
    }
    const auto count = static_cast<int>(members.size());
    // An empty group has count 0 and refuses every position.
    if (from < 0 || from >= count || to < 0 || to >= count) {
      throw ArgumentError("Favorite position out of range");
    }
    ordered_json moved = members[from];
    members.erase(members.begin() + from);
    members.insert(members.begin() + to, std::move(moved));
    // Example: A1 B1 A2 A3 with group A in slots 0, 2, 3. Moving 0 to 2 makes the members A2 A3
    // A1, and the document becomes A2 B1 A3 A1.
    for (std::size_t i = 0; i < positions.size(); ++i) favorites[positions[i]] = members[i];
  };
  co_await sync_.mutate(std::move(change));
}

async::Task<void> Favorites::setSort(std::string value) {
  if (value != "manual" && value != "name" && value != "added" && value != "duration") {
    throw ArgumentError("Unsupported favorite sort: " + value);
  }
  if (value == "duration") {
    // "duration" is never written to the document. The flag goes through the hook and cache()
    // persists the engine; as no mutate runs to publish, listeners are notified here.
    hooks_.setSortByDuration(true);
    const std::shared_ptr<bool> alive = alive_;
    co_await sync_.cache();
    if (*alive) notices_.notify();
    co_return;
  }
  // Must be cleared, or sort() would go on answering "duration" whatever the document says.
  hooks_.setSortByDuration(false);
  std::function<void(ordered_json&)> change = [value](ordered_json& state) {
    state["settings"]["favoriteSort"] = value;
  };
  co_await sync_.mutate(std::move(change));
}

async::Task<void> Favorites::setView(std::string value) {
  if (value != "list" && value != "grid") {
    throw ArgumentError("Unsupported favorite view: " + value);
  }
  std::function<void(ordered_json&)> change = [value](ordered_json& state) {
    state["settings"]["favoriteView"] = value;
  };
  co_await sync_.mutate(std::move(change));
}

async::Task<void> Favorites::recordPlay(std::string stationId) {
  const std::int64_t now = nowSeconds();
  std::function<void(ordered_json&)> change = [stationId, now](ordered_json& state) {
    recordRecent(state, stationId, now);
  };
  // stageDirect, unlike mutate, returns quietly when no engine is attached and does not notify.
  // `false` restarts the delay before the next synchronisation.
  co_await sync_.stageDirect(std::move(change), false);
}

// Adds the time since trackedSince_ and moves that mark to now, so no span counts twice: from 1000
// ms to 4500 ms adds 3500, and a second call at once adds 0.
void Favorites::accrue() {
  if (!trackedId_ || !trackedSince_) return;
  const MonoTime now = clock_.monotonic();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *trackedSince_).count();
  if (elapsed > 0) listened_[*trackedId_] += elapsed;
  trackedSince_ = now;
}

void Favorites::observe() {
  // Runs before the tracked station can change, so the elapsed time goes to the one that was
  // playing.
  accrue();
  const std::optional<std::string> playing = hooks_.stablyPlaying();
  if (hooks_.signedIn() && playing && favorite(*playing)) {
    if (trackedId_ != playing) {
      trackedId_ = playing;
      trackedSince_ = clock_.monotonic();
    }
    startCheckpoints();
  } else {
    // Only the tracking ends; the time in listened_ and the checkpoint timer stay, so it can still
    // be committed.
    trackedId_.reset();
    trackedSince_.reset();
  }
}

// Ends the span of the previous station. Time spent starting is not counted, since tracking
// resumes only when observe sees stable play.
void Favorites::playStarting() {
  accrue();
  trackedId_.reset();
  trackedSince_.reset();
}

// The new document may have lost favourites, whose time is dropped, or changed the status of the
// station now playing, which observe looks at again.
void Favorites::adopted() {
  std::erase_if(listened_, [&](const auto& item) { return !favorite(item.first); });
  observe();
}

// Does not accrue first: the running span is discarded along with the rest.
void Favorites::resetListening() {
  checkpointTimer_.cancel();
  trackedId_.reset();
  trackedSince_.reset();
  listened_.clear();
}

async::Task<void> Favorites::commitCheckpoint() {
  // Comes before the busy check, so a skipped checkpoint still has the time counted.
  accrue();
  // stageDirect would throw during a sync; returning here makes that a quiet skip.
  if (checkpointRunning_ || !sync_.signedIn() || sync_.conflict() || sync_.syncing() ||
      hooks_.paused()) {
    co_return;
  }
  std::erase_if(listened_, [&](const auto& item) { return !favorite(item.first); });
  std::map<std::string, std::int64_t> seconds;
  for (const auto& [id, ms] : listened_) {
    // Whole seconds only: 61,500 ms commits 61, and 999 ms waits for a later checkpoint.
    if (ms >= 1000) seconds[id] = ms / 1000;
  }
  if (seconds.empty()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // Set after the last early return, so no skipped run leaves it on. It keeps a second run from
  // writing the same seconds again during the wait.
  checkpointRunning_ = true;
  std::function<void(ordered_json&)> change = [seconds](ordered_json& state) {
    for (const auto& [id, whole] : seconds) recordFavoritePlayback(state, id, whole);
  };
  std::exception_ptr failure;
  try {
    // `true` keeps a synchronisation already scheduled at its time instead of delaying it.
    co_await sync_.stageDirect(std::move(change), true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  checkpointRunning_ = false;
  if (failure) std::rethrow_exception(failure);
  for (const auto& [id, whole] : seconds) {
    auto it = listened_.find(id);
    // The entry can vanish during the wait, through adopted or resetListening.
    if (it == listened_.end()) continue;
    // Subtracts instead of clearing, to keep time accrued during the wait: 61,500 ms plus 2,000
    // more, less 61,000, leaves 2,500.
    it->second -= whole * 1000;
    if (it->second < 1) listened_.erase(it);
  }
  notices_.notify();
}

}  // namespace tavirel
