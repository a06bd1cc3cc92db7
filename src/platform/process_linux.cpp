#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace zendra::platform {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kPollMilliseconds = 25;
// A program that writes without pause still gets its time limit checked between batches.
constexpr int kReadsPerDrain = 256;

// The argument vector in the form exec wants; the strings stay owned by the caller.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& item : argv) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawn attributes shared by both kinds of start. The child gets an empty signal mask and
// default dispositions, so a server thread that blocks SIGTERM or ignores SIGPIPE does not
// hand that on to the programs it starts.
class TSpawnSetup {
 public:
  explicit TSpawnSetup(short extra_flags) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attr() { return &attr_; }

  // The child keeps only descriptors 0, 1 and 2: sockets and database files of the server
  // must not leak into a program that may outlive it.
  void CloseTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what the pipe holds right now without waiting for more. False at end of file.
bool DrainAvailable(int fd, std::string& out) {
  char buffer[kReadChunk];
  for (int reads = 0; reads < kReadsPerDrain; ++reads) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class TLinuxProcessRunner final : public TProcessRunner {
 public:
  TProcessResult Run(const std::vector<std::string>& argv,
                     std::chrono::milliseconds limit) override {
    TProcessResult result;
    if (argv.empty()) return result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    TFd read_end(fds[0]), write_end(fds[1]);
    ::fcntl(read_end.Get(), F_SETFL, ::fcntl(read_end.Get(), F_GETFL) | O_NONBLOCK);

    // A process group of its own, so a time-out also ends what the program started: a
    // grandchild still holding the pipe would otherwise keep writing after we gave up.
    TSpawnSetup setup(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(setup.Attr(), 0);
    posix_spawn_file_actions_addopen(setup.Actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.Actions(), write_end.Get(), 1);
    posix_spawn_file_actions_adddup2(setup.Actions(), write_end.Get(), 2);
    setup.CloseTheRest();

    std::vector<char*> args = ArgvPointers(argv);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], setup.Actions(), setup.Attr(), args.data(), environ) != 0)
      return result;
    result.started = true;
    write_end.Reset();  // only the child writes now, so its exit shows as end of file

    const int64_t start = TickMilliseconds();
    bool open = true;
    int status = 0;
    for (;;) {
      if (open) open = DrainAvailable(read_end.Get(), result.output);
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) break;
      if (limit.count() > 0 && TickMilliseconds() - start > limit.count()) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      pollfd wait_for{read_end.Get(), POLLIN, 0};
      ::poll(open ? &wait_for : nullptr, open ? 1 : 0, kPollMilliseconds);
    }
    // What the program wrote just before it ended; a grandchild that still holds the pipe
    // open is not waited for.
    if (open) DrainAvailable(read_end.Get(), result.output);
    result.exit_code = result.timed_out ? -1 : ExitCodeOf(status);
    return result;
  }

  bool StartDetached(const std::vector<std::string>& argv) override {
    if (argv.empty()) return false;
    TSpawnSetup setup(POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(setup.Actions(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(setup.Actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(setup.Actions(), 2, "/dev/null", O_WRONLY, 0);
    setup.CloseTheRest();
    std::vector<char*> args = ArgvPointers(argv);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], setup.Actions(), setup.Attr(), args.data(), environ) != 0)
      return false;
    // Somebody must collect the exit status or the child stays a zombie; the caller does not
    // wait, so a small thread of its own does.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
};

}  // namespace

std::unique_ptr<TProcessRunner> NewProcessRunner() {
  return std::make_unique<TLinuxProcessRunner>();
}

}  // namespace zendra::platform
