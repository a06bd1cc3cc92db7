// The benchmarks' only calls into the OS for processes, files and the process table.
#include "bench/bench_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

// The calling process's environment, walked by TServerProcess to build the child's own list, since
// posix_spawn takes an explicit envp.
extern char** environ;

namespace zendra::bench {
namespace {

using namespace std::chrono;

// Reads the whole file as bytes through its stream buffer; a file that cannot be opened gives an
// empty string rather than an error, so a polled file that is not there yet reads as empty.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Probes a loopback port with a non-blocking connect. An immediate success counts as listening,
// and a connect still in progress gets 200 ms to become writable. A refused or timed-out connect,
// or a socket that cannot be created, counts as free.
bool Listening(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    // Writability alone also follows a failed connect, so the pending socket error must be zero as
    // well.
    open = ::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
  }
  ::close(fd);
  return open;
}

// Returns the number after the first line starting with `field:`. For example, "VmRSS:    5120 kB"
// gives 5120, since stoll skips the spaces and stops at " kB". A missing field or an unreadable
// file gives 0.
int64_t ReadStatusKiB(int pid, const char* field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return 0;
}

}  // namespace

// Draws random eight-hex-digit suffixes until create_directory reports it made a new folder, so an
// existing folder of that name is never taken over; other filesystem errors throw from
// create_directory.
TTempFolder::TTempFolder(const std::string& stem) {
  std::random_device seed;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("{}-{:08x}", stem, static_cast<uint32_t>(seed()));
    if (std::filesystem::create_directory(path_)) return;
  }
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TTempFolder::~TTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Probes the ports in ascending order, one at a time, each probe waiting up to 200 ms, so the
// result is ascending.
std::vector<uint16_t> BusyPorts() {
  std::vector<uint16_t> busy;
  for (int i = 0; i < kPortAttempts; ++i)
    if (Listening(static_cast<uint16_t>(kFirstPort + i)))
      busy.push_back(static_cast<uint16_t>(kFirstPort + i));
  return busy;
}

void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Keeps the text up to the third space, the first three fields; for example, "0.52 0.41 0.30 1/123
// 456" gives "0.52 0.41 0.30". Text without a third space comes back whole.
std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return third == std::string::npos ? text : text.substr(0, third);
}

TServerProcess::TServerProcess(const std::filesystem::path& program,
                               const std::filesystem::path& folder,
                               const std::vector<std::string>& extra_env)
    : folder_(folder) {
  // The child runs from this copy inside `folder`, not from `program` itself.
  const std::filesystem::path copy = folder / program.filename();
  CopyFile(program, copy);
  std::random_device random;
  // Process id plus a random suffix makes the allowed host name differ between instances and
  // between concurrent runs.
  host_name_ = fmt::format("zendra-bench-{}-{:08x}", ::getpid(), static_cast<uint32_t>(random()));

  std::vector<std::string> env;
  // Every inherited ZENDRA_ variable is dropped, so only the two settings added below and
  // `extra_env`, placed last, reach the child.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("ZENDRA_")) env.emplace_back(entry);
  }
  env.push_back("ZENDRA_HEADLESS=1");
  env.push_back("ZENDRA_ALLOWED_HOSTS=" + host_name_);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv_text{copy.string()};
  std::vector<char*> argv, envp;
  // argv and envp point into argv_text and env, which must outlive the posix_spawn call below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null; standard output and error are truncated into the folder,
  // where WaitForBanner and Stderr read them back.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder / "stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Taken before the spawn, so the measured start-up includes the spawn itself.
  started_ = steady_clock::now();
  const int rc = ::posix_spawn(&pid_, copy.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno. pid_ goes back to -1 so the
  // destructor kills nothing.
  if (rc != 0) {
    pid_ = -1;
    throw std::system_error(rc, std::generic_category(), "cannot start " + copy.string());
  }
}

TServerProcess::~TServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<uint16_t> TServerProcess::WaitForBanner(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  const std::string marker = "listening at http://127.0.0.1:";
  while (steady_clock::now() < deadline && pid_ > 0) {
    const std::string out = ReadFile(folder_ / "stdout.txt");
    if (const size_t at = out.find(marker); at != std::string::npos) {
      const size_t end = out.find('/', at + marker.size());
      if (end != std::string::npos) {
        banner_seen_ = steady_clock::now();
        return static_cast<uint16_t>(std::stoi(out.substr(at + marker.size())));
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return std::nullopt;
}

int64_t TServerProcess::PeakRssKiB() const { return StatusKiB("VmHWM"); }
int64_t TServerProcess::RssKiB() const { return StatusKiB("VmRSS"); }
int64_t TServerProcess::StatusKiB(const char* field) const {
  return pid_ > 0 ? ReadStatusKiB(pid_, field) : 0;
}

double TServerProcess::CpuSeconds() const {
  if (pid_ <= 0) return 0;
  // Fields 14 and 15 of /proc/<pid>/stat, counted after the command name's closing bracket.
  const std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid_));
  // The +2 skips the ')' and the space after it, so the first field read is field 3.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // i numbers the fields from 3, and only fields 14 and 15 are added. For example, 150 and 50
  // ticks at a tick rate of 100 per second give 2.0 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {
double CpuClockSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  // Whole seconds plus nanoseconds scaled to seconds.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

double ThreadCpuSeconds() { return CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Polls every 2 ms after SIGTERM. A normal exit returns its code, and a death by signal returns
// 128 plus the signal number, so SIGTERM gives 143. Past the deadline the child is SIGKILLed and
// reaped, and nothing is returned. Every path leaves pid_ at -1, so later calls and the destructor
// do nothing.
std::optional<int> TServerProcess::Stop(milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto deadline = steady_clock::now() + limit;
  int status = 0;
  while (steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return std::nullopt;
}

std::string TServerProcess::Stderr() const { return ReadFile(folder_ / "stderr.txt"); }

}  // namespace zendra::bench
