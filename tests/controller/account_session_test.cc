// The account part through the controller: sign-in, the token kept in the keyring only,
// restoring a session at start-up with and without network, the ends of a session.
#include <gtest/gtest.h>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "tests/support/account_cloud.h"
#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;

// Drives a RadioController through sign-in, restart and the ends of a session against a scripted
// cloud, then checks what the controller shows and what is left in storage. secure_ plays the
// keyring and store_ the ordinary storage; both belong to the fixture, as does the cloud, so they
// outlive a controller that restart() replaces. A test sets an answer on account_ or cloud_ before
// the call that meets it, and resets it when a later step needs the normal reply.
class AccountTest : public testing::ControllerTest {
 protected:
  AccountTest() {
    // The expected messages are English literals, so the language is fixed before a test makes the
    // controller produce one.
    setLanguageOverride("en");
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
  }
  ~AccountTest() override { setLanguageOverride("system"); }

  void signIn() { run(controller_->login("ana@example.org", "password1")); }
  // The program started again on the same device.
  void restart() {
    // Destroys the old controller first; assigning the new one directly would build it while the
    // old one was still alive on the same stores.
    controller_.reset();
    controller_ = std::make_unique<RadioController>(
        cloud_.makeApi(clock_),
        services([] { return std::make_unique<testing::ScriptedAudioPlayer>(); }));
    run(controller_->initialize());
  }
  std::string tokenKey() const { return "radio-token-" + cloud_.origin(); }
  // Looks inside the values, so a token embedded in a saved JSON record is found too, not only a
  // value equal to it.
  bool storedAnywhere(const std::string& text) const {
    for (const auto& [key, value] : store_.values) {
      if (value.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing::AccountCloud account_{cloud_};
};

TEST_F(AccountTest, SignInKeepsTheTokenInTheKeyringOnlyAndLoadsTheAccount) {
  run(controller_->initialize());
  // A refused sign-in must leave no trace: the busy flag is down again and the keyring has not
  // been written.
  EXPECT_EQ(failureOf(controller_->login("ana@example.org", "wrong-one")),
            "Incorrect email or password");
  EXPECT_FALSE(controller_->signingIn());
  EXPECT_EQ(secure_.writes, 0);

  // Set before signing in, because the sign-in also brings this state down; the favorite checked
  // below has no other source.
  account_.state["favorites"] = {{{"stationId", "a"}, {"addedAt", 1}}};
  signIn();
  EXPECT_EQ(secure_.entries.at(tokenKey()), "t0ken");
  EXPECT_FALSE(storedAnywhere("t0ken"));
  EXPECT_EQ((*controller_->account())["nickname"], "Ana");
  EXPECT_EQ(controller_->revision(), 3);
  EXPECT_TRUE(controller_->favorite("a"));
  EXPECT_FALSE(controller_->signingIn() || controller_->syncing() || controller_->syncPending());
  // The refused attempt posted a login as well, so back() picks the later one. Comparing the whole
  // body also catches an extra field.
  const ordered_json login = cloud_.requestsTo("POST", "/api/v1/auth/login").back().json();
  EXPECT_EQ(login, (ordered_json{{"account", "ana@example.org"},
                                 {"password", "password1"},
                                 {"clientOs", "linux"},
                                 {"clientVersion", "1.6.25+87"}}));
}

TEST_F(AccountTest, ADisabledAccountOrAnOutdatedClientEndsTheSession) {
  const std::pair<const char*, const char*> cases[] = {
      {"account_disabled", "Login expired. Please sign in again."},
      {"upgrade_required", "This version is too old. Please update."},
  };
  // Both answers share status 403 and the text "refused", so only the code can select the message.
  for (const auto& [code, text] : cases) {
    account_.loginAnswer = CloudAnswer::error(403, "refused", code);
    EXPECT_EQ(failureOf(controller_->login("ana@example.org", "password1")), text);
    EXPECT_EQ(controller_->message(), text);
    EXPECT_FALSE(controller_->account());
    EXPECT_FALSE(controller_->signingIn());
  }
}

TEST_F(AccountTest, ARestartWithoutNetworkShowsTheAccountFromItsCaches) {
  run(controller_->initialize());
  signIn();
  // Made while the cloud still answers. After the restart the state and profile requests both get
  // 503, so station b can only come from local storage.
  run(controller_->mutate([](ordered_json& state) {
    state["favorites"].push_back({{"stationId", "b"}, {"addedAt", 2}});
  }));
  account_.stateAnswer = CloudAnswer::error(503, "down", "");
  cloud_.answerApi("GET", "me", CloudAnswer::error(503, "down", ""));
  restart();
  // Stops the test when there is no account, because the next line dereferences it.
  ASSERT_TRUE(controller_->account());
  EXPECT_EQ((*controller_->account())["nickname"], "Ana");
  EXPECT_TRUE(controller_->favorite("b"));
  EXPECT_TRUE(controller_->syncPending());
  EXPECT_TRUE(controller_->offline());
  EXPECT_TRUE(controller_->ready());
}

TEST_F(AccountTest, ARestartAfterTheSessionEndedElsewhereStartsSignedOut) {
  run(controller_->initialize());
  signIn();
  // The keyring still holds t0ken, which the cloud no longer accepts. The restart has to clear the
  // token, the saved profile and the state in memory, not just hide the account.
  account_.token = "another";
  restart();
  EXPECT_FALSE(controller_->account());
  EXPECT_EQ(controller_->message(), "Login expired. Please sign in again.");
  EXPECT_FALSE(secure_.entries.count(tokenKey()));
  EXPECT_FALSE(store_.values.count(controller_->profileStorageKey()));
  EXPECT_EQ(controller_->state(), emptyState());
}

TEST_F(AccountTest, AnUnreadableKeyringLeavesTheProgramSignedOutWithANotice) {
  // A keyring that cannot be read is reported through credentialNotice() and not through
  // message(). A sign-in that works afterwards removes the notice.
  secure_.readFailure = std::make_exception_ptr(SecureStorePlatformError("locked"));
  run(controller_->initialize());
  EXPECT_FALSE(controller_->account());
  ASSERT_TRUE(controller_->credentialNotice());
  EXPECT_FALSE(controller_->message());
  secure_.readFailure = nullptr;
  signIn();
  EXPECT_FALSE(controller_->credentialNotice());
}

TEST_F(AccountTest, SigningOut) {
  // One way the cloud can answer a sign-out. Without an answer the test cloud gives its normal
  // reply; an empty message or failure means that none is expected.
  struct Case {
    const char* what;
    std::optional<CloudAnswer> answer;
    bool signedOut;
    std::string message;
    std::string failure;
  };
  // A 401 means the session is already gone and counts as success. A 503 still signs out locally
  // but leaves a message. A 400 is a real refusal, so the account and the token stay.
  const Case cases[] = {
      {"revoked", std::nullopt, true, "", ""},
      {"already ended", CloudAnswer::error(401, "Login required", "unauthorized"), true, "", ""},
      {"offline", CloudAnswer::error(503, "down", ""), true,
       "Signed out on this device. The cloud session could not be revoked while offline.", ""},
      {"refused", CloudAnswer::error(400, "Bad request", "invalid_request"), false, "",
       "Bad request"},
  };
  run(controller_->initialize());
  for (const auto& c : cases) {
    signIn();
    account_.logoutAnswer = c.answer;
    EXPECT_EQ(failureOf(controller_->logout()), c.failure) << c.what;
    EXPECT_EQ(!controller_->account(), c.signedOut) << c.what;
    EXPECT_EQ(controller_->message().value_or(""), c.message) << c.what;
    EXPECT_EQ(!secure_.entries.count(tokenKey()), c.signedOut) << c.what;
    EXPECT_FALSE(controller_->syncing()) << c.what;
    // A refused sign-out leaves the session open; ending it here lets a following case start
    // signed out, whatever the order of the table.
    if (!c.signedOut) {
      account_.logoutAnswer.reset();
      run(controller_->logout());
    }
  }
}

TEST_F(AccountTest, ChangesMadeBeforeSigningOutAreSentAfterSigningInAgain) {
  run(controller_->initialize());
  signIn();
  // With the state request failing, the change cannot reach the cloud and has to wait on the
  // device.
  account_.stateAnswer = CloudAnswer::error(503, "down", "");
  run(controller_->mutate([](ordered_json& state) {
    state["favorites"].push_back({{"stationId", "c"}, {"addedAt", 3}});
  }));
  account_.logoutAnswer = CloudAnswer::error(401, "Login required", "unauthorized");
  run(controller_->logout());
  EXPECT_FALSE(controller_->favorite("c"));

  account_.stateAnswer.reset();
  signIn();
  EXPECT_TRUE(controller_->favorite("c"));
  EXPECT_FALSE(controller_->syncPending());
  // A sign-in without changes shows revision 3, as in the first test, so 4 means the kept change
  // was written once.
  EXPECT_EQ(account_.revision, 4);
  EXPECT_EQ(account_.state["favorites"][0]["stationId"], "c");
}

TEST_F(AccountTest, ProfileChangesAndDeletion) {
  run(controller_->initialize());
  EXPECT_EQ(failureOf(controller_->deleteAccount("password1")), "Please sign in first");
  signIn();
  // Sends the request back as the profile with an id added, so the nickname checked below is the
  // one the controller sent.
  cloud_.routeApi("PATCH", "me", [](const testing::CloudRequest& r) {
    ordered_json profile = r.json();
    profile["id"] = 7;
    return CloudAnswer::json(200, profile);
  });
  run(controller_->updateProfile("ana@example.org", std::nullopt, std::nullopt, "Ana B"));
  EXPECT_EQ((*controller_->account())["nickname"], "Ana B");
  EXPECT_FALSE(cloud_.requestsTo("PATCH", "/api/v1/me").back().json().contains("currentPassword"));

  // Fails because of the platform and must leave the session intact, which the deletion below
  // relies on.
  EXPECT_EQ(failureOf(controller_->deleteAppleAccount()),
            "Unsupported operation: Sign in with Apple requires iOS");
  EXPECT_TRUE(controller_->account());

  cloud_.answerApi("DELETE", "me", CloudAnswer::json(200, ordered_json::object()));
  run(controller_->deleteAccount("password1"));
  EXPECT_FALSE(controller_->account());
  EXPECT_FALSE(secure_.entries.count(tokenKey()));
  EXPECT_EQ(cloud_.requestsTo("DELETE", "/api/v1/me").back().json(),
            (ordered_json{{"currentPassword", "password1"}}));
}

}  // namespace
}  // namespace tavirel
