/*
 * Runs a copy of the built program from its own folder through TChildProcess, learns its port from
 * the banner line on standard output, and stops or kills it on request. When a run ends, Collect
 * moves its standard error into past_stderr_, drops the child and resets the port, so Stderr and
 * SanitizerReports cover every run of the object. Launch refuses to start while a run is live.
 */
#include "support/running_program.h"

#include <signal.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace zendra::support {
namespace {

// The port from "[ZendraCode] Local engine listening at http://127.0.0.1:<port>/".
int PortFromBanner(const std::string& line) {
  const std::string prefix = "[ZendraCode] Local engine listening at http://127.0.0.1:";
  // rfind at position 0 tests for the prefix. For "...127.0.0.1:8123/" the rest is "8123/", and
  // std::stoi stops at the slash, giving 8123. A banner with no digits after the colon makes
  // std::stoi throw.
  if (line.rfind(prefix, 0) != 0 || line.empty() || line.back() != '/') return -1;
  return std::stoi(line.substr(prefix.size()));
}

}  // namespace

TRunningProgram::TRunningProgram(const std::filesystem::path& program, std::filesystem::path folder)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  executable_ = folder_ / program.filename();
  // Overwriting lets a folder be reused from an earlier run.
  std::filesystem::copy_file(program, executable_,
                             std::filesystem::copy_options::overwrite_existing);
  std::random_device random;
  // Uses the process id plus a random number, so harnesses running side by side use different
  // allowed host names.
  host_name_ = "zendra-harness-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

TRunningProgram::~TRunningProgram() {
  if (child_) Kill();
}

void TRunningProgram::Launch() {
  if (child_) throw std::logic_error("the program is already running");
  child_ = std::make_unique<TChildProcess>(
      executable_, std::vector<std::string>{},
      std::vector<std::string>{"ZENDRA_HEADLESS=1", "ZENDRA_ALLOWED_HOSTS=" + host_name_}, folder_);
}

void TRunningProgram::Start(std::chrono::milliseconds limit) {
  Launch();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Short reads let the loop notice a child that ended before printing a banner. Lines that are
    // not the banner are skipped.
    auto line = child_->ReadLine(std::chrono::milliseconds(200));
    if (line) {
      const int port = PortFromBanner(*line);
      if (port > 0) {
        port_ = port;
        return;
      }
      continue;
    }
    if (child_->Wait(std::chrono::milliseconds(0))) break;  // it ended without a banner
  }
  // Reached on timeout or early exit. The program is killed first, so the error text in the
  // exception is complete.
  Kill();
  throw std::runtime_error("the program gave no banner; standard error:\n" + Stderr());
}

void TRunningProgram::Kill() {
  if (!child_) return;
  child_->Signal(SIGKILL);
  child_->Wait(std::chrono::seconds(60));
  Collect();
}

std::optional<int> TRunningProgram::Stop(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  child_->Signal(SIGTERM);
  // If the program is still running at `limit`, child_ stays in place, so a later Stop or Kill can
  // finish it.
  std::optional<int> code = child_->Wait(limit);
  if (!code) return std::nullopt;
  Collect();
  return code;
}

void TRunningProgram::Collect() {
  past_stderr_ += child_->Stderr();
  child_.reset();
  port_ = -1;
}

std::string TRunningProgram::Stderr() {
  return past_stderr_ + (child_ ? child_->Stderr() : std::string());
}

std::string TRunningProgram::SanitizerReports() {
  const std::string text = Stderr();
  std::string reports;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Lines are picked by these markers alone. A final line without a newline is still examined.
    if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
        line.find("ERROR: LeakSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos ||
        line.find("WARNING: ThreadSanitizer") != std::string::npos)
      reports += line + "\n";
    start = end + 1;
  }
  return reports;
}

}  // namespace zendra::support
