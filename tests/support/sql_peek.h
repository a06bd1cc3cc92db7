#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace zendra::support {

// The first column of every row of `sql`, as text, read through a second connection, so it
// shows what is committed on disk and not what one connection believes.
std::vector<std::string> ColumnOf(const std::filesystem::path& db_file, const std::string& sql);

// A second connection held open, as another process (a backup, a viewer) would hold the file.
class TOpenConnection {
 public:
  explicit TOpenConnection(const std::filesystem::path& db_file);
  ~TOpenConnection();
  TOpenConnection(const TOpenConnection&) = delete;
  TOpenConnection& operator=(const TOpenConnection&) = delete;
  std::vector<std::string> ColumnOf(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace zendra::support
