// The production preference store: one key/value table in an SQLite database in the
// application data directory. WAL journalling and a busy timeout let two instances of the
// program use the same file at once.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/platform/stores/paths.h"
#include "app/platform/stores/preference_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavirel {

class SqlitePreferenceStore : public PreferenceStore {
 public:
  static constexpr const char* kFileName = "preferences.sqlite3";

  // Opens (or creates) the database file. A file that cannot be opened, or is not a
  // database, leaves the store empty and read-only: one diagnostic line, no exception.
  explicit SqlitePreferenceStore(std::filesystem::path file,
                                 std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));
  // The store in `paths`' data directory; empty and read-only (one diagnostic line) when that
  // directory cannot be made.
  explicit SqlitePreferenceStore(const Paths& paths);
  ~SqlitePreferenceStore() override;
  SqlitePreferenceStore(const SqlitePreferenceStore&) = delete;
  SqlitePreferenceStore& operator=(const SqlitePreferenceStore&) = delete;

  std::optional<std::string> get(const std::string& key) const override;
  bool set(const std::string& key, const std::string& value) override;
  bool remove(const std::string& key) override;
  bool contains(const std::string& key) const override;

  // False when the file could not be opened as a preference database.
  bool usable() const { return db_ != nullptr; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void open(std::chrono::milliseconds busyTimeout);
  void closeAll();
  // Runs a prepared statement that returns no rows; false (with a diagnostic) on failure.
  bool execute(sqlite3_stmt* statement, const char* what);
  void report(const char* what) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* set_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* contains_ = nullptr;
  mutable std::string lastReport_;
};

}  // namespace tavirel
