// The account part of the controller: sign-in and registration, the session token (kept in the
// desktop's secure store only), restoring a saved session at start-up, the cached profile,
// sign-out, ending a session the cloud no longer accepts, deletion and profile changes. The
// personal state of the account is the sync part's; this part attaches and drops its engine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloud/api.h"
#include "app/controller/catalogue.h"
#include "app/controller/controller_notices.h"
#include "app/controller/personal_sync.h"
#include "app/platform/async/task.h"
#include "app/platform/stores/preference_store.h"
#include "app/platform/stores/secure_store.h"

namespace tavirel {

class AccountSession {
 public:
  struct Hooks {
    // Asks the catalogue which stations are disabled and removes them everywhere.
    std::function<async::Task<void>()> refreshVisibility;
    // Drops the favourites' uncommitted listening time (another account, or none).
    std::function<void()> resetListening;
  };

  AccountSession(RadioApi& api, SecureStore& secureStore, PreferenceStore& preferences,
                 Catalogue& catalogue, PersonalSync& sync, ControllerNotices& notices, Hooks hooks);
  ~AccountSession();
  AccountSession(const AccountSession&) = delete;
  AccountSession& operator=(const AccountSession&) = delete;

  std::string tokenKey() const;
  std::string profileKey() const;
  // The account cache key of the account with profile id `id`.
  std::string accountCacheKey(const nlohmann::ordered_json& id) const;

  // The account step of start-up: the saved session with its cached profile and personal
  // state, then the profile and the state from the cloud. A session the cloud ended is not a
  // failure here; CredentialStorageException when the secure store cannot be read, and
  // network failures, are (the account restored from the caches stays).
  async::Task<void> restore();

  // Signs in, or registers and signs in; `nickname` is sent only when registering.
  async::Task<void> login(std::string account, std::string password, std::string nickname,
                          bool registering);
  async::Task<void> logout();
  async::Task<void> deleteAccount(std::string currentPassword);
  // Accounts without a password would need Apple's re-authentication, which this platform
  // does not offer: always an UnsupportedError, and nothing is sent.
  async::Task<void> deleteAppleAccount();
  async::Task<void> updateProfile(std::string account, std::optional<std::string> currentPassword,
                                  std::optional<std::string> newPassword, std::string nickname);

  const std::optional<nlohmann::ordered_json>& account() const { return account_; }
  bool signingIn() const { return signingIn_; }
  const std::optional<std::string>& credentialNotice() const { return credentialNotice_; }
  void setCredentialNotice(std::string text) { credentialNotice_ = std::move(text); }
  // The favourites are sorted by listening time on this device (kept in the account cache).
  bool favoriteSortDuration() const { return favoriteSortDuration_; }
  void setFavoriteSortDuration(bool on) { favoriteSortDuration_ = on; }

 private:
  async::Task<nlohmann::ordered_json> accountCall(std::string method, std::string path,
                                                  std::optional<nlohmann::ordered_json> body);
  async::Task<std::optional<std::string>> readSavedToken();
  async::Task<void> finishSignIn(nlohmann::ordered_json answer);
  void loadAccount(nlohmann::ordered_json profile);
  async::Task<void> saveAccountCache(nlohmann::ordered_json snapshot);
  void cacheProfile(const nlohmann::ordered_json& profile);
  void localReset();
  async::Task<void> expire();
  async::Task<void> requireUpgrade();
  async::Task<void> endLocally(std::string message, const char* removalFailure);
  async::Task<void> removeCredentials();
  void refuseWhenBusy(bool signingOut) const;
  async::Task<void> whileBusy(async::Task<void> work);
  async::Task<void> deleteNow(std::string currentPassword);
  async::Task<void> refuseAppleDeletion();
  async::Task<void> changeProfile(nlohmann::ordered_json body);

  RadioApi& api_;
  SecureStore& secureStore_;
  PreferenceStore& preferences_;
  Catalogue& catalogue_;
  PersonalSync& sync_;
  ControllerNotices& notices_;
  Hooks hooks_;

  std::optional<nlohmann::ordered_json> account_;
  std::string cacheKey_;
  bool favoriteSortDuration_ = false;
  bool signingIn_ = false;
  std::optional<std::string> credentialNotice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
