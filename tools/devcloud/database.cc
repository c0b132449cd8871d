/*
 * Wraps SQLite calls so that failures to prepare, bind or step surface as std::runtime_error with
 * SQLite's message. A Statement is prepared on construction, filled through bind, advanced by step
 * and read by column while step returns true; reset readies it for new values.
 */
#include "tools/devcloud/database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tavirel::devcloud {

void failWith(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void execSql(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, because the text is freed before the throw.
    std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(std::string("Database statement failed: ") + text);
  }
}

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  // A failed prepare leaves stmt_ null, so nothing leaks although a throwing constructor skips the
  // destructor.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    failWith(db, "Database query cannot be prepared");
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before step runs.
  check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
}

void Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
}

int Statement::parameterIndex(const char* name) const {
  // Gives 0 for an unknown name, which the named bind skips.
  return sqlite3_bind_parameter_index(stmt_, name);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  failWith(db_, "Database query failed");
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bound values; once cleared, a parameter not bound again is NULL.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  // A NULL column reads as an empty string.
  const auto* value = sqlite3_column_text(stmt_, column);
  return value ? std::string(reinterpret_cast<const char*>(value),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
               : std::string();
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

void Statement::check(int rc) {
  if (rc != SQLITE_OK) failWith(db_, "Database value cannot be bound");
}

}  // namespace tavirel::devcloud
