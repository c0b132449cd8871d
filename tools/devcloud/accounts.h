// Accounts of the demo cloud: registration, sign-in and sign-out, the profile ("me") and the
// personal state document ("me/state"), stored in SQLite.
//
// The catalogue database is rebuilt at every start, so accounts live in a file of their own
// beside it and outlast restarts; several demo clouds on one data folder share it. Passwords
// are kept as salted SHA-256 hashes; session tokens are 256 random bits in hex, handed out
// once and kept only as their SHA-256 hash. Every "me" request needs "Authorization: Bearer
// <token>".
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "tools/devcloud/api_routes.h"

struct sqlite3;

namespace tavirel::devcloud {

// The error codes and texts of the account endpoints, as the program expects them.
struct AccountErrors {
  static constexpr const char* kInvalidRequest = "invalid_request";
  static constexpr const char* kAccountExists = "account_exists";
  static constexpr const char* kInvalidCredentials = "invalid_credentials";
  static constexpr const char* kUnauthorized = "unauthorized";
  static constexpr const char* kWrongPassword = "wrong_password";
  static constexpr const char* kUpgradeRequired = "upgrade_required";
  static constexpr const char* kRevisionConflict = "revision_conflict";
};

constexpr std::size_t kMinPasswordCharacters = 8;
// Sign-in from this client version is refused as too old (426), so clients can test it.
constexpr const char* kRefusedClientVersion = "0.0.0";

class Accounts {
 public:
  // Opens the database file, creating it and its tables when missing. Fails with
  // std::runtime_error.
  explicit Accounts(const std::filesystem::path& file);
  ~Accounts();
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // The answer to an account endpoint ("auth/register", "auth/login", "auth/logout", "me",
  // "me/state"); none when the path is not one of them. A refused request throws ApiFailure.
  std::optional<nlohmann::ordered_json> answer(const ApiRequest& request);

 private:
  struct Account;
  nlohmann::ordered_json registerAccount(const nlohmann::ordered_json& body);
  nlohmann::ordered_json login(const nlohmann::ordered_json& body);
  nlohmann::ordered_json logout(const std::string& tokenHash);
  nlohmann::ordered_json updateProfile(const Account& account, const std::string& tokenHash,
                                       const nlohmann::ordered_json& body);
  nlohmann::ordered_json deleteAccount(const Account& account, const nlohmann::ordered_json& body);
  nlohmann::ordered_json state(const Account& account);
  nlohmann::ordered_json putState(const Account& account, const nlohmann::ordered_json& body);

  // The account of a Bearer token, or ApiFailure 401.
  Account signedIn(const std::string& tokenHash);
  std::optional<Account> findByKey(const std::string& key);
  std::string newSession(std::int64_t accountId);

  sqlite3* db_ = nullptr;
};

}  // namespace tavirel::devcloud
