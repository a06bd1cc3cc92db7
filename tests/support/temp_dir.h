#pragma once

#include <filesystem>
#include <string>

namespace zendra::support {

// A fresh folder under the system's temp folder, removed with everything in it afterwards.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& text);

// Reads through a second connection, so what it sees is what is committed on disk.
long long CountRows(const std::filesystem::path& db_file, const std::string& table);
// Runs SQL through a second connection (to set up a fault, for example a trigger).
void ExecOn(const std::filesystem::path& db_file, const std::string& sql);
// Makes every UPDATE (or INSERT) of `table` fail, as a disk or constraint fault would.
void FailUpdatesOf(const std::filesystem::path& db_file, const std::string& table);
void FailInsertsInto(const std::filesystem::path& db_file, const std::string& table);

}  // namespace zendra::support
