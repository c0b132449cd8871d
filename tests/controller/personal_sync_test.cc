// When the personal state goes to the cloud: changes on the virtual clock, the deferred
// exchange, the retry while offline, conflicts and the busy refusals.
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

// Starts each test signed in, with the controller and the cloud agreeing on revision 3. English is
// fixed because the failure texts are compared.
class SyncTest : public testing::ControllerTest {
 protected:
  SyncTest() {
    setLanguageOverride("en");
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    run(controller_->initialize());
    run(controller_->login("ana@example.org", "password1"));
  }
  ~SyncTest() override { setLanguageOverride("system"); }

  // Returns the task of mutate without awaiting it, so the caller decides how to run it. The id is
  // captured by copy because the change may be applied after this function has returned.
  async::Task<void> favour(std::string id) {
    return controller_->mutate([id](ordered_json& state) {
      state["favorites"].push_back({{"stationId", id}, {"addedAt", 1}});
    });
  }
  // Moves the virtual clock and lets what it started finish.
  void advance(Duration d) {
    clock_.advance(d);
    testing::runMainLoopUntil([&] { return !controller_->syncing(); });
  }

  testing::AccountCloud account_{cloud_};
};

TEST_F(SyncTest, ChangesAreSentOnce600SecondsAfterTheLast) {
  EXPECT_EQ(failureOf(favour("a")), "");
  advance(10s);
  run(favour("b"));
  EXPECT_TRUE(controller_->favorite("b"));
  EXPECT_TRUE(controller_->syncPending());
  // The second change, 10 seconds in, restarted the wait. This reaches 609 seconds after the first
  // change but only 599 after the second, so nothing has been sent; one more second sends both
  // together.
  advance(599s);
  EXPECT_EQ(account_.puts(), 0u);
  advance(1s);
  ASSERT_EQ(account_.puts(), 1u);
  const ordered_json put = cloud_.requestsTo("PUT", "/api/v1/me/state").back().json();
  // The request names the revision the changes were based on, 3, and the cloud's accepted copy
  // becomes 4.
  EXPECT_EQ(put["revision"], 3);
  EXPECT_EQ(put["state"]["favorites"].size(), 2u);
  EXPECT_FALSE(controller_->syncPending());
  EXPECT_EQ(controller_->revision(), 4);
  // With nothing pending, no further exchange is due, however long the clock runs.
  advance(10min);
  EXPECT_EQ(account_.puts(), 1u);
}

TEST_F(SyncTest, OfflineChangesAreRetriedEvery30SecondsUntilTheyGoThrough) {
  // This answer holds for each exchange until it is reset, so the attempts at 600 and 630 seconds
  // fail and the one at 660 goes through, three in all.
  account_.stateAnswer = CloudAnswer::error(503, "down", "");
  run(favour("a"));
  advance(600s);
  EXPECT_TRUE(controller_->offline());
  // Being offline is shown by its own flag and raises no message, as the changes are kept and
  // retried.
  EXPECT_FALSE(controller_->message());
  EXPECT_TRUE(controller_->syncPending());
  advance(30s);
  EXPECT_EQ(account_.puts(), 2u);
  account_.stateAnswer.reset();
  advance(30s);
  EXPECT_FALSE(controller_->offline());
  EXPECT_FALSE(controller_->syncPending());
  EXPECT_EQ(account_.revision, 4);
  // Two more retry periods pass without a request, so success ended the retries.
  advance(60s);
  EXPECT_EQ(account_.puts(), 3u);
}

TEST_F(SyncTest, AClashIsHeldUntilTheListenerChooses) {
  run(favour("mine"));
  // The controller still builds on revision 3, so its exchange no longer fits the cloud's copy.
  account_.revision = 5;  // another device got there first
  account_.state["favorites"] = {{{"stationId", "theirs"}, {"addedAt", 1}}};
  advance(600s);
  EXPECT_TRUE(controller_->syncConflict());
  EXPECT_EQ(controller_->message(),
            "Another device changed the settings. Local changes were preserved; choose the "
            "local or cloud version.");
  // Until a side is chosen, further changes and refreshes are refused, so neither version can be
  // overwritten.
  EXPECT_EQ(failureOf(favour("more")), SyncConflict().text());
  EXPECT_EQ(failureOf(controller_->refreshState()), SyncConflict().text());

  // False takes the cloud's version and drops the local changes; true keeps the local ones and
  // sends them.
  run(controller_->resolveConflict(false));
  EXPECT_FALSE(controller_->syncConflict());
  EXPECT_TRUE(controller_->favorite("theirs"));
  EXPECT_FALSE(controller_->favorite("mine"));
  EXPECT_EQ(controller_->revision(), 5);
  EXPECT_FALSE(controller_->message());

  run(favour("mine"));
  // The controller is at 5 with an unsent change. Asking for a refresh finds the clash at once,
  // without the 600 second wait.
  account_.revision = 6;
  EXPECT_EQ(failureOf(controller_->refreshState()), SyncConflict().text());
  run(controller_->resolveConflict(true));
  EXPECT_FALSE(controller_->syncConflict());
  // The local version is sent on top of the cloud's current revision, 6, not the 5 it was made on;
  // that is why it is accepted and becomes 7.
  EXPECT_EQ(cloud_.requestsTo("PUT", "/api/v1/me/state").back().json()["revision"], 6);
  EXPECT_EQ(account_.revision, 7);
  EXPECT_TRUE(controller_->favorite("mine"));
  EXPECT_FALSE(controller_->syncPending());
}

TEST_F(SyncTest, OneExchangeAtATime) {
  // The delay keeps the exchange open while the refusals below are checked.
  account_.stateAnswer = CloudAnswer::json(200, {{"revision", 3}, {"state", emptyState()}})
                             .delayedBy(std::chrono::milliseconds(100));
  bool done = false;
  async::spawn([](RadioController& c, bool& finished) -> async::Task<void> {
    co_await c.refreshState();
    finished = true;
  }(*controller_, done));
  // Already true before the main loop has run again: the flag is set before the exchange first
  // waits, which leaves no gap for a second one.
  EXPECT_TRUE(controller_->syncing());
  EXPECT_EQ(failureOf(controller_->refreshState()), "Bad state: Syncing. Please wait.");
  EXPECT_EQ(failureOf(favour("a")), "Bad state: Syncing or signing in. Please wait.");
  EXPECT_EQ(failureOf(controller_->logout()), "Bad state: Syncing or signing in. Sign out later.");
  run(controller_->resolveConflict(true));  // nothing to do while syncing
  // Waiting for the end matters, because the spawned task refers to the local flag.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  EXPECT_FALSE(controller_->syncing());
}

TEST_F(SyncTest, SignedOutChangesAreRefused) {
  run(controller_->logout());
  EXPECT_EQ(failureOf(favour("a")), "Please sign in first");
  EXPECT_EQ(failureOf(controller_->refreshState()), "Please sign in first");
}

}  // namespace
}  // namespace tavirel
