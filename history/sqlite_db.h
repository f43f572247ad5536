// The few SQLite calls the store makes, each failure thrown as a SqliteError
// that keeps SQLite's own code (the store tells a full disk from a damaged
// file by it). Internal to the store: its users see results, never exceptions.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace history {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }  // the primary result code (SQLITE_FULL, SQLITE_CORRUPT, ...)
  // The file is no database, or a damaged one.
  bool Damaged() const;
  // The disk, or the file's page limit, is full.
  bool Full() const;

 private:
  int code_;
};

class Database {
 public:
  // readOnly: SQLITE_OPEN_READONLY, never creates; otherwise read-write, created when missing.
  Database(const std::string& path, bool readOnly);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Execute(std::string_view sql);
  std::int64_t IntegerPragma(std::string_view name);  // "PRAGMA name", its one integer
  sqlite3* handle() const { return db_; }
  [[noreturn]] void Fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, reset before every run.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Reset();
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::optional<std::int64_t> value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view value);
  bool Step();  // true: a row is there
  void Run() { Step(); }

  bool IsNull(int column) const;
  std::int64_t Integer(int column) const;
  std::optional<std::int64_t> OptionalInteger(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace history
