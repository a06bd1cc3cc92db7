#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zendra::support {

// A program started for a test, with standard output and error captured through pipes and
// standard input from /dev/null. Killed (SIGKILL) and reaped when destroyed if still running.
class TChildProcess {
 public:
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env,
                const std::filesystem::path& working_dir);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line of standard output, or nothing when none comes within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  void Signal(int signal_number);
  // The exit code (128 + signal when killed), or nothing when it is still running at `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Everything written to standard error so far (after Wait, everything).
  std::string Stderr();
  int Pid() const { return pid_; }

 private:
  void Pump(int fd, std::string& into, int timeout_ms);
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> exit_code_;
};

}  // namespace zendra::support
