#include "app/platform/stores/sqlite_preference_store.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>

namespace tavirel {

namespace {
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS preferences ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " value TEXT NOT NULL) WITHOUT ROWID";

// Leaves the statement ready for the next use whatever happened in this one.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// Runs SQLite's quick check. False when it could not run; otherwise `problem` holds its first
// complaint, or nothing for a sound file.
bool integrityProblem(sqlite3* db, std::string& problem) {
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK) {
    return false;
  }
  const int step = sqlite3_step(check);
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    std::string verdict = text ? text : "";
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');  // one diagnostic line
    if (verdict != "ok") problem = "damaged file: " + verdict;
  }
  sqlite3_finalize(check);
  return step == SQLITE_ROW;
}

bool bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}
}  // namespace

SqlitePreferenceStore::SqlitePreferenceStore(std::filesystem::path file,
                                             std::chrono::milliseconds busyTimeout)
    : file_(std::move(file)) {
  open(busyTimeout);
}

SqlitePreferenceStore::SqlitePreferenceStore(const Paths& paths) {
  try {
    file_ = paths.dataDirectory() / kFileName;
  } catch (const std::exception& e) {
    // Without a data directory the program still runs; every save reports its failure.
    g_printerr("Preferences are unavailable: %s\n", e.what());
    return;
  }
  open(std::chrono::seconds(5));
}

SqlitePreferenceStore::~SqlitePreferenceStore() {
  closeAll();
}

void SqlitePreferenceStore::open(std::chrono::milliseconds busyTimeout) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
  // Opening reads nothing yet: a file that is not a database shows up in the statements
  // below, and one with damaged pages in the integrity check, before anything is written.
  std::string damage;
  bool ok =
      opened == SQLITE_OK &&
      sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count())) == SQLITE_OK &&
      // With the write-ahead log a commit stays atomic without waiting for the disk; only
      // a power cut can take back the last commits. Waiting for the disk on every save
      // (tens of milliseconds while other programs write) stalled the start and the UI.
      sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
      integrityProblem(db_, damage) && damage.empty() &&
      sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  auto prepare = [&](const char* sql, sqlite3_stmt** out) {
    ok = ok &&
         sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
  };
  prepare("SELECT value FROM preferences WHERE key = ?1", &get_);
  prepare(
      "INSERT INTO preferences (key, value) VALUES (?1, ?2)"
      " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      &set_);
  prepare("DELETE FROM preferences WHERE key = ?1", &remove_);
  prepare("SELECT 1 FROM preferences WHERE key = ?1", &contains_);
  if (ok) return;
  if (damage.empty()) damage = db_ ? sqlite3_errmsg(db_) : "out of memory";
  g_printerr("Preference store %s cannot be used: %s\n", file_.c_str(), damage.c_str());
  closeAll();
}

void SqlitePreferenceStore::closeAll() {
  for (sqlite3_stmt** statement : {&get_, &set_, &remove_, &contains_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqlitePreferenceStore::report(const char* what) const {
  // A damaged file fails every call the same way; saying so once is enough.
  std::string line = std::string(what) + " failed: " + sqlite3_errmsg(db_);
  if (line == lastReport_) return;
  g_printerr("Preference store %s: %s\n", file_.c_str(), line.c_str());
  lastReport_ = std::move(line);
}

bool SqlitePreferenceStore::execute(sqlite3_stmt* statement, const char* what) {
  Use use(statement);
  if (sqlite3_step(statement) == SQLITE_DONE) return true;
  report(what);
  return false;
}

std::optional<std::string> SqlitePreferenceStore::get(const std::string& key) const {
  if (!db_) return std::nullopt;
  Use use(get_);
  if (!bindText(get_, 1, key)) {
    report("read");
    return std::nullopt;
  }
  switch (sqlite3_step(get_)) {
    case SQLITE_ROW: {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(get_, 0));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(get_, 0));
      return text ? std::string(text, size) : std::string();
    }
    case SQLITE_DONE:
      return std::nullopt;
    default:
      report("read");
      return std::nullopt;
  }
}

bool SqlitePreferenceStore::contains(const std::string& key) const {
  if (!db_) return false;
  Use use(contains_);
  if (!bindText(contains_, 1, key)) return false;
  const int step = sqlite3_step(contains_);
  if (step != SQLITE_ROW && step != SQLITE_DONE) report("lookup");
  return step == SQLITE_ROW;
}

bool SqlitePreferenceStore::set(const std::string& key, const std::string& value) {
  if (!db_) return false;
  if (!bindText(set_, 1, key) || !bindText(set_, 2, value)) {
    Use use(set_);
    report("write");
    return false;
  }
  return execute(set_, "write");
}

bool SqlitePreferenceStore::remove(const std::string& key) {
  if (!db_) return false;
  if (!bindText(remove_, 1, key)) {
    Use use(remove_);
    report("remove");
    return false;
  }
  return execute(remove_, "remove");
}

}  // namespace tavirel
