/*
 * Wraps one SQLite connection, its prepared statements and an immediate transaction, turning each
 * failing result code into a SqliteError that carries the primary code and SQLite's message. A
 * Statement is reused by Reset, then Bind, then Step, and its column reads see the row the last
 * Step produced. A Transaction rolls back in its destructor unless Commit succeeded.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

namespace history {

bool SqliteError::Damaged() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }
bool SqliteError::Full() const { return code_ == SQLITE_FULL; }

Database::Database(const std::string& path, bool readOnly) {
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLITE_OPEN_NOFOLLOW makes the open fail when the path is a symbolic link.
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure, so its message is read before closing
    // it; sqlite3_errstr covers the case of no handle.
    const std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(rc & 0xff, text);
  }
  // With extended codes on, a result holds the primary code in its low byte plus a subtype above
  // it; every throw masks with 0xff, so Damaged and Full compare primary codes.
  sqlite3_extended_result_codes(db_, 1);
  // Another recorder holds the file for its one transaction: wait for it.
  sqlite3_busy_timeout(db_, 10000);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::Fail(int code) const { throw SqliteError(code & 0xff, sqlite3_errmsg(db_)); }

void Database::Execute(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

std::int64_t Database::IntegerPragma(std::string_view name) {
  Statement pragma(*this, "PRAGMA " + std::string(name));
  // No row yields 0.
  return pragma.Step() ? pragma.Integer(0) : 0;
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &statement_, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Reset() {
  sqlite3_reset(statement_);
  // Cleared bindings read as NULL, so a parameter left unbound on this run is stored as NULL, not
  // as the previous run's value.
  sqlite3_clear_bindings(statement_);
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::optional<std::int64_t> value) {
  if (value) return Bind(index, *value);
  sqlite3_bind_null(statement_, index);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string text = sqlite3_errmsg(db_.handle());
  sqlite3_reset(statement_);
  throw SqliteError(rc & 0xff, text);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t Statement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }
std::optional<std::int64_t> Statement::OptionalInteger(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Integer(column);
}
double Statement::Real(int column) const { return sqlite3_column_double(statement_, column); }
std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The length comes from sqlite3_column_bytes, read after the text call, so embedded NUL bytes
  // are kept; a NULL column gives an empty string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

Transaction::Transaction(Database& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // A failed COMMIT throws before open_ is cleared, so the destructor still rolls back; the
  // rollback's own result is not checked.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Execute("COMMIT");
  open_ = false;
}

}  // namespace history
