#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zendra::platform {

// SIGINT and SIGTERM as an orderly-shutdown request. Construct it on the main thread before
// any other thread starts: it blocks both signals process-wide, so they are only ever
// consumed here. Request() asks for the same shutdown from inside the program.
class TShutdownSignal {
 public:
  TShutdownSignal();
  ~TShutdownSignal();
  TShutdownSignal(const TShutdownSignal&) = delete;
  TShutdownSignal& operator=(const TShutdownSignal&) = delete;

  // Waits up to `timeout` (forever when negative); true once shutdown was requested.
  bool Wait(std::chrono::milliseconds timeout);
  bool Requested();
  void Request();
  // Readable when a request is pending; for polling together with other input.
  int Fd() const { return event_fd_; }

 private:
  void Drain();
  int signal_fd_ = -1;
  int event_fd_ = -1;
  bool requested_ = false;
};

// What standard input gave: a line, its end, or nothing before the shutdown request.
enum class TConsoleEvent { kLine, kEndOfInput, kShutdown };

// Waits for a line on standard input or the shutdown request, whichever comes first.
TConsoleEvent WaitForConsoleLine(TShutdownSignal& shutdown);

bool StdinIsTerminal();
// The value of the first environment variable whose name matches without regard to case.
std::optional<std::string> EnvironmentValueAnyCase(const std::string& name);
// A graphical session is there (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();

// Opens the URL in the desktop's browser: xdg-open started with an argument vector (never a
// shell), detached and not waited for. False when there is no display or no xdg-open.
bool OpenInBrowser(const std::string& url);

// Calls the optional native window library beside the program: the C export
// "zendra_run_webview2"(title, url, width, height, app_dir, icon). False when the library or
// its entry point is missing or the call did not return 1.
bool RunWebViewLibrary(const std::filesystem::path& library, const std::string& title,
                       const std::string& url, int width, int height, const std::string& app_dir,
                       const std::string& icon);

}  // namespace zendra::platform
