#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zendra::store {

// Raised for every SQLite failure; the message is SQLite's own text.
class TDatabaseError : public std::runtime_error {
 public:
  TDatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class TSqlStatement;

// One open SQLite connection. Keeps prepared statements for reuse, because the
// loan book runs the same few statements thousands of times a day.
// Not thread-safe.
class TSqlConnection {
 public:
  explicit TSqlConnection(const std::filesystem::path& file);
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  // Runs one or more parameterless statements; throws TDatabaseError on failure.
  void Exec(const std::string& sql);
  // The same, for statements whose failure must not stop the caller (pragmas).
  void ExecQuietly(const std::string& sql) noexcept;
  int64_t LastInsertRowId() const;
  bool InTransaction() const;
  sqlite3* Handle() const { return db_; }

 private:
  friend class TSqlStatement;
  struct TCached {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> columns;
    bool busy = false;
  };
  TCached* Acquire(std::string_view sql);
  void Release(TCached* entry) noexcept;

  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<TCached>> cache_;
};

// A prepared statement borrowed from the connection's cache for one use. Parameters are
// bound by name (":loan_id"); columns are read by name. Every value from outside goes in
// through Bind, never into the SQL text.
class TSqlStatement {
 public:
  TSqlStatement(TSqlConnection& conn, std::string_view sql);
  ~TSqlStatement();
  TSqlStatement(const TSqlStatement&) = delete;
  TSqlStatement& operator=(const TSqlStatement&) = delete;

  TSqlStatement& Bind(const char* name, double value);
  TSqlStatement& Bind(const char* name, int64_t value);
  TSqlStatement& Bind(const char* name, int32_t value) { return Bind(name, int64_t{value}); }
  TSqlStatement& Bind(const char* name, std::string_view value);
  TSqlStatement& Bind(const char* name, const char* value) {
    return Bind(name, std::string_view(value));
  }
  TSqlStatement& Bind(const char* name, const std::string& value) {
    return Bind(name, std::string_view(value));
  }

  // Moves to the next row; false when there is none. Throws TDatabaseError.
  bool Step();
  // Runs a statement that returns no rows (or ignores them).
  void Run();

  bool Has(const char* column) const { return Index(column) >= 0; }
  double Double(const char* column) const;
  int64_t Int64(const char* column) const;
  int32_t Int(const char* column) const { return static_cast<int32_t>(Int64(column)); }
  std::string Text(const char* column) const;

 private:
  int Index(const char* column) const;
  int RequireIndex(const char* column) const;
  int ParamIndex(const char* name) const;

  TSqlConnection& conn_;
  TSqlConnection::TCached* entry_;
  bool done_ = false;
};

// BEGIN IMMEDIATE ... COMMIT. Rolls back in the destructor unless committed, so an
// exception never leaves half a write behind.
class TTransaction {
 public:
  explicit TTransaction(TSqlConnection& conn);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TSqlConnection& conn_;
  bool open_ = true;
};

}  // namespace zendra::store
