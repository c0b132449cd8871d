// The cloud failing in every way a listener can meet it, seen from the controller: start-up
// still shows the saved station list, a search or local lookup reports the failure's text,
// and nothing of the previous result, on screen or in the saved cache, is replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::ControllerTest;
using ::testing::HasSubstr;
using testing::stationJson;

std::vector<std::string> ids(const std::vector<Station>& stations) {
  std::vector<std::string> out;
  for (const auto& s : stations) out.push_back(s.id());
  return out;
}

// A call running in the background while the test moves the clock.
struct Pending {
  bool done = false;
  std::exception_ptr error;
};

std::shared_ptr<Pending> start(async::Task<void> work) {
  auto pending = std::make_shared<Pending>();
  async::spawn([](async::Task<void> work, std::shared_ptr<Pending> out) -> async::Task<void> {
    try {
      co_await std::move(work);
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(work), pending));
  return pending;
}

void drainMainContext() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// How the cloud fails, and what the listener is told.
struct Fault {
  std::string name;
  // The origin the controller talks to; the fault is in place once it returns.
  std::function<std::string()> setUp;
  // Until the fault is engaged (a request held by the cloud, say) moving the clock is moot.
  std::function<bool()> engaged;
  Duration takes{};  // virtual time until a call gives up; zero when it fails at once
  ::testing::Matcher<std::string> text;
  bool network = true;
  bool healable = false;  // the test cloud itself, which can answer properly afterwards
};

class CloudFaultTest : public ControllerTest {
 protected:
  CloudFaultTest() { setLanguageOverride("en"); }
  ~CloudFaultTest() override { setLanguageOverride("system"); }

  std::unique_ptr<RadioController> controllerOn(const std::string& origin) {
    return std::make_unique<RadioController>(
        std::make_unique<RadioApi>(clock_, origin),
        services([] { return std::make_unique<testing::ScriptedAudioPlayer>(); }));
  }

  // The list shown before the fault: saved by an earlier run a minute ago.
  void saveCachedList(const RadioController& controller) {
    const auto savedAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
            .count() -
        60000;
    store_.values[controller.browseCacheStorageKey()] = ordered_json{
        {"locationVersion", 2},
        {"location",
         {{"latitude", nullptr},
          {"longitude", nullptr},
          {"countryCode", nullptr},
          {"city", nullptr},
          {"source", nullptr}}},
        {"items", {stationJson("old-1"), stationJson("old-2")}},
        {"filters", {{"q", "old"}}},
        {"total", 2},
        {"tooBroad", false},
        {"savedAt", savedAt}}.dump();
  }

  // Runs `work` into `fault`: engaged, then the clock moved to just before and to its limit.
  std::exception_ptr failureOf(const Fault& fault, async::Task<void> work, Duration limit) {
    auto pending = start(std::move(work));
    if (fault.engaged) {
      EXPECT_TRUE(testing::runMainLoopUntil(fault.engaged));
    }
    drainMainContext();
    if (limit > Duration::zero()) {
      clock_.advance(limit - 1ms);
      drainMainContext();
      EXPECT_FALSE(pending->done) << "gave up before " << limit.count() << " ns";
      clock_.advance(1ms);
    }
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return pending->done; }));
    EXPECT_TRUE(pending->error) << "succeeded";
    return pending->error;
  }

  std::unique_ptr<testing::RawServer> raw_;
  std::unique_ptr<testing::StalledListener> stalled_;
};

TEST_F(CloudFaultTest, EveryFaultKeepsTheListAndTellsTheListenerWhy) {
  const std::string timedOut =
      "Local stations timed out. Retry or use search. Your previous station list is unchanged.";
  auto viaCloud = [this](CloudAnswer answer) {
    return [this, answer] {
      cloud_.answer("*", "/api/v1/*", answer);
      return cloud_.origin();
    };
  };
  auto heldByCloud = [this] { return cloud_.stalledCount() > 0; };
  const std::vector<Fault> faults = {
      {"cloud down",
       [] {
         testing::TestCloud gone;
         return gone.origin();
       },
       {},
       0s,
       HasSubstr("Connection refused")},
      {"no connection within 10 s",
       [this] {
         stalled_ = std::make_unique<testing::StalledListener>();
         return stalled_->url();
       },
       {},
       10s,
       "HTTP connection timed out after 10000 ms"},
      {"no answer within 20 s", viaCloud(CloudAnswer::json(200, {{"items", {}}}).stalledHead()),
       heldByCloud, 20s, "No answer from the cloud within 20 s", true, true},
      {"body not read within 20 s",
       viaCloud(CloudAnswer::json(200, {{"items", std::string(300, 'x')}}).stalledBodyAfter(10)),
       heldByCloud, 20s, "Cloud answer not read within 20 s", true, true},
      {"maintenance",
       viaCloud(CloudAnswer::error(503, "Maintenance", "maintenance")),
       {},
       0s,
       "Maintenance",
       true,
       true},
      {"gateway page",
       viaCloud(CloudAnswer::raw(502, "<html>Bad Gateway</html>")),
       {},
       0s,
       "Cloud answer (HTTP 502, text/html) is not JSON",
       false,
       true},
      {"answer of another shape",
       viaCloud(CloudAnswer::json(200, {{"items", "none"}})),
       {},
       0s,
       "Reply without station items",
       false,
       true},
      {"answer cut short",
       [this] {
         raw_ = std::make_unique<testing::RawServer>(
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
             "{\"items\":[");
         return raw_->url("");
       },
       {},
       0s,
       HasSubstr("Connection terminated unexpectedly")},
  };

  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    auto controller = controllerOn(fault.setUp());
    saveCachedList(*controller);
    const std::string savedList = store_.values.at(controller->browseCacheStorageKey());

    // Start-up shows the saved list after at most 3 s of waiting for the catalogue.
    auto starting = start(controller->initialize());
    if (fault.engaged) {
      ASSERT_TRUE(testing::runMainLoopUntil(fault.engaged));
    }
    drainMainContext();
    if (fault.takes > 3s) {
      clock_.advance(3s - 1ms);
      drainMainContext();
      EXPECT_TRUE(controller->catalogueLoading());
      clock_.advance(1ms);
    }
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return starting->done; }));
    EXPECT_FALSE(starting->error);
    EXPECT_TRUE(controller->ready());
    EXPECT_FALSE(controller->catalogueLoading());
    EXPECT_EQ(ids(controller->browse()), (std::vector<std::string>{"old-1", "old-2"}));
    // The visibility check is quiet about its failure, also when it comes late.
    clock_.advance(30s);
    drainMainContext();
    EXPECT_FALSE(controller->message());
    EXPECT_FALSE(controller->offline());
    if (fault.healable) cloud_.releaseStalled();

    // A search, then a local lookup, each fail with their text and change nothing.
    std::exception_ptr failure = failureOf(fault, controller->search({{"q", "new"}}), fault.takes);
    EXPECT_THAT(errorDisplayText(failure), fault.text);
    EXPECT_EQ(isNetworkFailure(failure), fault.network) << errorDisplayText(failure);
    if (fault.healable) cloud_.releaseStalled();

    const bool slow = fault.takes > Duration::zero();
    failure = failureOf(fault, controller->local("DE"),
                        slow ? std::min<Duration>(fault.takes, 12s) : Duration::zero());
    if (slow) {
      EXPECT_EQ(errorDisplayText(failure), timedOut);
    } else {
      EXPECT_THAT(errorDisplayText(failure), fault.text);
    }
    if (fault.healable) cloud_.releaseStalled();

    EXPECT_EQ(ids(controller->browse()), (std::vector<std::string>{"old-1", "old-2"}));
    EXPECT_EQ(controller->filters(), (std::map<std::string, std::string>{{"q", "old"}}));
    EXPECT_EQ(controller->total(), 2);
    EXPECT_FALSE(controller->message());
    EXPECT_EQ(store_.values.at(controller->browseCacheStorageKey()), savedList);

    // Once the cloud answers properly again, the next search replaces list and cache.
    if (fault.healable) {
      cloud_.answer("*", "/api/v1/*",
                    CloudAnswer::json(200, {{"items", {stationJson("new-1")}}, {"total", 1}}));
      async::runUntilComplete(controller->search({{"q", "new"}}));
      EXPECT_EQ(ids(controller->browse()), std::vector<std::string>{"new-1"});
      EXPECT_NE(store_.values.at(controller->browseCacheStorageKey()).find("new-1"),
                std::string::npos);
    }
    controller->dispose();
  }
}

// A catalogue that answers after start-up has stopped waiting for it still hides what it has
// disabled, in the list and in the saved cache.
TEST_F(CloudFaultTest, AVisibilityCheckThatOutlastsStartUpStillTakesEffect) {
  saveCachedList(*controller_);
  cloud_.answerApi("GET", "catalog/disabled",
                   CloudAnswer::json(200, {{"items", {"old-2"}}}).stalledHead());
  auto starting = start(controller_->initialize());
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  clock_.advance(3s);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return starting->done; }));
  EXPECT_EQ(ids(controller_->browse()), (std::vector<std::string>{"old-1", "old-2"}));

  cloud_.releaseStalled();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller_->browse().size() == 1; }));
  EXPECT_EQ(controller_->browse().front().id(), "old-1");
  const auto cache = ordered_json::parse(store_.values.at(controller_->browseCacheStorageKey()));
  EXPECT_EQ(cache["items"].size(), 1u);
  EXPECT_EQ(controller_->hiddenStations(), std::set<std::string>{"old-2"});
  EXPECT_FALSE(controller_->message());
}

}  // namespace
}  // namespace tavirel
