/*
 * Runs SyncEngine without network or disk: the fixture gives it one callback that takes the next
 * scripted answer off a queue and another that records each snapshot to be saved. A test queues
 * bodies or failures, runs stage, synchronize or resolve to the end, and compares the recorded
 * calls and saves with the engine's state, revision, pending flag and held conflict. Answers are
 * served in the order they were queued, so a clash on a PUT goes in before the body of the GET
 * that follows it. Separate tests cover jsonEqual and accountCacheRecord as plain functions.
 */
#include "app/cloud/sync_engine.h"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/errors/failures.h"
#include "app/model/state_document.h"
#include "app/platform/base/errors.h"
#include "tests/support/failure_kind.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

ordered_json parse(const char* text) {
  return ordered_json::parse(text);
}

void run(async::Task<void> task) {
  async::runUntilComplete(std::move(task));
}

// One scripted answer of the cloud: a body or a failure.
using Outcome = std::variant<ordered_json, std::exception_ptr>;

// The co_return makes this a coroutine, so a scripted failure is kept in the task and reaches the
// engine when it awaits the call, not while the callback is still building it. The outcome is
// taken by value and so lives in the coroutine frame, however late the task runs.
async::Task<ordered_json> deliver(Outcome outcome) {
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  co_return std::get<ordered_json>(std::move(outcome));
}

// A null failure means that the save worked. As in deliver, the failure travels inside the task.
async::Task<void> finishSave(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
  co_return;
}

// The cloud's refusal of a PUT made on an outdated revision. The engine treats it apart from other
// failures: it then fetches the cloud's document to compare.
std::exception_ptr clash() {
  return std::make_exception_ptr(ApiException(409, "Revision mismatch", "revision_conflict"));
}

struct Call {
  std::string method;
  std::optional<ordered_json> body;
};

// The local document most tests start from, with a change not yet sent.
constexpr const char* kLocal =
    R"({"favorites":[{"stationId":"a","groupId":"default","playSeconds":1}],)"
    R"("settings":{"favoriteSort":"manual","favoriteGroups":[]}})";
// Differs from kLocal in the favorite's station and seconds, so a clash between the two is a real
// one.
constexpr const char* kCloud =
    R"({"favorites":[{"stationId":"b","groupId":"default","playSeconds":0}],)"
    R"("settings":{"favoriteSort":"manual","favoriteGroups":[]}})";

// Builds a cache record with the same four keys that snapshot() gives. The conflict is null when
// none is held, and otherwise the cloud's answer with its own revision and state.
ordered_json cacheWith(const char* state, std::int64_t revision, bool pending,
                       ordered_json conflict = nullptr) {
  return ordered_json{{"state", parse(state)},
                      {"revision", revision},
                      {"pending", pending},
                      {"conflict", std::move(conflict)}};
}

class SyncEngineTest : public ::testing::Test {
 protected:
  // The callbacks reach the fixture through this, so calls and saves can be read while the engine
  // lives, and a second engine made in the same test shares the same queue and records.
  SyncEngine engine(const std::optional<ordered_json>& cache) {
    return SyncEngine(
        cache,
        [this](std::string method, std::optional<ordered_json> body) {
          calls.push_back({std::move(method), std::move(body)});
          if (answers.empty()) {
            // An unplanned call ends in a failure the test can see; taking the front of an empty
            // deque would be undefined.
            return deliver(std::make_exception_ptr(StateError("no answer scripted")));
          }
          // Moved out before pop_front, which destroys the element.
          Outcome next = std::move(answers.front());
          answers.pop_front();
          return deliver(std::move(next));
        },
        [this](ordered_json snapshot) {
          saved.push_back(std::move(snapshot));
          // The exchange clears the failure, so just one save fails and later ones work. The
          // snapshot is recorded before the outcome is known, so saved counts attempts, failed
          // ones included.
          return finishSave(std::exchange(saveFailure, nullptr));
        });
  }

  void answer(const std::string& body) { answers.emplace_back(ordered_json::parse(body)); }
  void answer(std::exception_ptr error) { answers.emplace_back(std::move(error)); }

  std::deque<Outcome> answers;
  std::vector<Call> calls;
  std::vector<ordered_json> saved;
  // The next save fails with this.
  std::exception_ptr saveFailure;
};

// Without a cache the engine starts from emptyState() at revision 0 with nothing pending. As there
// is nothing to send, synchronize asks with a GET that has no body.
TEST_F(SyncEngineTest, FirstSignInStartsEmptyAndAdoptsTheCloudDocumentAsItIs) {
  auto sync = engine(std::nullopt);
  EXPECT_EQ(sync.snapshot().dump(), R"({"state":)" + emptyState().dump() +
                                        R"(,"revision":0,"pending":false,"conflict":null})");

  answer(R"({"revision":12,"state":{"favorites":[{"stationId":"s1"}],"custom":true}})");
  run(sync.synchronize());

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_FALSE(calls[0].body);
  // Taken as the cloud has it: not repaired.
  EXPECT_EQ(sync.state().dump(), R"({"favorites":[{"stationId":"s1"}],"custom":true})");
  EXPECT_EQ(sync.revision(), 12);
  EXPECT_FALSE(sync.pending());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], sync.snapshot());
}

// Each stage saves the whole snapshot at once and sends nothing. Both changes then share one PUT
// that still names revision 7, the base they were made on; 8 takes its place only with the cloud's
// answer.
TEST_F(SyncEngineTest, OfflineChangesGoUpInOnePutOnTheOldBase) {
  auto sync = engine(cacheWith(R"({"favorites":[],"recent":[]})", 7, false));
  run(sync.stage([](ordered_json& s) { s["favorites"].push_back({{"stationId", "s1"}}); }));
  run(sync.stage([](ordered_json& s) { s["recent"].push_back({{"stationId", "s2"}}); }));

  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]["state"]["favorites"].size(), 1u);
  EXPECT_EQ(saved[0]["pending"], true);
  EXPECT_EQ(saved[1], sync.snapshot());
  // Staging does not repair the document.
  EXPECT_EQ(sync.state().dump(),
            R"({"favorites":[{"stationId":"s1"}],"recent":[{"stationId":"s2"}]})");

  answer(R"({"revision":8,"state":{"favorites":[{"stationId":"s1"}],)"
         R"("recent":[{"stationId":"s2"}]}})");
  run(sync.synchronize());

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PUT");
  ASSERT_TRUE(calls[0].body);
  EXPECT_EQ(calls[0].body->dump(), R"({"revision":7,"state":{"favorites":[{"stationId":"s1"}],)"
                                   R"("recent":[{"stationId":"s2"}]}})");
  // The accepted document is repaired.
  EXPECT_EQ(sync.state()["favorites"][0]["groupId"], "default");
  // The answer contained neither settings nor a groupId, so both can only come from the repair.
  EXPECT_TRUE(sync.state()["settings"].is_object());
  EXPECT_EQ(sync.revision(), 8);
  EXPECT_FALSE(sync.pending());
  EXPECT_EQ(saved.back(), sync.snapshot());
}

// After a clash the engine fetches the cloud's document, and when it equals the local one there is
// nothing to decide: the revision goes from 3 to 9 and pending is cleared, with no second PUT.
TEST_F(SyncEngineTest, ClashWithTheSameDocumentOnlyTakesTheCloudRevision) {
  auto sync = engine(cacheWith(kLocal, 3, true));
  answer(clash());
  // Keys in another order and 1.0 for 1: the same document.
  answer(R"({"revision":9,"state":{"settings":{"favoriteGroups":[],"favoriteSort":"manual"},)"
         R"("favorites":[{"playSeconds":1.0,"groupId":"default","stationId":"a"}]}})");
  run(sync.synchronize());

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "PUT");
  EXPECT_EQ(calls[1].method, "GET");
  // Compared as text, because as data the two documents are equal: the local key order and the 1,
  // not 1.0, must have stayed.
  EXPECT_EQ(sync.state().dump(), parse(kLocal).dump());
  EXPECT_EQ(sync.revision(), 9);
  EXPECT_FALSE(sync.pending());
  EXPECT_FALSE(sync.conflict());
  EXPECT_EQ(saved.back(), sync.snapshot());
}

// The cloud's answer is held whole, the extra "by" key included, while the local document keeps
// its old base 3 and stays pending. The conflict is saved too, so that a restart does not lose it.
TEST_F(SyncEngineTest, ClashWithADifferentDocumentIsHeldUntilResolved) {
  auto sync = engine(cacheWith(kLocal, 3, true));
  answer(clash());
  const auto cloud = ordered_json{{"revision", 9}, {"state", parse(kCloud)}, {"by", "phone"}};
  answers.emplace_back(cloud);
  EXPECT_THROW(run(sync.synchronize()), SyncConflict);

  ASSERT_TRUE(sync.conflict());
  EXPECT_EQ(*sync.conflict(), cloud);
  EXPECT_EQ(sync.state(), parse(kLocal));
  EXPECT_EQ(sync.revision(), 3);
  EXPECT_TRUE(sync.pending());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["conflict"], cloud);

  // While a conflict is held, stage and synchronize refuse before doing anything: the change
  // function is not even run, and there is no further call or save.
  bool changed = false;
  EXPECT_THROW(run(sync.stage([&](ordered_json&) { changed = true; })), SyncConflict);
  EXPECT_THROW(run(sync.synchronize()), SyncConflict);
  EXPECT_FALSE(changed);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(sync.state(), parse(kLocal));

  // What was saved is read back with the conflict still held.
  auto reread = engine(saved[0]);
  EXPECT_EQ(reread.snapshot(), sync.snapshot());
}

// Passing false takes the cloud's version. The held answer already has both state and revision, so
// no call is needed, and pending ends because the local change is given up.
TEST_F(SyncEngineTest, ResolvingWithTheCloudVersionSendsNothing) {
  const auto cloud = ordered_json{{"revision", 9}, {"state", parse(kCloud)}};
  auto sync = engine(cacheWith(kLocal, 3, true, cloud));
  run(sync.resolve(false));

  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(sync.state(), parse(kCloud));
  EXPECT_EQ(sync.revision(), 9);
  EXPECT_FALSE(sync.pending());
  EXPECT_FALSE(sync.conflict());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], sync.snapshot());

  // Nothing left to resolve.
  run(sync.resolve(true));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(saved.size(), 1u);
}

// Passing true keeps the local document but moves it onto revision 9 from the held conflict. The
// old base 3 has already clashed and could not be used again.
TEST_F(SyncEngineTest, ResolvingWithTheLocalVersionSendsItOnTheCloudRevision) {
  const auto cloud = ordered_json{{"revision", 9}, {"state", parse(kCloud)}};
  auto sync = engine(cacheWith(kLocal, 3, true, cloud));
  answer(R"({"revision":10,"state":)" + std::string(kLocal) + "}");
  run(sync.resolve(true));

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PUT");
  EXPECT_EQ(calls[0].body->dump(), R"({"revision":9,"state":)" + parse(kLocal).dump() + "}");
  // The choice is saved before it is sent.
  ASSERT_EQ(saved.size(), 2u);
  // If the PUT fails or the program ends before the answer, the cache already says what was
  // chosen: the local state on base 9, still to be sent, with no conflict left.
  EXPECT_EQ(saved[0]["revision"], 9);
  EXPECT_EQ(saved[0]["pending"], true);
  EXPECT_TRUE(saved[0]["conflict"].is_null());
  EXPECT_EQ(sync.revision(), 10);
  EXPECT_FALSE(sync.pending());
  EXPECT_FALSE(sync.conflict());
}

// The cloud moved on to 11 while the user was choosing. The first conflict is replaced by the new
// one, and the revision stays at 9, the base taken over by resolve; 11 is found only inside the
// held conflict until that is resolved in turn.
TEST_F(SyncEngineTest, KeepingTheLocalVersionCanClashAgain) {
  auto sync = engine(cacheWith(kLocal, 3, true, {{"revision", 9}, {"state", parse(kCloud)}}));
  answer(clash());
  answer(R"({"revision":11,"state":{"favorites":[]}})");
  EXPECT_THROW(run(sync.resolve(true)), SyncConflict);
  ASSERT_TRUE(sync.conflict());
  EXPECT_EQ((*sync.conflict())["revision"], 11);
  EXPECT_EQ(sync.revision(), 9);
  EXPECT_EQ(sync.state(), parse(kLocal));
}

// The order of keys does not matter, the order of array elements does, and numbers are compared by
// value across integers and reals. Converting to double would not do: 9007199254740993 is 2^53 + 1
// and would round to 9007199254740992, making two different numbers equal. Casting to unsigned
// would not do either, as -1 becomes 18446744073709551615.
TEST(JsonEqualTest, ComparesDataNotLayout) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[1,2],"d":null}})", R"({"b":{"d":null,"c":[1,2]},"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"[{\"x\":1,\"y\":2}]", "[{\"y\":2,\"x\":1}]", true},
      {"1", "1.0", true},
      {"-3", "-3.0", true},
      {"1", "1.5", false},
      {"1", "\"1\"", false},
      {"true", "1", false},
      {"null", "0", false},
      {"null", "null", true},
      {"\"a\"", "\"a\"", true},
      {"{}", "[]", false},
      // Unsigned against signed, and integers too large for a double to hold exactly.
      {"18446744073709551615", "-1", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"9007199254740993", "9007199254740992.0", false},
      {"9223372036854775807", "9223372036854775808.0", false},
      {"18446744073709551615", "18446744073709551616.0", false},
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"1e300", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonEqual(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // Checked the other way round as well, since a comparison that branches on the type of its
    // first value could give a different result with the two swapped.
    EXPECT_EQ(jsonEqual(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

// A missing or null state gives the empty document, and a missing revision 0. Pending takes only
// the JSON value true, so the text "true" reads as false. In the last row the record says false,
// yet the held conflict makes it true, because a conflict means that a local change was never
// accepted.
TEST_F(SyncEngineTest, CacheIsReadBackAndAHeldConflictMeansPending) {
  struct Case {
    const char* cache;
    const char* state;
    std::int64_t revision;
    bool pending;
    bool conflict;
  };
  // Kept in a named string because the table stores its c_str(); a pointer into a temporary would
  // dangle as soon as the table is built.
  const std::string empty = emptyState().dump();
  const Case cases[] = {
      {"{}", empty.c_str(), 0, false, false},
      {R"({"state":null,"revision":4,"pending":true,"conflict":null})", empty.c_str(), 4, true,
       false},
      {R"({"state":{"x":1},"pending":"true"})", R"({"x":1})", 0, false, false},
      {R"({"state":{"x":1},"revision":5,"pending":false,)"
       R"("conflict":{"revision":6,"state":{}}})",
       R"({"x":1})", 5, true, true},
  };
  for (const auto& c : cases) {
    auto sync = engine(parse(c.cache));
    EXPECT_EQ(sync.state().dump(), c.state) << c.cache;
    EXPECT_EQ(sync.revision(), c.revision) << c.cache;
    EXPECT_EQ(sync.pending(), c.pending) << c.cache;
    EXPECT_EQ(sync.conflict().has_value(), c.conflict) << c.cache;
  }
}

// An absent value has a default, but one of the wrong type stops the construction: a revision of
// null fails where a missing one reads as 0. 18446744073709551615 is an integer but does not fit
// in a signed 64-bit revision. A held conflict needs an integer revision and a state of its own,
// or it could not be resolved later.
TEST_F(SyncEngineTest, DamagedCacheValuesAreTypeErrors) {
  for (const char* cache : {
           "[]",
           R"({"state":[]})",
           R"({"state":"x"})",
           R"({"revision":"3"})",
           R"({"revision":1.5})",
           R"({"revision":null})",
           R"({"revision":18446744073709551615})",
           R"({"conflict":5})",
           R"({"conflict":{"revision":1}})",
           R"({"conflict":{"revision":"1","state":{}}})",
       }) {
    EXPECT_THROW(engine(parse(cache)), TypeError) << cache;
  }
}

// A change that could not be saved is undone in memory, so the engine does not go on with a state
// the cache never received. The pending flag returns to its former false, and the caller gets the
// save's own failure with its path.
TEST_F(SyncEngineTest, StageWhoseSaveFailsPutsEverythingBack) {
  auto sync = engine(cacheWith(kLocal, 4, false));
  saveFailure = std::make_exception_ptr(FileSystemError("disk full", "cache.json"));
  try {
    run(sync.stage([](ordered_json& s) { s["favorites"] = ordered_json::array(); }));
    ADD_FAILURE() << "the save's failure was not raised";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), "cache.json");
  }
  EXPECT_EQ(sync.state(), parse(kLocal));
  EXPECT_FALSE(sync.pending());
  EXPECT_EQ(sync.revision(), 4);
}

using testing::isA;

// The rows with pending set start with a PUT, the others with a GET. An answer has to be read,
// checked and repaired completely before any of it is taken over; the row whose favorites are a
// text passes the check of its outer shape and fails only in the repair.
TEST_F(SyncEngineTest, FailuresOtherThanAClashLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    bool pending;
    std::vector<Outcome> script;
    bool (*expected)(std::exception_ptr);
  };
  auto answerOf = [](const char* text) { return Outcome(parse(text)); };
  const Case cases[] = {
      {"put: socket", true, {std::make_exception_ptr(SocketError("reset"))}, &isA<SocketError>},
      {"put: 500",
       true,
       {std::make_exception_ptr(ApiException(500, "HTTP 500", ""))},
       &isA<ApiException>},
      {"get after clash: timeout",
       true,
       {clash(), std::make_exception_ptr(TimeoutError("slow"))},
       &isA<TimeoutError>},
      {"get after clash: state not an object",
       true,
       {clash(), answerOf(R"({"revision":9,"state":[]})")},
       &isA<FormatError>},
      {"put: revision a text",
       true,
       {answerOf(R"({"revision":"9","state":{}})")},
       &isA<FormatError>},
      {"put: no state", true, {answerOf(R"({"revision":9})")}, &isA<FormatError>},
      {"put: answer not an object", true, {answerOf("[]")}, &isA<FormatError>},
      {"put: document that cannot be repaired",
       true,
       {answerOf(R"({"revision":9,"state":{"favorites":"x"}})")},
       &isA<TypeError>},
      {"get: revision a real number",
       false,
       {answerOf(R"({"revision":9.5,"state":{}})")},
       &isA<FormatError>},
      {"get: state null", false, {answerOf(R"({"revision":9,"state":null})")}, &isA<FormatError>},
      {"get: 404",
       false,
       {std::make_exception_ptr(ApiException(404, "HTTP 404", ""))},
       &isA<ApiException>},
  };
  for (const auto& c : cases) {
    // All rows share the fixture, so the records of the row before are dropped and the queue is
    // replaced as a whole.
    calls.clear();
    saved.clear();
    answers.assign(c.script.begin(), c.script.end());
    auto sync = engine(cacheWith(kLocal, 4, c.pending));
    const auto before = sync.snapshot();
    std::exception_ptr failure;
    try {
      run(sync.synchronize());
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << c.name;
    EXPECT_TRUE(c.expected(failure)) << c.name << ": " << async::describe(failure);
    // Compared as text, so a mere change in the order of keys would show as well.
    EXPECT_EQ(sync.snapshot().dump(), before.dump()) << c.name;
    EXPECT_TRUE(saved.empty()) << c.name;
    // Every scripted answer was used and no call followed the failure; a retry would have found
    // the queue empty and raised the count.
    EXPECT_EQ(calls.size(), c.script.size()) << c.name;
  }
}

// Unlike a stage, this is not undone when the save fails. The cloud already holds the document as
// revision 5, and going back to 4 with pending set would send it again on an outdated base.
TEST_F(SyncEngineTest, AcceptedDocumentStaysInMemoryWhenItsSaveFails) {
  auto sync = engine(cacheWith(kLocal, 4, true));
  answer(R"({"revision":5,"state":)" + std::string(kCloud) + "}");
  saveFailure = std::make_exception_ptr(FileSystemError("disk full"));
  EXPECT_THROW(run(sync.synchronize()), FileSystemError);
  auto accepted = parse(kCloud);
  normalizeFavoriteState(accepted);
  EXPECT_EQ(sync.state(), accepted);
  EXPECT_EQ(sync.revision(), 5);
  EXPECT_FALSE(sync.pending());
}

// Station ids are gathered from favorites, recent and alarms, in that order, and each is looked up
// once, where it first appears. Entries that are no objects or have no text as stationId are
// passed over. Here favorites give b and a, recent adds c, and alarms add z; the lookup does not
// know z, so it is missing from stations.
TEST(AccountCacheRecordTest, CarriesTheSnapshotAndTheKnownReferencedStations) {
  const auto snapshot = parse(R"({"state":{
      "favorites":[{"stationId":"b"},{"stationId":"a"},"junk",{"stationId":7},{"id":"q"}],
      "recent":[{"stationId":"a"},{"stationId":"c"}],
      "alarms":[{"stationId":"z"},{"stationId":"b"}]},
    "revision":3,"pending":true,"conflict":null})");
  std::vector<std::string> asked;
  auto stationJson = [&](const std::string& id) -> std::optional<ordered_json> {
    asked.push_back(id);
    if (id == "z") return std::nullopt;
    return ordered_json{{"id", id}};
  };

  const auto record = accountCacheRecord(snapshot, false, stationJson);
  EXPECT_EQ(asked, (std::vector<std::string>{"b", "a", "c", "z"}));
  EXPECT_EQ(record.dump(), R"({"state":)" + snapshot["state"].dump() +
                               R"(,"revision":3,"pending":true,"conflict":null,)"
                               R"("stations":[{"id":"b"},{"id":"a"},{"id":"c"}]})");

  // The second argument adds favoriteSortOverride, placed between the snapshot's own keys and
  // stations.
  const auto sorted = accountCacheRecord(snapshot, true, stationJson);
  std::vector<std::string> keys;
  for (auto it = sorted.begin(); it != sorted.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "revision", "pending", "conflict",
                                            "favoriteSortOverride", "stations"}));
  EXPECT_EQ(sorted["favoriteSortOverride"], "duration");
}

// A list of the wrong type adds no ids, not even the object under recent that has a stationId of
// its own. The lookup returns the bare id here, which shows that whatever JSON it gives goes into
// stations unchanged.
TEST(AccountCacheRecordTest, ListsThatAreNotArraysCountAsEmpty) {
  const auto snapshot = parse(R"({"state":{"favorites":"x","recent":{"stationId":"r"},
      "alarms":[{"stationId":"a"}]},"revision":0,"pending":false,"conflict":null})");
  const auto record = accountCacheRecord(
      snapshot, false, [](const std::string& id) -> std::optional<ordered_json> { return id; });
  EXPECT_EQ(record["stations"], parse(R"(["a"])"));
}

}  // namespace
}  // namespace tavirel
