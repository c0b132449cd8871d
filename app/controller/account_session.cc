/*
 * Signs an account in and out against the cloud and keeps four things in step: the token on the
 * API client, the stored credentials, the account profile and the sync engine. Sign-in and restore
 * both set the token first, then fetch the profile, and loadAccount attaches an engine built from
 * that account's cache. Requests sent through accountCall turn a rejected session into a local
 * sign-out and an exception of its own. The `syncing` and signingIn_ flags keep account operations
 * from overlapping. The shared alive_ flag tells a resumed coroutine whether the session was
 * destroyed while it waited.
 */
#include "app/controller/account_session.h"

#include <glib.h>

#include "app/cloud/client_identity.h"
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

// Bodies are built outside the coroutines: GCC 12 miscompiles initializer lists in coroutine
// bodies.
ordered_json signInBody(const std::string& account, const std::string& password,
                        const std::string& nickname, bool registering) {
  ordered_json body = ordered_json::object();
  body["account"] = account;
  body["password"] = password;
  body["clientOs"] = client_identity::kOs;
  body["clientVersion"] = client_identity::kVersion;
  if (registering) body["nickname"] = nickname;
  return body;
}

ordered_json profileBody(const std::string& account, const std::string& nickname,
                         const std::optional<std::string>& currentPassword,
                         const std::optional<std::string>& newPassword) {
  ordered_json body = ordered_json::object();
  body["account"] = account;
  body["nickname"] = nickname;
  // An absent password is left out of the body instead of being sent as null, so a change of
  // nickname alone carries neither key.
  if (currentPassword) body["currentPassword"] = *currentPassword;
  if (newPassword) body["newPassword"] = *newPassword;
  return body;
}

ordered_json deletionBody(const std::string& currentPassword) {
  ordered_json body = ordered_json::object();
  body["currentPassword"] = currentPassword;
  return body;
}

// Either sign is enough: status 401 with whatever code, or the code account_disabled with whatever
// status. A caller that treats upgrade_required differently has to test for it first, as
// accountCall does.
bool sessionEnded(const ApiException& e) {
  return e.status() == 401 || e.code() == "account_disabled";
}

// A profile's "id" in its text form, as the account cache key carries it.
std::string idText(const ordered_json& id) {
  // The string "42" and the number 42 both become 42 and so lead to the same cache key; dump()
  // alone would keep the quotes of the string.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// Returns the id as JSON, or null when the profile has none. Callers compare it in that form, so
// the number 42 and the string "42" count as different accounts there, although idText gives both
// the same text.
ordered_json profileId(const ordered_json& profile) {
  const auto id = profile.find("id");
  return id == profile.end() ? ordered_json() : *id;
}

}  // namespace

// Everything but the hooks is held by reference, so those objects have to outlive the session.
AccountSession::AccountSession(RadioApi& api, SecureStore& secureStore,
                               PreferenceStore& preferences, Catalogue& catalogue,
                               PersonalSync& sync, ControllerNotices& notices, Hooks hooks)
    : api_(api),
      secureStore_(secureStore),
      preferences_(preferences),
      catalogue_(catalogue),
      sync_(sync),
      notices_(notices),
      hooks_(std::move(hooks)) {}

// Suspended coroutines own a copy of this pointer, not of the session. Writing false through it
// makes them stop at their next check instead of using members that are gone.
AccountSession::~AccountSession() {
  *alive_ = false;
}

// The server's origin is part of the key, so a token saved for one server is not picked up for
// another.
std::string AccountSession::tokenKey() const {
  return "radio-token-" + api_.origin().text();
}
std::string AccountSession::profileKey() const {
  return "radio-profile-" + api_.origin().text();
}
std::string AccountSession::accountCacheKey(const ordered_json& id) const {
  return "radio-" + api_.origin().text() + "-" + idText(id);
}

// Throws while a sync, an account operation or a sign-in is under way. signingOut only picks the
// wording; the condition is the same for both.
void AccountSession::refuseWhenBusy(bool signingOut) const {
  if (!sync_.syncing() && !signingIn_) return;
  if (signingOut) {
    throw StateError(
        appText("正在同步或登录，请稍后退出", "Syncing or signing in. Sign out later."));
  }
  throw StateError(appText("正在同步或登录，请稍候", "Syncing or signing in. Please wait."));
}

// Sends a request for the signed-in account and acts on the answers that end its session. The
// handler only records what happened, because C++ does not allow co_await inside a catch block;
// the local sign-out follows after it. Other API failures, and those that arrive once the session
// object is gone, are rethrown unchanged.
async::Task<ordered_json> AccountSession::accountCall(std::string method, std::string path,
                                                      std::optional<ordered_json> body) {
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  bool ended = false;
  bool outdated = false;
  try {
    co_return co_await api_.call(std::move(method), std::move(path), std::move(body));
  } catch (const ApiException& e) {
    outdated = e.code() == "upgrade_required";
    // An outdated client is told to upgrade even when the status is 401: with upgrade_required and
    // 401, outdated is true and ended stays false.
    ended = !outdated && sessionEnded(e);
    failure = std::current_exception();
  }
  if (*alive && outdated) {
    co_await requireUpgrade();
    throw UpgradeRequiredException();
  }
  if (*alive && ended) {
    co_await expire();
    throw SessionExpiredException();
  }
  std::rethrow_exception(failure);
}

// Maps both store errors to one exception, so the caller can tell a store that cannot be read from
// a token that is simply not there.
async::Task<std::optional<std::string>> AccountSession::readSavedToken() {
  try {
    co_return co_await secureStore_.read(tokenKey());
  } catch (const SecureStorePlatformError&) {
    throw CredentialStorageException();
  } catch (const SecureStoreTimeoutError&) {
    throw CredentialStorageException();
  }
}

async::Task<void> AccountSession::restore() {
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<std::string> token = co_await readSavedToken();
  if (!*alive) co_return;
  // Set even when nothing was saved, which clears a token the client may have held before.
  api_.setToken(token);
  if (!token) co_return;
  if (const auto text = preferences_.get(profileKey())) {
    // A profile cache that does not read is as good as none: the cloud's profile follows.
    if (auto cached = decodeJson(*text); cached && cached->is_object()) {
      // Attaches an engine before the network is tried, so a failed request below still leaves the
      // account and its cached state in place.
      loadAccount(std::move(*cached));
    }
  }
  try {
    ordered_json fetched = co_await accountCall("GET", "me", std::nullopt);
    if (!*alive) co_return;
    if (!fetched.is_object()) throw FormatError("Invalid account profile");
    // With the same id only the profile is replaced. Calling loadAccount again would build a
    // second engine from the cache and put it in place of the one attached above.
    if (account_ && profileId(*account_) == profileId(fetched)) {
      account_ = std::move(fetched);
    } else {
      loadAccount(std::move(fetched));
    }
    co_await sync_.refreshState();
  } catch (const SessionExpiredException&) {
    // The session has been ended here already, and the message says so.
  }
}

// The sign-in request goes to the API directly and not through accountCall: a 401 answer to it is
// passed to the caller as it is and does not end a session that is already held.
async::Task<void> AccountSession::login(std::string account, std::string password,
                                        std::string nickname, bool registering) {
  refuseWhenBusy(false);
  const std::shared_ptr<bool> alive = alive_;
  signingIn_ = true;
  std::exception_ptr failure;
  bool outdated = false;
  bool disabled = false;
  try {
    ordered_json answer = co_await api_.call("POST", registering ? "auth/register" : "auth/login",
                                             signInBody(account, password, nickname, registering));
    if (!*alive) co_return;
    co_await finishSignIn(std::move(answer));
  } catch (const ApiException& e) {
    outdated = e.code() == "upgrade_required";
    disabled = e.code() == "account_disabled";
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // Cleared before the failures are handled, so a sign-in that went wrong does not block the next
  // attempt.
  signingIn_ = false;
  if (outdated) {
    co_await requireUpgrade();
    throw UpgradeRequiredException();
  }
  if (disabled) {
    co_await expire();
    throw SessionExpiredException();
  }
  if (failure) std::rethrow_exception(failure);
}

// Completes a sign-in in a fixed order: store the token, use it, fetch the profile, attach the
// engine, refresh the state. The notices are cleared only after all of that has worked.
async::Task<void> AccountSession::finishSignIn(ordered_json answer) {
  const std::shared_ptr<bool> alive = alive_;
  const auto token = answer.find("token");
  if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
    throw FormatError("Sign-in answer without a session token");
  }
  const std::string value = token->get<std::string>();
  // Stored before it is used: when the write throws, the client keeps its former token and the
  // failure reaches the caller of login.
  co_await secureStore_.write(tokenKey(), value);
  if (!*alive) co_return;
  api_.setToken(value);
  credentialNotice_.reset();
  ordered_json profile = co_await accountCall("GET", "me", std::nullopt);
  if (!*alive) co_return;
  if (!profile.is_object()) throw FormatError("Invalid account profile");
  loadAccount(std::move(profile));
  try {
    co_await hooks_.refreshVisibility();
  } catch (const std::exception&) {
    // The list of disabled stations is refreshed again later; sign-in does not depend on it.
  }
  if (!*alive) co_return;
  co_await sync_.refreshState();
  if (!*alive) co_return;
  notices_.setReady();
  notices_.clearMessage();
  notices_.setOffline(false);
  notices_.notify();
}

// Makes the profile the current account and starts its sync engine, from the account cache if that
// can be read. The profile itself is not written to the preferences here; saveAccountCache and
// changeProfile do that.
void AccountSession::loadAccount(ordered_json profile) {
  // Has to be compared before account_ is overwritten below. Having had no account counts as a
  // change too.
  if (!account_ || profileId(*account_) != profileId(profile)) hooks_.resetListening();
  account_ = std::move(profile);
  favoriteSortDuration_ = false;
  cacheKey_ = accountCacheKey(profileId(*account_));

  std::optional<ordered_json> cache;
  if (const auto text = preferences_.get(cacheKey_)) cache = decodeJson(*text);
  if (cache && cache->is_object()) {
    // A cache without this key yields null, which does not equal "duration", so the sort stays
    // off.
    favoriteSortDuration_ = cache->value("favoriteSortOverride", ordered_json()) == "duration";
    std::vector<Station> saved;
    if (const auto stations = cache->find("stations");
        stations != cache->end() && stations->is_array()) {
      for (const auto& item : *stations) {
        if (!item.is_object()) continue;
        try {
          saved.push_back(Station::fromJson(item));
        } catch (const std::exception&) {
          // One unreadable record costs only that station; the catalogue has it again.
        }
      }
    }
    catalogue_.adoptSaved(saved);
  }

  // This callback and the next one capture `this`, so the engine may call them only while the
  // session exists.
  auto send = [this](std::string method, std::optional<ordered_json> body) {
    return accountCall(std::move(method), "me/state", std::move(body));
  };
  auto save = [this](ordered_json snapshot) { return saveAccountCache(std::move(snapshot)); };
  std::shared_ptr<SyncEngine> engine;
  try {
    // send and save are passed without a move, because the fallback in the handler needs them
    // again.
    engine = std::make_shared<SyncEngine>(cache && cache->is_object() ? cache : std::nullopt, send,
                                          save);
  } catch (const std::exception& e) {
    // A cache that does not read would otherwise keep this account from signing in on this
    // device ever again; the cloud's document is fetched instead and the next save replaces it.
    g_printerr("Ignoring the unreadable account cache: %s\n", e.what());
    engine = std::make_shared<SyncEngine>(std::nullopt, send, save);
  }
  sync_.attach(std::move(engine));
}

// Runs without suspending, so the reference to the catalogue's stations holds while the record is
// built. The closing co_return is what makes the function a coroutine.
async::Task<void> AccountSession::saveAccountCache(ordered_json snapshot) {
  const auto& stations = catalogue_.stations();
  const ordered_json record =
      accountCacheRecord(snapshot, favoriteSortDuration_,
                         [&stations](const std::string& id) -> std::optional<ordered_json> {
                           const auto it = stations.find(id);
                           if (it == stations.end()) return std::nullopt;
                           return it->second.toJson();
                         });
  if (!preferences_.set(cacheKey_, record.dump())) {
    throw FileSystemError(appText("配置缓存保存失败", "Failed to save settings cache"));
  }
  // The profile is saved along with the state, since restore needs the id in it to find this cache
  // record again.
  if (account_) cacheProfile(*account_);
  co_return;
}

void AccountSession::cacheProfile(const ordered_json& profile) {
  if (!preferences_.set(profileKey(), profile.dump())) {
    throw FileSystemError(appText("账号缓存保存失败", "Failed to save account cache"));
  }
}

// Clears the session in memory only. removeCredentials deals with the stored credentials, and the
// record under the account cache key stays in the preferences, where loadAccount finds it at the
// next sign-in. Listeners are not notified here; that is left until the caller has set its
// message.
void AccountSession::localReset() {
  api_.setToken(std::nullopt);
  account_.reset();
  favoriteSortDuration_ = false;
  cacheKey_.clear();
  hooks_.resetListening();
  sync_.detach();
  notices_.setReady();
}

// The token goes first: if its removal throws, the cached profile stays as well.
async::Task<void> AccountSession::removeCredentials() {
  co_await secureStore_.remove(tokenKey());
  preferences_.remove(profileKey());
}

// Signs out at once and cleans up afterwards. Unlike in logout, a failure to remove the stored
// credentials is only logged and does not hold up the sign-out. removalFailure is used after a
// suspension, so it has to stay valid until then; the callers pass string literals.
async::Task<void> AccountSession::endLocally(std::string message, const char* removalFailure) {
  const std::shared_ptr<bool> alive = alive_;
  localReset();
  notices_.setOffline(false);
  notices_.setMessage(std::move(message));
  notices_.notify();
  try {
    co_await removeCredentials();
  } catch (const std::exception& e) {
    if (*alive) g_debug("%s%s", removalFailure, e.what());
  }
}

async::Task<void> AccountSession::expire() {
  co_await endLocally(SessionExpiredException().text(),
                      "Failed to remove expired login credentials: ");
}

async::Task<void> AccountSession::requireUpgrade() {
  co_await endLocally(UpgradeRequiredException().text(),
                      "Failed to remove outdated login credentials: ");
}

// Asks the cloud to revoke the session, then removes the credentials, then resets the memory. A
// failure in either of the first two steps skips the reset, so the account stays signed in and the
// user can try again; being offline does not count as such a failure.
async::Task<void> AccountSession::logout() {
  refuseWhenBusy(true);
  const std::shared_ptr<bool> alive = alive_;
  sync_.setSyncing(true);
  notices_.notify();
  std::exception_ptr failure;
  bool revoked = true;
  try {
    // Not sent through accountCall, which would turn a 401 into an expiry and an exception. Here a
    // 401 only means that there is nothing left to revoke.
    co_await api_.call("POST", "auth/logout");
  } catch (const std::exception& e) {
    // Revoked, or already ended; a network-type failure leaves the session to expire there.
    const auto* api = dynamic_cast<const ApiException*>(&e);
    // Offline, revoked becomes false and the sign-out goes on with a different message. A 401 goes
    // on with revoked still true. Any other error, such as a status 500 that does not count as a
    // network failure, is kept and stops the sign-out.
    if (isNetworkFailure(e)) {
      revoked = false;
    } else if (!api || api->status() != 401) {
      failure = std::current_exception();
    }
  }
  if (!*alive) co_return;
  if (!failure) {
    try {
      co_await removeCredentials();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!*alive) co_return;
  }
  if (!failure) {
    localReset();
    if (revoked) {
      notices_.clearMessage();
    } else {
      notices_.setMessage(appText("已退出本机；断网时无法撤销云端会话，会话仍按服务端期限过期",
                                  "Signed out on this device. The cloud session could not be "
                                  "revoked while offline."));
    }
  }
  sync_.setSyncing(false);
  notices_.notify();
  if (failure) std::rethrow_exception(failure);
}

// Runs an account operation with `syncing` set (the screens show it busy), clearing it on every
// path.
async::Task<void> AccountSession::whileBusy(async::Task<void> work) {
  const std::shared_ptr<bool> alive = alive_;
  sync_.setSyncing(true);
  notices_.notify();
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  sync_.setSyncing(false);
  notices_.notify();
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> AccountSession::deleteAccount(std::string currentPassword) {
  if (!account_) throw LoginRequiredException();
  refuseWhenBusy(false);
  co_await whileBusy(deleteNow(std::move(currentPassword)));
}

async::Task<void> AccountSession::deleteNow(std::string currentPassword) {
  const std::shared_ptr<bool> alive = alive_;
  co_await accountCall("DELETE", "me", deletionBody(currentPassword));
  if (!*alive) co_return;
  // Stored credentials go first: a failure to remove them leaves the program signed in.
  co_await removeCredentials();
  if (!*alive) co_return;
  localReset();
  notices_.clearMessage();
}

async::Task<void> AccountSession::deleteAppleAccount() {
  if (!account_) throw LoginRequiredException();
  refuseWhenBusy(false);
  co_await whileBusy(refuseAppleDeletion());
}

async::Task<void> AccountSession::refuseAppleDeletion() {
  throw UnsupportedError("Sign in with Apple requires iOS");
  // Control does not get here, but the statement makes the function a coroutine: the exception
  // then travels through the task that whileBusy awaits, instead of being thrown while its
  // argument is evaluated.
  co_return;
}

async::Task<void> AccountSession::updateProfile(std::string account,
                                                std::optional<std::string> currentPassword,
                                                std::optional<std::string> newPassword,
                                                std::string nickname) {
  if (!account_) throw LoginRequiredException();
  refuseWhenBusy(false);
  co_await whileBusy(changeProfile(profileBody(account, nickname, currentPassword, newPassword)));
}

async::Task<void> AccountSession::changeProfile(ordered_json body) {
  const std::shared_ptr<bool> alive = alive_;
  ordered_json answer = co_await accountCall("PATCH", "me", std::move(body));
  if (!*alive) co_return;
  if (!answer.is_object()) throw FormatError("Invalid account profile");
  // Cached before account_ changes: when the write throws, account_ keeps the old profile and the
  // caller sees the failure.
  cacheProfile(answer);
  account_ = std::move(answer);
  notices_.clearMessage();
}

}  // namespace tavirel
