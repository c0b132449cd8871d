/*
 * Answers the account endpoints of the demo cloud from one SQLite connection. Accounts::answer
 * picks the endpoint by path, checks the method, resolves the Bearer token where one is needed,
 * and only then reads the body, so a 405 or 401 comes before a complaint about the body. Handlers
 * check their fields first and then open a Transaction around checks and writes that belong
 * together; a thrown ApiFailure rolls it back. Tokens and passwords are looked up or compared by
 * hash, and each successful registration or sign-in adds a session row.
 */
#include "tools/devcloud/accounts.h"

#include <glib.h>
#include <sqlite3.h>

#include <ctime>
#include <initializer_list>
#include <limits>
#include <vector>

#include "app/platform/base/json_decode.h"
#include "app/platform/system/secure_random.h"
#include "tools/devcloud/catalogue.h"
#include "tools/devcloud/database.h"

namespace tavirel::devcloud {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxAccountBytes = 254;
constexpr std::size_t kMaxLocalPartBytes = 64;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr long kMaxNicknameCharacters = 64;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxTokenBytes = 512;
// How long a request waits for another demo cloud on the same file to finish writing.
constexpr int kBusyTimeoutMs = 5000;

// Runs at every open, so IF NOT EXISTS must stay: tables that already exist are left as they are,
// and a changed column here would not reach them. The account column keeps the address as typed,
// while account_key holds its folded form and carries the uniqueness. AUTOINCREMENT keeps the id
// of a deleted account from being given out again. The index on sessions serves deletion by
// account, since the primary key is the token hash.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  account_key TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  salt TEXT NOT NULL,
  password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions (account_id);
CREATE TABLE IF NOT EXISTS states (
  account_id INTEGER PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  document TEXT NOT NULL
);
)sql";

ApiFailure invalid(const std::string& message) {
  return ApiFailure(400, AccountErrors::kInvalidRequest, message);
}

ApiFailure loginRequired() {
  return ApiFailure(401, AccountErrors::kUnauthorized, "Login required");
}

ApiFailure wrongPassword() {
  return ApiFailure(403, AccountErrors::kWrongPassword, "Current password is incorrect");
}

ApiFailure accountExists() {
  return ApiFailure(409, AccountErrors::kAccountExists, "This email is already registered");
}

// Writes two lower-case digits per byte, high half first: 0xa7 gives index 10, then 7, so "a7".
std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xf];
  }
  return hex;
}

std::string randomHex(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  secureRandomBytes(bytes.data(), size);
  return hexOf(bytes.data(), size);
}

std::string sha256(const std::string& text) {
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(),
                                             static_cast<gssize>(text.size()));
  std::string hex(sum);
  g_free(sum);
  return hex;
}

// The salt goes in as its stored hex text, not as raw bytes. After a change to this form or order,
// the hashes already stored would no longer match their passwords.
std::string passwordHash(const std::string& salt, const std::string& password) {
  return sha256(salt + password);
}

// Compares in time that depends on the length only.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// The hash of the token in "Bearer <token>"; "" when the header holds none.
std::string bearerTokenHash(const std::string& header) {
  static constexpr std::size_t kScheme = 7;  // "Bearer "
  if (header.size() <= kScheme || g_ascii_strncasecmp(header.c_str(), "Bearer ", kScheme) != 0) {
    return "";
  }
  const auto first = header.find_first_not_of(' ', kScheme);
  if (first == std::string::npos) return "";
  // For "Bearer   abc  " the token starts at 9 and its last character is at 11, so the length is
  // 11 + 1 - 9 = 3.
  const std::string token = header.substr(first, header.find_last_not_of(' ') + 1 - first);
  if (token.size() > kMaxTokenBytes) return "";
  return sha256(token);
}

// Removes ASCII white space at both ends.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

ordered_json objectBody(const ApiRequest& request) {
  auto body = decodeJson(request.body);
  if (!body || !body->is_object()) throw invalid("The body must be a JSON object");
  return std::move(*body);
}

// A text field; none when absent or null.
std::optional<std::string> textField(const ordered_json& body, const char* key) {
  auto value = body.find(key);
  if (value == body.end() || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw invalid(std::string("\"") + key + "\" must be text");
  return value->get<std::string>();
}

// One "@" between a local part and a dotted domain, no spaces, controls or special signs.
bool validEmail(const std::string& text) {
  if (text.size() > kMaxAccountBytes) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("\"(),:;<>[\\]").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  const auto at = text.find('@');
  // The index of "@" equals the length of the local part, so 64 passes and 65 is refused.
  if (at == std::string::npos || at == 0 || at > kMaxLocalPartBytes ||
      text.find('@', at + 1) != std::string::npos) {
    return false;
  }
  const std::string domain = text.substr(at + 1);
  // "example.com" passes; "localhost" has no dot, and ".com", "a." and "a..b" have an empty label.
  return !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
         domain.find('.') != std::string::npos && domain.find("..") == std::string::npos;
}

std::string checkedAccount(const std::optional<std::string>& account) {
  if (!account || !validEmail(*account)) throw invalid("A valid email address is required");
  return *account;
}

std::string checkedNewPassword(const std::optional<std::string>& password) {
  // The minimum counts characters and the maximum counts bytes: eight two-byte letters make 16
  // bytes and just reach the minimum.
  if (!password || g_utf8_strlen(password->data(), static_cast<gssize>(password->size())) <
                       static_cast<glong>(kMinPasswordCharacters)) {
    throw invalid("The password must have at least " + std::to_string(kMinPasswordCharacters) +
                  " characters");
  }
  if (password->size() > kMaxPasswordBytes) {
    throw invalid("The password must have at most " + std::to_string(kMaxPasswordBytes) + " bytes");
  }
  return *password;
}

// The trimmed nickname when the body has one ("" when it is blank).
std::optional<std::string> checkedNickname(const ordered_json& body) {
  auto nickname = textField(body, "nickname");
  if (!nickname) return std::nullopt;
  std::string text = trimmed(*nickname);
  // Counted after trimming, so blanks at the ends do not use up the limit. Tabs and line breaks
  // inside the name survive trimming and are refused by the loop below.
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) > kMaxNicknameCharacters) {
    throw invalid("The nickname must have at most " + std::to_string(kMaxNicknameCharacters) +
                  " characters");
  }
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) throw invalid("The nickname must not hold control characters");
  }
  return text;
}

// Sign-in and registration tell the client's version; one of them is refused as too old.
void refuseOldClient(const ordered_json& body) {
  // The value is not used; the call refuses a clientOs that is not text.
  textField(body, "clientOs");
  if (textField(body, "clientVersion") == kRefusedClientVersion) {
    throw ApiFailure(426, AccountErrors::kUpgradeRequired, "This version is too old");
  }
}

ordered_json emptyStateDocument() {
  ordered_json document = ordered_json::object();
  document["favorites"] = ordered_json::array();
  document["recent"] = ordered_json::array();
  document["alarms"] = ordered_json::array();
  document["settings"] = ordered_json::object();
  return document;
}

ordered_json stateAnswer(std::int64_t revision, ordered_json state) {
  ordered_json answer = ordered_json::object();
  answer["revision"] = revision;
  answer["state"] = std::move(state);
  return answer;
}

// A write transaction that is rolled back unless committed. It takes the write lock at once,
// so a check and the write that depends on it see the same data across processes.
class Transaction {
 public:
  // If BEGIN throws, the object never exists and its destructor does not roll back a transaction
  // that was not opened.
  explicit Transaction(sqlite3* db) : db_(db) { execSql(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Called through sqlite3_exec with its result ignored, because a destructor that runs during
    // an exception must not throw.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    execSql(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Collects the names while it searches; the list is complete exactly when none matched. DELETE on
// "me/state" yields "use GET, PUT".
void onlyMethods(const ApiRequest& request, std::initializer_list<const char*> methods) {
  std::string allowed;
  for (const char* method : methods) {
    if (request.method == method) return;
    if (!allowed.empty()) allowed += ", ";
    allowed += method;
  }
  throw ApiFailure(405, "method_not_allowed",
                   request.method + " is not allowed on " + request.path + "; use " + allowed);
}

}  // namespace

// One accounts row copied into memory, so it stays usable after its statement is gone but does not
// follow later changes to the row. Both queries that build it must select the five columns in this
// order.
struct Accounts::Account {
  // From a row of id, account, nickname, salt, password_hash.
  explicit Account(const Statement& row)
      : id(row.integer(0)),
        account(row.text(1)),
        nickname(row.text(2)),
        salt(row.text(3)),
        passwordHash(row.text(4)) {}

  std::int64_t id = 0;
  std::string account;
  std::string nickname;
  std::string salt;
  std::string passwordHash;

  bool passwordIs(const std::string& password) const {
    // The namespace is spelled out because the member passwordHash hides the function of the same
    // name.
    return sameText(devcloud::passwordHash(salt, password), passwordHash);
  }
  ordered_json profile() const {
    ordered_json profile = ordered_json::object();
    profile["id"] = id;
    profile["account"] = account;
    profile["nickname"] = nickname;
    profile["hasPassword"] = true;
    return profile;
  }
};

Accounts::Accounts(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it holds the message and must
    // still be closed. The text is copied first because closing frees it.
    std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("Account database cannot be opened: " + text);
  }
  try {
    // Comes first, so that the statements below already wait for a lock held by another process.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    execSql(db_, "PRAGMA journal_mode = WAL");
    // SQLite applies this per connection and ignores it inside a transaction, so it comes before
    // the schema transaction.
    execSql(db_, "PRAGMA foreign_keys = ON");
    Transaction schema(db_);
    execSql(db_, kSchema);
    schema.commit();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handle is closed here. The
    // schema transaction has already rolled back by then, as it is a local of the try block.
    sqlite3_close(db_);
    throw;
  }
}

Accounts::~Accounts() {
  sqlite3_close(db_);
}

std::optional<ordered_json> Accounts::answer(const ApiRequest& request) {
  const std::string& path = request.path;
  if (path == "auth/register") {
    onlyMethods(request, {"POST"});
    return registerAccount(objectBody(request));
  }
  if (path == "auth/login") {
    onlyMethods(request, {"POST"});
    return login(objectBody(request));
  }
  if (path == "auth/logout") {
    onlyMethods(request, {"POST"});
    return logout(bearerTokenHash(request.authorization));
  }
  if (path == "me") {
    onlyMethods(request, {"GET", "PATCH", "DELETE"});
    const std::string tokenHash = bearerTokenHash(request.authorization);
    const Account account = signedIn(tokenHash);
    if (request.method == "GET") return account.profile();
    if (request.method == "PATCH") return updateProfile(account, tokenHash, objectBody(request));
    return deleteAccount(account, objectBody(request));
  }
  if (path == "me/state") {
    onlyMethods(request, {"GET", "PUT"});
    const Account account = signedIn(bearerTokenHash(request.authorization));
    if (request.method == "GET") return state(account);
    return putState(account, objectBody(request));
  }
  return std::nullopt;
}

ordered_json Accounts::registerAccount(const ordered_json& body) {
  refuseOldClient(body);
  const std::string account = checkedAccount(textField(body, "account"));
  const std::string password = checkedNewPassword(textField(body, "password"));
  std::string nickname = checkedNickname(body).value_or("");
  if (nickname.empty()) nickname = account.substr(0, account.find('@'));
  const std::string salt = randomHex(kSaltBytes);

  Transaction transaction(db_);
  const std::string key = foldText(account);
  // The write lock is already held, so no other process can take the key between this check and
  // the insert. The check turns a duplicate into a 409 instead of a constraint error from SQLite.
  if (findByKey(key)) throw accountExists();
  Statement insert(db_,
                   "INSERT INTO accounts (account, account_key, nickname, salt, password_hash) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, account);
  insert.bind(2, key);
  insert.bind(3, nickname);
  insert.bind(4, salt);
  insert.bind(5, passwordHash(salt, password));
  insert.step();
  // The row id is read before newSession inserts its own row, which would change it. Account and
  // session commit together, so a failure leaves neither.
  const std::string token = newSession(sqlite3_last_insert_rowid(db_));
  transaction.commit();
  return {{"token", token}};
}

ordered_json Accounts::login(const ordered_json& body) {
  refuseOldClient(body);
  const auto account = textField(body, "account");
  const auto password = textField(body, "password");
  if (!account || !password) throw invalid("An email address and a password are required");
  const auto found =
      account->size() <= kMaxAccountBytes ? findByKey(foldText(*account)) : std::nullopt;
  bool matches = false;
  if (found) {
    matches = found->passwordIs(*password);
  } else {
    // An unknown address costs the same hash as a wrong password.
    passwordHash(std::string(2 * kSaltBytes, '0'), *password);
  }
  // Unknown address and wrong password share one answer, so the reply does not tell which it was.
  if (!matches) {
    throw ApiFailure(401, AccountErrors::kInvalidCredentials, "Incorrect email or password");
  }
  return {{"token", newSession(found->id)}};
}

ordered_json Accounts::logout(const std::string& tokenHash) {
  // Throws 401 for a token without a session, so signing out twice with the same token fails the
  // second time.
  signedIn(tokenHash);
  Statement remove(db_, "DELETE FROM sessions WHERE token_hash = ?1");
  remove.bind(1, tokenHash);
  remove.step();
  return ordered_json::object();
}

// Applies whichever fields are present and writes the whole row back. The fields are checked
// before the transaction opens; a new nickname alone needs no password, while a different address
// or a new password needs the current one.
ordered_json Accounts::updateProfile(const Account& account, const std::string& tokenHash,
                                     const ordered_json& body) {
  const auto newAccount = textField(body, "account");
  if (newAccount) checkedAccount(newAccount);
  const auto nickname = checkedNickname(body);
  if (nickname && nickname->empty()) throw invalid("The nickname must not be empty");
  auto newPassword = textField(body, "newPassword");
  // An empty newPassword counts as not sent, so the length check is skipped and the other sessions
  // are kept.
  if (newPassword && newPassword->empty()) newPassword.reset();
  if (newPassword) checkedNewPassword(newPassword);

  const bool accountChanges = newAccount && *newAccount != account.account;
  if (accountChanges || newPassword) {
    const auto current = textField(body, "currentPassword");
    if (!current || !account.passwordIs(*current)) throw wrongPassword();
  }

  Account updated = account;
  if (accountChanges) updated.account = *newAccount;
  if (nickname) updated.nickname = *nickname;
  if (newPassword) {
    updated.salt = randomHex(kSaltBytes);
    updated.passwordHash = passwordHash(updated.salt, *newPassword);
  }
  const std::string key = foldText(updated.account);
  Transaction transaction(db_);
  // The account may hold the key itself, for instance when the address is unchanged, so only
  // another id is a conflict.
  if (auto holder = findByKey(key); holder && holder->id != account.id) throw accountExists();
  Statement update(db_,
                   "UPDATE accounts SET account = ?2, account_key = ?3, nickname = ?4, salt = ?5, "
                   "password_hash = ?6 WHERE id = ?1");
  update.bind(1, account.id);
  update.bind(2, updated.account);
  update.bind(3, key);
  update.bind(4, updated.nickname);
  update.bind(5, updated.salt);
  update.bind(6, updated.passwordHash);
  update.step();
  if (newPassword) {
    // Other devices sign in again with the new password; this one stays signed in.
    Statement others(db_, "DELETE FROM sessions WHERE account_id = ?1 AND token_hash <> ?2");
    others.bind(1, account.id);
    others.bind(2, tokenHash);
    others.step();
  }
  transaction.commit();
  return updated.profile();
}

ordered_json Accounts::deleteAccount(const Account& account, const ordered_json& body) {
  const auto current = textField(body, "currentPassword");
  if (!current || !account.passwordIs(*current)) throw wrongPassword();
  Transaction transaction(db_);
  // Rows that refer to the account go first, so none points to a missing account at any step. Each
  // statement takes the id as ?1.
  for (const char* sql :
       {"DELETE FROM sessions WHERE account_id = ?1", "DELETE FROM states WHERE account_id = ?1",
        "DELETE FROM accounts WHERE id = ?1"}) {
    Statement remove(db_, sql);
    remove.bind(1, account.id);
    remove.step();
  }
  transaction.commit();
  return ordered_json::object();
}

ordered_json Accounts::state(const Account& account) {
  Statement row(db_, "SELECT revision, document FROM states WHERE account_id = ?1");
  row.bind(1, account.id);
  // No row yet means revision 0, the number putState also assumes, so the first upload sends 0.
  if (!row.step()) return stateAnswer(0, emptyStateDocument());
  return stateAnswer(row.integer(0), ordered_json::parse(row.text(1)));
}

ordered_json Accounts::putState(const Account& account, const ordered_json& body) {
  const auto revision = body.find("revision");
  const auto state = body.find("state");
  // The parser may hold a number above the signed 64-bit range as unsigned; converting it would
  // wrap, so it is refused. A negative revision passes here but never matches a stored one and
  // ends as a conflict.
  const bool valid = revision != body.end() && revision->is_number_integer() &&
                     !(revision->is_number_unsigned() &&
                       revision->get<std::uint64_t>() >
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) &&
                     state != body.end() && state->is_object();
  if (!valid) throw invalid("The body must be {\"revision\": integer, \"state\": object}");
  const std::int64_t base = revision->get<std::int64_t>();

  Transaction transaction(db_);
  Statement current(db_, "SELECT revision FROM states WHERE account_id = ?1");
  current.bind(1, account.id);
  const std::int64_t stored = current.step() ? current.integer(0) : 0;
  // With revision 4 stored, a client that sends 4 gets 5 back; a second client still sending 4
  // then gets 409 and needs the current revision before it can store. At the largest value stored
  // + 1 would overflow, so that is a conflict too.
  if (base != stored || stored == std::numeric_limits<std::int64_t>::max()) {
    throw ApiFailure(409, AccountErrors::kRevisionConflict,
                     "The state has changed on another device");
  }
  Statement store(db_,
                  "INSERT INTO states (account_id, revision, document) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (account_id) DO UPDATE SET revision = excluded.revision, "
                  "document = excluded.document");
  store.bind(1, account.id);
  store.bind(2, stored + 1);
  store.bind(3, state->dump());
  store.step();
  transaction.commit();
  return stateAnswer(stored + 1, *state);
}

// The join finds the account through the stored token hash. An empty hash, which bearerTokenHash
// returns for a missing or unusable header, is refused without a query.
Accounts::Account Accounts::signedIn(const std::string& tokenHash) {
  if (tokenHash.empty()) throw loginRequired();
  Statement row(db_,
                "SELECT a.id, a.account, a.nickname, a.salt, a.password_hash FROM sessions s "
                "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?1");
  row.bind(1, tokenHash);
  if (!row.step()) throw loginRequired();
  return Account(row);
}

std::optional<Accounts::Account> Accounts::findByKey(const std::string& key) {
  Statement row(db_,
                "SELECT id, account, nickname, salt, password_hash FROM accounts "
                "WHERE account_key = ?1");
  row.bind(1, key);
  if (!row.step()) return std::nullopt;
  return Account(row);
}

// Returns the plain token, which is not stored. The hash covers its 64 hex characters, just as
// bearerTokenHash hashes the header text, so the two match.
std::string Accounts::newSession(std::int64_t accountId) {
  const std::string token = randomHex(kTokenBytes);
  Statement insert(db_,
                   "INSERT INTO sessions (token_hash, account_id, created_at) VALUES (?1, ?2, ?3)");
  insert.bind(1, sha256(token));
  insert.bind(2, accountId);
  insert.bind(3, static_cast<std::int64_t>(std::time(nullptr)));
  insert.step();
  return token;
}

}  // namespace tavirel::devcloud
