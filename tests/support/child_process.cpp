/*
 * Starts a program with posix_spawn, with its standard input on /dev/null and its standard output
 * and error each on a pipe whose read end the parent keeps. ReadLine and Wait both pump the two
 * pipes in short polled slices into out_ and err_, so the child does not stall on a full pipe
 * while the test waits on the other one. Wait records exit_code_ once the child is reaped. Signal
 * and the destructor check that value, so a reaped pid is never signalled again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zendra::support {

TChildProcess::TChildProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env,
                             const std::filesystem::path& working_dir) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the program. The dup2 actions below give it fresh
  // descriptors 1 and 2, which do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask, so signals blocked in the test's thread (SIGTERM among them) still reach the
  // child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers point into argv_text and env_text, which must stay alive until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  // The extra settings are appended after the inherited environment, not merged into it.
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The write ends were closed above, so the parent's reads see end of file once the child exits.
  // The read ends are kept even when spawning failed, so the destructor closes them.
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) throw std::runtime_error(std::string("cannot start program: ") + std::strerror(rc));
}

TChildProcess::~TChildProcess() {
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void TChildProcess::Pump(int fd, std::string& into, int timeout_ms) {
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  // When nothing is ready within timeout_ms, or poll fails, `into` is left unchanged. One call
  // moves at most 4096 bytes.
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof(buffer));
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A line already buffered is returned without touching the pipes, and its newline is dropped.
    if (size_t eol = out_.find('\n'); eol != std::string::npos) {
      std::string line = out_.substr(0, eol);
      out_.erase(0, eol + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Each round waits up to 50 ms for standard output. Standard error is only drained, so a child
    // that writes a lot to it keeps running.
    Pump(out_fd_, out_, 50);
    Pump(err_fd_, err_, 0);
  }
}

void TChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal_number);
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child killed by SIGKILL (9) gives 128 + 9 = 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Up to 100 reads of 4096 bytes each, so what the child left in its error pipe is collected
      // before Stderr is called.
      for (int i = 0; i < 100; ++i) Pump(err_fd_, err_, 0);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Pump(out_fd_, out_, 0);
    Pump(err_fd_, err_, 20);
  }
}

std::string TChildProcess::Stderr() {
  // Takes only what is already in the pipe, at most 4096 more bytes per call.
  Pump(err_fd_, err_, 0);
  return err_;
}

}  // namespace zendra::support
