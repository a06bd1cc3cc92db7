/*
 * Turns SIGINT, SIGTERM and in-process requests into one shutdown flag, and adds small Linux
 * helpers for console, environment, display, browser and web-view use. Signals arrive through a
 * signalfd and Request writes an eventfd. Drain folds both into requested_, which then stays true,
 * and keeps the eventfd readable so that Wait, Requested and WaitForConsoleLine give the same
 * answer. The signal mask covers only the constructing thread and the threads it starts later; a
 * thread started earlier keeps its own mask and can still take the signals' default action of
 * ending the process.
 */
#include "platform/host_os.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::platform {
namespace {

sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TShutdownSignal::TShutdownSignal() {
  sigset_t set = ShutdownSignals();
  // Blocked signals stay pending instead of ending the process, and only a pending signal can be
  // read from the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Both descriptors are non-blocking so Drain can read until empty without stalling, and
  // close-on-exec so spawned programs do not inherit them.
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A write to a socket whose peer has gone must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
}

TShutdownSignal::~TShutdownSignal() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (event_fd_ >= 0) ::close(event_fd_);
}

void TShutdownSignal::Drain() {
  signalfd_siginfo info;
  while (::read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    requested_ = true;
  }
  uint64_t value = 0;
  // Reading an eventfd returns its counter and resets it to zero, so several Request calls before
  // one Drain count as one.
  if (::read(event_fd_, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
    requested_ = true;
  }
  // Keep the eventfd readable once requested, so every later poll sees it at once.
  if (requested_) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(event_fd_, &one, sizeof(one));
  }
}

bool TShutdownSignal::Wait(std::chrono::milliseconds timeout) {
  Drain();
  if (requested_) return true;
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  while (::poll(fds, 2, ms) < 0 && errno == EINTR) {
  }
  Drain();
  return requested_;
}

bool TShutdownSignal::Requested() {
  Drain();
  return requested_;
}

void TShutdownSignal::Request() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(event_fd_, &one, sizeof(one));
}

TConsoleEvent WaitForConsoleLine(TShutdownSignal& shutdown) {
  std::string discard;
  for (;;) {
    if (shutdown.Requested()) return TConsoleEvent::kShutdown;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {shutdown.Fd(), POLLIN, 0}};
    // The one-second timeout makes the loop recheck the flag at least once a second; a poll error
    // other than an interrupt is treated as end of input.
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return TConsoleEvent::kEndOfInput;
    if (shutdown.Requested()) return TConsoleEvent::kShutdown;
    // A hang-up or error on standard input also leads to the read, where 0 or -1 ends the wait as
    // end of input. The bytes of a chunk with no newline are dropped and the loop waits again.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[256];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (n <= 0) return TConsoleEvent::kEndOfInput;
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') return TConsoleEvent::kLine;
    }
  }
}

std::optional<std::string> EnvironmentValueAnyCase(const std::string& name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string item(*entry);
    const size_t eq = item.find('=');
    // Only names of exactly the wanted length can match, and an entry with no '=' gives npos and
    // is skipped. For example, name "Path" matches "PATH=/usr/bin" and returns "/usr/bin"; the
    // first matching entry wins.
    if (eq != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < eq && same; ++i)
      same = std::tolower(static_cast<unsigned char>(item[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return item.substr(eq + 1);
  }
  return std::nullopt;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

bool OpenInBrowser(const std::string& url) {
  if (!HasDisplay()) return false;
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                             nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own, so the browser outlives neither our signals nor our terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  // The calling thread may have SIGINT and SIGTERM blocked by TShutdownSignal, and without an
  // empty mask the child would inherit that.
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  // posix_spawnp searches PATH, and the address reaches xdg-open as one argument with no shell.
  // True means only that xdg-open started.
  int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Not waited for by the caller; a small thread reaps it so no zombie stays behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool RunWebViewLibrary(const std::filesystem::path& library, const std::string& title,
                       const std::string& url, int width, int height, const std::string& app_dir,
                       const std::string& icon) {
  std::error_code error;
  if (!std::filesystem::exists(library, error)) return false;
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  using TEntry = int32_t (*)(const char*, const char*, int32_t, int32_t, const char*, const char*);
  auto entry = reinterpret_cast<TEntry>(::dlsym(handle, "zendra_run_webview2"));
  bool shown = false;
  if (entry) {
    // Only a return value of exactly 1 counts as shown; a missing file, library or symbol, or any
    // other result, gives false.
    shown = entry(title.c_str(), url.c_str(), width, height, app_dir.c_str(), icon.c_str()) == 1;
  }
  ::dlclose(handle);
  return shown;
}

}  // namespace zendra::platform
