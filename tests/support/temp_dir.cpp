/*
 * Creates and removes the test's temp folder, and reads and writes whole files. It also works on a
 * SQLite file through a short-lived connection of its own that waits up to 5 s on locks. The fault
 * helpers install triggers that abort each UPDATE or INSERT on a table, and these triggers stay in
 * the file until dropped.
 */
#include "support/temp_dir.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zendra::support {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zendra-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder with access for its owner only.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  // Truncates an existing file. A missing parent folder makes the open fail, and the function
  // throws.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out << text;
}

namespace {

struct TSecondConnection {
  explicit TSecondConnection(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
    sqlite3_busy_timeout(db, 5000);
  }
  ~TSecondConnection() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

long long CountRows(const std::filesystem::path& db_file, const std::string& table) {
  TSecondConnection conn(db_file);
  sqlite3_stmt* stmt = nullptr;
  std::string sql = "SELECT COUNT(*) FROM " + table;
  if (sqlite3_prepare_v2(conn.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(conn.db));
  // Stays -1 when the query yields no row.
  long long count = -1;
  if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return count;
}

void ExecOn(const std::filesystem::path& db_file, const std::string& sql) {
  TSecondConnection conn(db_file);
  char* error = nullptr;
  if (sqlite3_exec(conn.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // sqlite3_exec allocates the message, so it is copied before being freed.
    std::string message = error ? error : "exec failed";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void FailUpdatesOf(const std::filesystem::path& db_file, const std::string& table) {
  // The trigger name comes from the table name, so a second call for the same table fails because
  // the trigger already exists, and ExecOn throws.
  ExecOn(db_file, "CREATE TRIGGER fail_update_" + table + " BEFORE UPDATE ON " + table +
                      " BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
}

void FailInsertsInto(const std::filesystem::path& db_file, const std::string& table) {
  ExecOn(db_file, "CREATE TRIGGER fail_insert_" + table + " BEFORE INSERT ON " + table +
                      " BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
}

}  // namespace zendra::support
