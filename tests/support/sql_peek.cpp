/*
 * Opens its own SQLite connection to the file and returns the first column of each row of a query
 * as text.
 */
#include "support/sql_peek.h"

#include <sqlite3.h>

#include <stdexcept>

namespace zendra::support {

TOpenConnection::TOpenConnection(const std::filesystem::path& db_file) {
  if (sqlite3_open(db_file.c_str(), &db_) != SQLITE_OK) {
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + db_file.string());
  }
  // Waits up to 5 s for another connection's lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
}

TOpenConnection::~TOpenConnection() { sqlite3_close(db_); }

std::vector<std::string> TOpenConnection::ColumnOf(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  std::vector<std::string> values;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    // A NULL value comes back as the text "NULL", which cannot be told apart from a stored "NULL"
    // string.
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(stmt);
  // An error part-way through throws after the statement is finalized, discarding the rows read so
  // far.
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  return values;
}

std::vector<std::string> ColumnOf(const std::filesystem::path& db_file, const std::string& sql) {
  TOpenConnection conn(db_file);
  return conn.ColumnOf(sql);
}

}  // namespace zendra::support
