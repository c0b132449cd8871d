// Small helpers over SQLite shared by the catalogue and the accounts: one prepared statement
// with bound values, and fixed statements run as they are. Values never become SQL text.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tavirel::devcloud {

// Throws std::runtime_error with `what` and SQLite's last message.
[[noreturn]] void failWith(sqlite3* db, const std::string& what);

// Runs fixed SQL (schema, pragmas, transaction control); throws std::runtime_error.
void execSql(sqlite3* db, const char* sql);

// One prepared statement; values are bound by position ("?1") or by name (":q").
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const std::string& text);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  // Binds a named parameter when the statement uses it.
  template <typename T>
  void bind(const char* name, const T& value) {
    if (int index = parameterIndex(name)) bind(index, value);
  }

  // True while there is a row to read.
  bool step();
  void reset();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  int parameterIndex(const char* name) const;
  void check(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tavirel::devcloud
