#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace zendra::support {

// The built program, copied into a folder of its own and run headless there, as a user runs
// it; its book is <folder>/data/loan_book.sqlite3. The program picks the first free port of
// its range, so other programs may listen beside it: it is started with a host name of its
// own allowed (ZENDRA_ALLOWED_HOSTS), and clients that send that name as their Host header
// are refused (403) by any other instance instead of writing into its book.
class TRunningProgram {
 public:
  // Copies `program` into `folder` (created when missing). Does not start it.
  TRunningProgram(const std::filesystem::path& program, std::filesystem::path folder);
  ~TRunningProgram();  // kills a program still running
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  // Starts the program and waits for its banner. Throws when it does not come in `limit`.
  void Start(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Starts the program and returns at once, while it may still be creating its book.
  void Launch();
  // SIGKILL, as a power cut would end it (for the process; the OS keeps what was written).
  void Kill();
  // SIGTERM; the exit code, or nothing when it is still running at `limit`.
  std::optional<int> Stop(std::chrono::milliseconds limit = std::chrono::seconds(60));

  bool Running() const { return child_ != nullptr; }
  int Port() const { return port_; }
  const std::string& HostName() const { return host_name_; }
  std::filesystem::path BookFile() const { return folder_ / "data" / "loan_book.sqlite3"; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Sanitizer and runtime error reports found on standard error of every run so far
  // (AddressSanitizer, UndefinedBehaviorSanitizer "runtime error:", LeakSanitizer); empty
  // when there are none.
  std::string SanitizerReports();
  // Everything the program wrote on standard error in every run so far.
  std::string Stderr();

 private:
  void Collect();  // keeps the standard error of the run that just ended

  std::filesystem::path folder_, executable_;
  std::string host_name_;
  std::unique_ptr<TChildProcess> child_;
  int port_ = -1;
  std::string past_stderr_;
};

}  // namespace zendra::support
