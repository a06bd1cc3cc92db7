#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zendra::bench {

// A fresh folder under the system's temp folder, removed with everything in it afterwards.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& stem = "zendra-bench");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The range of ports the program (and the bare server) try in turn.
inline constexpr uint16_t kFirstPort = 19025;
inline constexpr int kPortAttempts = 16;

// Ports of the range that something listens on now; another developer's program, usually.
std::vector<uint16_t> BusyPorts();

// A server program run headless from a folder of its own, with its standard output and error
// sent to files there. It is started with a host name of its own allowed, so requests that
// carry that name are refused (403) by any other instance that may hold a port of the range.
class TServerProcess {
 public:
  // Copies `program` into `folder` (which must exist) and starts the copy there.
  // `env` adds NAME=value entries to the inherited environment.
  TServerProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                 const std::vector<std::string>& env = {});
  ~TServerProcess();  // SIGKILL when still running
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // When the process was started (just before the spawn), on the steady clock.
  std::chrono::steady_clock::time_point Started() const { return started_; }
  // Waits for "listening at http://127.0.0.1:<port>/" on standard output; the port, or
  // nothing when the process ended or `limit` passed first.
  std::optional<uint16_t> WaitForBanner(std::chrono::milliseconds limit);
  // When the banner line was first seen (polled every millisecond), once WaitForBanner saw it.
  std::chrono::steady_clock::time_point BannerSeen() const { return banner_seen_; }
  const std::string& HostName() const { return host_name_; }
  int Pid() const { return pid_; }
  // Peak and current resident memory in KiB (VmHWM, VmRSS of /proc/<pid>/status); 0 when gone.
  int64_t PeakRssKiB() const;
  int64_t RssKiB() const;
  // Any "<field>: <n> kB" line of /proc/<pid>/status (RssAnon, RssFile ...); 0 when gone.
  int64_t StatusKiB(const char* field) const;
  // User plus system CPU time of every thread so far, in seconds.
  double CpuSeconds() const;
  // SIGTERM, then waits; the exit status, or nothing after `limit` (the process is then killed).
  std::optional<int> Stop(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::string Stderr() const;

 private:
  std::filesystem::path folder_;
  std::string host_name_;
  int pid_ = -1;
  std::chrono::steady_clock::time_point started_, banner_seen_;
};

// Copies a file, replacing the target.
void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// CPU time of the calling thread, and of the whole calling process, so far, in seconds.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

// The 1-, 5- and 15-minute load averages, as the machine reports them.
std::string LoadAverage();

}  // namespace zendra::bench
