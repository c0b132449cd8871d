// The favourites part through the controller, signed in to the test cloud, on the virtual
// clock: groups, orders, reordering, recent plays and listening time.
#include <gtest/gtest.h>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "tests/support/account_cloud.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;

// Builds a favourite as the cloud state holds it. The tests choose addedAt and seconds freely,
// because the "added" and "duration" orders depend on them.
ordered_json entry(const std::string& id, const std::string& group, std::int64_t addedAt,
                   std::int64_t seconds = 0) {
  return {{"stationId", id}, {"addedAt", addedAt}, {"groupId", group}, {"playSeconds", seconds}};
}

// Starts each test signed out with stations "a" to "e" known. The account_ member is built before
// the constructor's body runs, so the account's answers exist before initialize sends a request.
class FavoritesTest : public testing::ControllerTest {
 protected:
  FavoritesTest() {
    setLanguageOverride("en");
    ordered_json items = ordered_json::array();
    for (const char* id : {"a", "b", "c", "d", "e"}) items.push_back(testing::stationJson(id));
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    cloud_.answerApi("GET", "stations", CloudAnswer::json(200, {{"items", items}, {"total", 5}}));
    run(controller_->initialize());
    // The tests rely on the five stations being known after this: station() looks them up with
    // at(), which throws for an unknown id.
    run(controller_->search({{"q", "x"}}));
  }
  ~FavoritesTest() override { setLanguageOverride("system"); }

  // The cloud's state is filled before the login, because logging in is what brings it to the
  // controller. Called without arguments, it gives an account with no favourites and no groups.
  void signIn(ordered_json favorites = ordered_json::array(),
              ordered_json groups = ordered_json::array()) {
    account_.state["favorites"] = std::move(favorites);
    account_.state["settings"]["favoriteGroups"] = std::move(groups);
    run(controller_->login("ana@example.org", "password1"));
  }
  std::vector<std::string> shown(std::optional<std::string> group = {}) {
    std::vector<std::string> ids;
    for (const auto& s : controller_->favoriteStations(group)) ids.push_back(s.id());
    return ids;
  }
  std::int64_t playSeconds(const std::string& id) {
    for (const auto& f : controller_->state()["favorites"]) {
      if (f["stationId"] == id) return f["playSeconds"].get<std::int64_t>();
    }
    // Tells a station that is not a favourite from one with 0 seconds played.
    return -1;
  }
  Station station(const std::string& id) { return controller_->stations().at(id); }
  // Moves the virtual clock and lets the exchanges it started finish.
  void advance(Duration d) {
    clock_.advance(d);
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return !controller_->syncing(); }));
  }

  testing::AccountCloud account_{cloud_};
};

TEST_F(FavoritesTest, SignedOutOnlyThePerDeviceOrderChanges) {
  EXPECT_EQ(failureOf(controller_->toggleFavorite(station("a"))), "Please sign in first");
  EXPECT_FALSE(controller_->favorite("a"));
  // failureOf gives an empty string on success. Sorting by "duration" is kept on the device and
  // works without an account, while "name" belongs to the account and is refused.
  EXPECT_EQ(failureOf(controller_->setFavoriteSort("duration")), "");
  EXPECT_EQ(controller_->favoriteSort(), "duration");
  EXPECT_EQ(failureOf(controller_->setFavoriteSort("name")), "Please sign in first");
  // The refused call still ended the per-device order, so the sort reads "manual" and not
  // "duration".
  EXPECT_EQ(controller_->favoriteSort(), "manual");
}

TEST_F(FavoritesTest, GroupNames) {
  signIn();
  std::string rock;
  // The controller and the result are passed as parameters, not captured: a coroutine keeps its
  // parameters in its own frame, while captures stay in the lambda object. Both references outlive
  // the run.
  run([](RadioController& c, std::string& id) -> async::Task<void> {
    id = co_await c.createFavoriteGroup("  Rock ");
  }(*controller_, rock));
  ASSERT_EQ(controller_->favoriteGroups().size(), 1u) << controller_->state().dump();
  EXPECT_EQ(controller_->favoriteGroups().at(0)["name"], "Rock");
  const std::string forty(40, 'x');
  // Names are trimmed, then measured, then compared without regard to case. "rOCK" clashes with
  // "Rock", three spaces trim to nothing, 41 characters are one too many and 40 just fit.
  const std::pair<std::string, std::string> cases[] = {
      {"rOCK", "Bad state: A group with this name already exists"},
      {"   ", "Invalid argument(s): Group names must be 1–40 characters"},
      {forty + "y", "Invalid argument(s): Group names must be 1–40 characters"},
      {forty, ""},
  };
  for (const auto& [name, failure] : cases) {
    // The name is taken by value, so the coroutine has its own copy however late it starts.
    auto create = [](RadioController& c, std::string name) -> async::Task<void> {
      co_await c.createFavoriteGroup(std::move(name));
    };
    EXPECT_EQ(failureOf(create(*controller_, name)), failure) << name;
  }
  // A group does not clash with itself, so changing only the case of its name is allowed.
  EXPECT_EQ(failureOf(controller_->renameFavoriteGroup(rock, "ROCK")), "");
  EXPECT_EQ(controller_->favoriteGroups().at(0)["name"], "ROCK");
  EXPECT_EQ(failureOf(controller_->renameFavoriteGroup("default", "x")),
            "Bad state: The default group cannot be renamed");
  EXPECT_EQ(failureOf(controller_->deleteFavoriteGroup("default")),
            "Bad state: The default group cannot be deleted");
  EXPECT_EQ(failureOf(controller_->deleteFavoriteGroup("group-1")), "Bad state: Group not found");
}

TEST_F(FavoritesTest, DeletingAGroupMovesItsFavouritesToDefault) {
  signIn({entry("a", "g1", 1), entry("b", "default", 2)},
         {{{"id", "g1"}, {"name", "Jazz"}, {"createdAt", 1}}});
  EXPECT_EQ(shown("g1"), std::vector<std::string>{"a"});
  run(controller_->deleteFavoriteGroup("g1"));
  EXPECT_FALSE(controller_->favoriteGroupExists("g1"));
  // "a" comes first because it keeps its place in the favourites list; only its group changes.
  EXPECT_EQ(shown("default"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(failureOf(controller_->moveFavoriteToGroup("a", "g1")), "Bad state: Group not found");
}

TEST_F(FavoritesTest, ReorderingWithinAGroupLeavesTheOthersInPlace) {
  signIn({entry("a", "A", 1), entry("b", "default", 2), entry("c", "A", 3), entry("d", "A", 4),
          entry("e", "default", 5)},
         {{{"id", "A"}, {"name", "A"}, {"createdAt", 1}}});
  // Group A holds places 0, 2 and 3 of the list with a, c and d. Moving its first member to
  // position 2 gives c, d, a, which go back into the same three places, so "b" and "e" stay at 1
  // and 4.
  run(controller_->reorderFavoritesInGroup("A", 0, 2));
  std::vector<std::string> order;
  for (const auto& f : controller_->state()["favorites"]) order.push_back(f["stationId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "d", "a", "e"}));
}

TEST_F(FavoritesTest, Orders) {
  // "zz-unknown" has the latest date and the longest time and would lead two of the orders, but
  // its station is not known, so it is never listed.
  signIn({entry("b", "default", 10, 120), entry("a", "default", 20, 300),
          entry("c", "default", 30, 120), entry("zz-unknown", "default", 40, 999)});
  EXPECT_EQ(shown(), (std::vector<std::string>{"b", "a", "c"}));
  run(controller_->setFavoriteSort("duration"));
  // "b" and "c" tie at 120 seconds; the one added later, "c" at 30 against 10, goes first.
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "c", "b"}));
  run(controller_->setFavoriteSort("added"));
  // Newest first: 30, 20, 10.
  EXPECT_EQ(shown(), (std::vector<std::string>{"c", "a", "b"}));
  run(controller_->setFavoriteSort("name"));
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(failureOf(controller_->setFavoriteSort("random")),
            "Invalid argument(s): Unsupported favorite sort: random");
  EXPECT_EQ(failureOf(controller_->setFavoriteView("tiles")),
            "Invalid argument(s): Unsupported favorite view: tiles");
}

TEST_F(FavoritesTest, ListeningTimeIsCommittedInWholeSeconds) {
  signIn({entry("a", "default", 1)});
  run(controller_->play(station("a"), {}));
  // That is 1500.8 seconds. The commit adds 1500 and has to carry the 0.8 over, or frequent
  // commits would lose time.
  advance(25min + 800ms);
  run(controller_->commitFavoritePlayback());
  EXPECT_EQ(playSeconds("a"), 1500);
  advance(200ms);  // with the 800 ms left over, one more second
  run(controller_->commitFavoritePlayback());
  EXPECT_EQ(playSeconds("a"), 1501);

  // Unmarked while playing, the uncounted time goes; marked again, counting starts afresh.
  advance(5s);
  run(controller_->toggleFavorite(station("a")));
  run(controller_->toggleFavorite(station("a")));
  advance(3s);
  run(controller_->commitFavoritePlayback());
  // The 5 seconds are gone, and so are the 1501 counted earlier: unmarking removed the entry and
  // marking made a new one that starts at 0.
  EXPECT_EQ(playSeconds("a"), 3);
}

TEST_F(FavoritesTest, AStablePlayIsRecordedInTheRecentPlays) {
  signIn();
  run(controller_->play(station("b"), {}));
  run(controller_->play(station("a"), {}));
  ASSERT_EQ(controller_->recent().size(), 2u);
  // The latest play comes first, and both plays wait to be sent with the personal state.
  EXPECT_EQ(controller_->recent()[0].id(), "a");
  EXPECT_TRUE(controller_->syncPending());
}

// The list shows only favourites whose station is known; its moves become positions among
// all of the group's favourites.
TEST(GroupMoveTest, ShownPositionsBecomeGroupPositions) {
  using Move = std::optional<std::pair<int, int>>;
  // A shown row stands for its station's place in this list: row 1 is "b", at 2, because "x" lies
  // between. A move down lands behind the station at the target row and a move up lands in front
  // of it.
  const std::vector<std::string> members = {"a", "x", "b", "c"};  // "x" is not shown
  const std::vector<std::string> shown = {"a", "b", "c"};
  const struct {
    int from, to;
    Move expected;
  } cases[] = {
      {0, 2, Move({0, 3})},  // a to the end: x b c a
      {2, 0, Move({3, 0})},  // c to the front: c a x b
      {1, 0, Move({2, 0})},  // b to the front: b a x c
      {0, 1, Move({0, 2})},  // a after b: x b a c
      {3, 0, std::nullopt},  // no such row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupMove(members, shown, c.from, c.to), c.expected) << c.from << "->" << c.to;
  }
  // Without hidden favourites the positions stay as they are; a station listed twice is told
  // apart by its place.
  EXPECT_EQ(groupMove({"a", "b", "a"}, {"a", "b", "a"}, 2, 0), Move({2, 0}));
  // "c" is shown but is not a member, so it has no position to translate to and the move is
  // dropped.
  EXPECT_EQ(groupMove({"a", "b"}, {"a", "c"}, 0, 1), std::nullopt);
}

}  // namespace
}  // namespace tavirel
