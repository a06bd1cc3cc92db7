/*
 * Wraps the SQLite C API in three pieces: a connection that owns a cache of prepared statements, a
 * statement that borrows one cached entry for its whole lifetime, and a transaction guard.
 * TSqlStatement's constructor calls Acquire, which hands out an idle entry with the same SQL text
 * or prepares a new one, and marks it busy. Its destructor calls Release, which resets the entry
 * for the next borrower. Column names are captured once at preparation, so reads go by name.
 * Failures become TDatabaseError carrying the SQLite code. Statements and transactions hold
 * references to the connection and must be destroyed before it.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <cstring>

namespace zendra::store {
namespace {

// The connection's message describes its most recent failed call, so it is preferred. Without a
// handle only the generic text for the code is available, and a null text falls back to a fixed
// message.
[[noreturn]] void Fail(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw TDatabaseError(code, text ? text : "database error");
}

}  // namespace

TSqlConnection::TSqlConnection(const std::filesystem::path& file) {
  // NOMUTEX opens the connection in multi-thread mode, so SQLite does no locking of its own on it;
  // CREATE makes the file if it is missing.
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_close because sqlite3_errmsg's text belongs to the
    // handle. sqlite3_open_v2 can hand back a handle even when it fails, and that handle still has
    // to be closed.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw TDatabaseError(rc, message);
  }
  // From here on, failures carry extended result codes, so the code kept in TDatabaseError can be
  // finer than the primary code.
  sqlite3_extended_result_codes(db_, 1);
}

TSqlConnection::~TSqlConnection() {
  // Every prepared statement is finalized first; sqlite3_close refuses to close a connection that
  // still has unfinalized statements.
  for (auto& entry : cache_) sqlite3_finalize(entry->stmt);
  cache_.clear();
  sqlite3_close(db_);
}

void TSqlConnection::Exec(const std::string& sql) {
  char* error = nullptr;
  // Runs each statement in the text in order and stops at the first error. The error text is
  // allocated by SQLite, so it is copied before sqlite3_free releases it.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw TDatabaseError(rc, message);
  }
}

// Both the result and the error text are discarded; the transaction guard's destructor uses this
// for ROLLBACK, where it must not throw.
void TSqlConnection::ExecQuietly(const std::string& sql) noexcept {
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

int64_t TSqlConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is off only between BEGIN and COMMIT or ROLLBACK.
bool TSqlConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Only idle entries match. If two live statements use the same SQL, for example an outer and an
// inner loop, the second gets its own prepared copy, so the cache holds as many copies of a text
// as were ever in use at once.
TSqlConnection::TCached* TSqlConnection::Acquire(std::string_view sql) {
  for (auto& entry : cache_) {
    if (!entry->busy && entry->sql == sql) {
      entry->busy = true;
      return entry.get();
    }
  }
  auto entry = std::make_unique<TCached>();
  entry->sql = std::string(sql);
  // The SQL is stored in the entry before preparing, so the pointer and length refer to the
  // entry's own copy.
  int rc = sqlite3_prepare_v3(db_, entry->sql.c_str(), static_cast<int>(entry->sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &entry->stmt, nullptr);
  // On failure the new entry is dropped and never reaches the cache.
  if (rc != SQLITE_OK) Fail(db_, rc);
  int count = sqlite3_column_count(entry->stmt);
  for (int i = 0; i < count; ++i) entry->columns.emplace_back(sqlite3_column_name(entry->stmt, i));
  entry->busy = true;
  cache_.push_back(std::move(entry));
  return cache_.back().get();
}

void TSqlConnection::Release(TCached* entry) noexcept {
  // Reset lets the statement run again from the start; clearing the bindings stops the next
  // borrower from inheriting old values, since any parameter it leaves unbound reads as NULL.
  sqlite3_reset(entry->stmt);
  sqlite3_clear_bindings(entry->stmt);
  entry->busy = false;
}

TSqlStatement::TSqlStatement(TSqlConnection& conn, std::string_view sql)
    : conn_(conn), entry_(conn.Acquire(sql)) {}

TSqlStatement::~TSqlStatement() { conn_.Release(entry_); }

int TSqlStatement::ParamIndex(const char* name) const {
  // Names must include their prefix character, as in ":loan_id"; SQLite returns 0 for an unknown
  // name.
  int index = sqlite3_bind_parameter_index(entry_->stmt, name);
  if (index == 0) throw TDatabaseError(SQLITE_RANGE, std::string("no such parameter: ") + name);
  return index;
}

TSqlStatement& TSqlStatement::Bind(const char* name, double value) {
  int rc = sqlite3_bind_double(entry_->stmt, ParamIndex(name), value);
  if (rc != SQLITE_OK) Fail(conn_.db_, rc);
  return *this;
}

TSqlStatement& TSqlStatement::Bind(const char* name, int64_t value) {
  int rc = sqlite3_bind_int64(entry_->stmt, ParamIndex(name), value);
  if (rc != SQLITE_OK) Fail(conn_.db_, rc);
  return *this;
}

TSqlStatement& TSqlStatement::Bind(const char* name, std::string_view value) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL; every text
  // column is NOT NULL and an absent value is stored as empty text.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before Step runs.
  int rc = sqlite3_bind_text64(entry_->stmt, ParamIndex(name), data, value.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) Fail(conn_.db_, rc);
  return *this;
}

bool TSqlStatement::Step() {
  // Once the statement has finished, or has failed, further calls return false instead of stepping
  // again, which would start the statement over.
  if (done_) return false;
  int rc = sqlite3_step(entry_->stmt);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  Fail(conn_.db_, rc);
}

void TSqlStatement::Run() {
  // Drains every row, so statements that return rows still run to completion.
  while (Step()) {
  }
}

int TSqlStatement::Index(const char* column) const {
  const auto& columns = entry_->columns;
  // Exact, case-sensitive match against the names captured at preparation; with duplicate names
  // the first one wins.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == column) return static_cast<int>(i);
  return -1;
}

int TSqlStatement::RequireIndex(const char* column) const {
  int index = Index(column);
  if (index < 0) throw TDatabaseError(SQLITE_RANGE, std::string("no such column: ") + column);
  return index;
}

double TSqlStatement::Double(const char* column) const {
  // Reads from the current row, so it is only meaningful after Step has returned true.
  return sqlite3_column_double(entry_->stmt, RequireIndex(column));
}

int64_t TSqlStatement::Int64(const char* column) const {
  return sqlite3_column_int64(entry_->stmt, RequireIndex(column));
}

std::string TSqlStatement::Text(const char* column) const {
  int index = RequireIndex(column);
  const unsigned char* text = sqlite3_column_text(entry_->stmt, index);
  // A NULL column gives a null pointer and becomes empty text. The byte count is read after the
  // text call so that it matches the text's form.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(entry_->stmt, index)));
}

TTransaction::TTransaction(TSqlConnection& conn) : conn_(conn) {
  // IMMEDIATE takes the write lock now, so a busy book fails here, before any row is written.
  conn_.Exec("BEGIN IMMEDIATE");
}

TTransaction::~TTransaction() {
  // If Commit's Exec throws, open_ is still true, so the failed transaction is rolled back here.
  if (open_) conn_.ExecQuietly("ROLLBACK");
}

void TTransaction::Commit() {
  conn_.Exec("COMMIT");
  open_ = false;
}

}  // namespace zendra::store
