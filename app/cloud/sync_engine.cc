/*
 * Moves one account's document between local changes and the cloud. stage() records a change as
 * pending; synchronize() then sends it, or fetches when nothing is pending. A 409 leads to a GET
 * and a comparison, which either settles the matter or stores the cloud's answer as the conflict.
 * While a conflict is held, stage() and synchronize() throw, so resolve() has to come first. Each
 * of these steps saves the whole snapshot through persist(), whereas normalize() changes the
 * document without saving it.
 */
#include "app/cloud/sync_engine.h"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/errors/failures.h"
#include "app/model/state_document.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

constexpr int kConflictStatus = 409;

// 2^63 and 2^64 are exact doubles; a double at or past them does not fit the integer type.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Exact comparison of two JSON integers of either signedness.
bool integersEqual(const ordered_json& a, const ordered_json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.is_number_unsigned() || b.is_number_unsigned()) {
    const auto& u = a.is_number_unsigned() ? a : b;
    const auto& s = a.is_number_unsigned() ? b : a;
    // The sign is tested before the cast, because -1 converted to unsigned would become 2^64 - 1
    // and could match a real value.
    const auto signedValue = s.get<std::int64_t>();
    return signedValue >= 0 && static_cast<std::uint64_t>(signedValue) == u.get<std::uint64_t>();
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// A real number against an integer without rounding either: the double must be whole and in
// range, and is then converted to the integer's type.
bool realEqualsInteger(double real, const ordered_json& integer) {
  if (std::trunc(real) != real) return false;  // also false for NaN and infinities
  if (integer.is_number_unsigned()) {
    // The range test must precede the cast, since converting a double that does not fit is
    // undefined. Comparing as integers keeps 9007199254740993 apart from 9007199254740992.0; as
    // doubles the first would round to the second and look equal.
    return real >= 0.0 && real < kTwoPow64 &&
           static_cast<std::uint64_t>(real) == integer.get<std::uint64_t>();
  }
  return real >= -kTwoPow63 && real < kTwoPow63 &&
         static_cast<std::int64_t>(real) == integer.get<std::int64_t>();
}

bool numbersEqual(const ordered_json& a, const ordered_json& b) {
  // is_number_integer() holds for unsigned values too.
  if (a.is_number_integer() && b.is_number_integer()) return integersEqual(a, b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // Exactly one side is real by now, and it goes first.
  return a.is_number_float() ? realEqualsInteger(a.get<double>(), b)
                             : realEqualsInteger(b.get<double>(), a);
}

// The parser stores non-negative integers as unsigned, so an ordinary revision such as 7 takes the
// first branch. Values above the signed maximum, and reals such as 7.0, give none.
std::optional<std::int64_t> int64Of(const ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A cloud answer for "me/state" with the fields checked.
struct StateAnswer {
  std::int64_t revision;
  // Refers into the answer that was checked, which must therefore outlive this struct.
  const ordered_json& state;
};

// Checks the shape before anything is adopted. Only "revision" and "state" are looked at; further
// members are allowed and ignored.
StateAnswer checkedAnswer(const ordered_json& answer) {
  if (!answer.is_object()) throw FormatError("Cloud state answer is not an object");
  auto revision = answer.find("revision");
  auto state = answer.find("state");
  const auto number = revision == answer.end() ? std::nullopt : int64Of(*revision);
  if (!number) throw FormatError("Cloud state answer has no integer \"revision\"");
  if (state == answer.end() || !state->is_object()) {
    throw FormatError("Cloud state answer has no object \"state\"");
  }
  return {*number, *state};
}

// The body of a PUT, keys in the order the cloud documents them.
ordered_json putBody(std::int64_t revision, const ordered_json& state) {
  ordered_json body = ordered_json::object();
  body["revision"] = revision;
  body["state"] = copyJson(state);
  return body;
}

bool isConflictStatus(const ApiException& error) {
  return error.status() == kConflictStatus;
}

}  // namespace

ordered_json copyJson(const ordered_json& value) {
  return value;  // nlohmann values copy deeply
}

bool jsonEqual(const ordered_json& a, const ordered_json& b) {
  // Numbers come before the type test, because 1 and 1.0 have different JSON types and would be
  // told apart there.
  if (a.is_number() && b.is_number()) return numbersEqual(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other proves that the key sets
    // match, so the reverse search is not needed. The library's own comparison would not do here:
    // for ordered objects it depends on the order of the members.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!jsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  // Objects, arrays and numbers are dealt with above; what is left are plain values such as texts,
  // booleans and null.
  return a == b;
}

// The cache is checked in full before its values are taken over. A missing or null "state" leaves
// the empty document, and a missing "revision" counts as 0, but a "revision" of null is refused
// because it is not an integer.
SyncEngine::SyncEngine(const std::optional<ordered_json>& cache, Send send, Save save)
    : state_(emptyState()), send_(std::move(send)), save_(std::move(save)) {
  if (!cache) return;
  if (!cache->is_object()) throw TypeError("Account cache must be a JSON object");

  auto state = cache->find("state");
  if (state != cache->end() && !state->is_null() && !state->is_object()) {
    throw TypeError("Account cache \"state\" must be an object");
  }
  auto revision = cache->find("revision");
  std::int64_t revisionValue = 0;
  if (revision != cache->end()) {
    const auto number = int64Of(*revision);
    if (!number) throw TypeError("Account cache \"revision\" must be an integer");
    revisionValue = *number;
  }
  auto conflict = cache->find("conflict");
  const bool hasConflict = conflict != cache->end() && !conflict->is_null();
  if (hasConflict) {
    // resolve() relies on these, so a damaged conflict is refused here, not later.
    if (!conflict->is_object()) throw TypeError("Account cache \"conflict\" must be an object");
    try {
      (void)checkedAnswer(*conflict);
    } catch (const FormatError& error) {
      throw TypeError(std::string("Account cache \"conflict\": ") + error.what());
    }
  }
  if (state != cache->end() && state->is_object()) state_ = copyJson(*state);
  revision_ = revisionValue;
  pending_ = isTrueMember(*cache, "pending");
  if (hasConflict) {
    conflict_ = copyJson(*conflict);
    pending_ = true;  // a held conflict always has local changes behind it
  }
}

ordered_json SyncEngine::snapshot() const {
  ordered_json out = ordered_json::object();
  out["state"] = copyJson(state_);
  out["revision"] = revision_;
  out["pending"] = pending_;
  out["conflict"] = conflict_ ? copyJson(*conflict_) : ordered_json(nullptr);
  return out;
}

async::Task<void> SyncEngine::persist() {
  // The snapshot is copied before the wait, so what is saved is the state at this moment.
  auto saving = save_(snapshot());
  co_await std::move(saving);
}

void SyncEngine::normalize() {
  normalizeFavoriteState(state_);
}

async::Task<void> SyncEngine::stage(Change change) {
  if (conflict_) throw SyncConflict();
  // The change works on a copy, so an exception thrown by it leaves the document and the pending
  // mark untouched.
  ordered_json changed = copyJson(state_);
  change(changed);
  // The members are replaced before the save because persist() takes its snapshot from them; the
  // old values are kept for the way back.
  ordered_json previousState = std::exchange(state_, std::move(changed));
  const bool previousPending = std::exchange(pending_, true);
  std::exception_ptr failure;
  try {
    co_await persist();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state_ = std::move(previousState);
    // The earlier mark is restored rather than cleared: a previous change may still be waiting to
    // be sent.
    pending_ = previousPending;
    std::rethrow_exception(failure);
  }
}

async::Task<void> SyncEngine::synchronize() {
  if (conflict_) throw SyncConflict();
  // Pending changes are sent and never fetched over, since fetch() replaces the local document.
  if (pending_) {
    co_await sendPending();
  } else {
    co_await fetch();
  }
}

async::Task<void> SyncEngine::sendPending() {
  // Stays empty only when the cloud answers with a conflict; any other failure leaves the
  // function.
  std::optional<ordered_json> accepted;
  try {
    auto put = send_("PUT", putBody(revision_, state_));
    accepted = co_await std::move(put);
  } catch (const ApiException& error) {
    // A conflict is merely noted here, because co_await is not allowed inside a handler; the GET
    // follows further down.
    if (!isConflictStatus(error)) throw;
  }

  if (accepted) {
    const StateAnswer answer = checkedAnswer(*accepted);
    // Repaired before anything is replaced, so a document that cannot be repaired changes
    // nothing.
    ordered_json adopted = copyJson(answer.state);
    normalizeFavoriteState(adopted);
    // The cloud's version of the document is adopted, not the one that was sent, so local state
    // and revision belong together.
    state_ = std::move(adopted);
    revision_ = answer.revision;
    pending_ = false;
    co_await persist();
    co_return;
  }

  // Our base is out of date. When the cloud already holds what we hold (another device made the
  // same change, or an earlier PUT was accepted but its answer lost) there is nothing to choose.
  auto get = send_("GET", std::nullopt);
  const ordered_json current = co_await std::move(get);
  const StateAnswer answer = checkedAnswer(current);
  // Only the base moves on. With base 4 and the same document at cloud revision 5, the revision
  // becomes 5 and nothing is left to send.
  if (jsonEqual(answer.state, state_)) {
    revision_ = answer.revision;
    pending_ = false;
    co_await persist();
    co_return;
  }
  // The whole answer is kept, since resolve() needs its revision as well as its document. The base
  // revision and the pending mark stay as they were, and saving before the throw lets the conflict
  // survive a restart.
  conflict_ = copyJson(current);
  co_await persist();
  throw SyncConflict();
}

async::Task<void> SyncEngine::fetch() {
  auto get = send_("GET", std::nullopt);
  const ordered_json current = co_await std::move(get);
  const StateAnswer answer = checkedAnswer(current);
  // Replacing the document loses nothing, as this runs only when no change is pending. It is taken
  // as the cloud sent it, without the repair made after a PUT.
  state_ = copyJson(answer.state);
  revision_ = answer.revision;
  co_await persist();
}

async::Task<void> SyncEngine::resolve(bool keepLocal) {
  if (!conflict_) co_return;
  // The answer refers into the held conflict, so all reading from it has to happen before the
  // reset below. Its shape was checked when it was stored.
  const StateAnswer answer = checkedAnswer(*conflict_);
  revision_ = answer.revision;
  if (!keepLocal) state_ = copyJson(answer.state);
  // With base 4 and a conflict at revision 6, keeping the local version leaves it pending on base
  // 6, so the next PUT builds on what the cloud has. Taking the cloud's version leaves nothing
  // pending.
  pending_ = keepLocal;
  conflict_.reset();
  // The choice is saved before anything is sent, so a failed exchange does not bring the old
  // conflict back.
  co_await persist();
  if (keepLocal) co_await synchronize();
}

namespace {

const ordered_json& fieldOrNull(const ordered_json& object, const char* key) {
  // One lasting null serves every missing key, so the returned reference stays valid.
  static const ordered_json kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

ordered_json accountCacheRecord(
    const ordered_json& snapshot, bool favoriteSortDuration,
    const std::function<std::optional<ordered_json>(const std::string& stationId)>& stationJson) {
  if (!snapshot.is_object()) throw TypeError("Sync snapshot must be a JSON object");
  ordered_json record = ordered_json::object();
  // A key missing from the snapshot is written as null; keys outside these four are not carried
  // over.
  for (const char* key : {"state", "revision", "pending", "conflict"}) {
    record[key] = copyJson(fieldOrNull(snapshot, key));
  }
  // Written only when set, so an absent key stands for false.
  if (favoriteSortDuration) record["favoriteSortOverride"] = "duration";
  ordered_json stations = ordered_json::array();
  for (const auto& id : referencedStationIds(fieldOrNull(snapshot, "state"))) {
    // A station without a known record is left out, so the list can be shorter than the
    // references.
    if (auto station = stationJson(id)) stations.push_back(std::move(*station));
  }
  record["stations"] = std::move(stations);
  return record;
}

}  // namespace tavirel
