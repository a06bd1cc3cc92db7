/*
 * Gets the user to the local server once it is running. RunDesktopUI first probes loopback ports,
 * starting at the URL's own port, to find the one that is really listening. It then picks a mode:
 * headless serving when asked for or when there is no display, otherwise the native window
 * library, otherwise the browser plus a console controller. RunDesktopUI returns when the chosen
 * mode ends, and the caller then stops the server. Port parsing and icon lookup support these
 * steps.
 */
#include "host/desktop_ui.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "platform/net.h"
#include "store/text.h"

namespace zendra::host {
namespace {

using store::text::Lower;
using store::text::Trim;
using store::text::Upper;

// Loopback refuses at once when nothing listens; the limit only guards a stuck listener.
constexpr int kProbeTimeoutMs = 250;

// Collects the regular files whose extension is ".ico" in any letter case and returns the least
// path in path order, so the choice does not depend on directory order. A failed open or iteration
// error ends the scan with what was gathered. Returns an empty path when nothing matched.
std::filesystem::path FirstIcon(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> icons;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && Lower(it->path().extension().string()) == ".ico")
      icons.push_back(it->path());
  }
  if (icons.empty()) return {};
  return *std::min_element(icons.begin(), icons.end());
}

}  // namespace

uint16_t ParsePortFromURL(const std::string& url, uint16_t fallback) {
  std::string rest = url;
  if (size_t scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return fallback;
  rest = rest.substr(colon + 1);
  if (size_t slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
  std::string_view digits = Trim(rest);
  // At most nine characters, so the digit loop cannot overflow a long.
  if (digits.empty() || digits.size() > 9) return fallback;
  // One leading sign is accepted. "-80" parses to -80 and then fails the range check.
  size_t start = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  if (start == digits.size()) return fallback;
  long value = 0;
  for (size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return fallback;
    value = value * 10 + (digits[i] - '0');
  }
  if (digits[0] == '-') value = -value;
  // Zero and values above 65535, such as "70000", give the fallback.
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

std::string WaitForServerURL(const std::string& url, int budget_ms) {
  // 19000 is the starting port when the URL names none.
  const uint16_t base = ParsePortFromURL(url, 19000);
  // Each round probes base to base+15 in order. Only the 40 ms sleeps count against the budget, so
  // probe time adds to the real wait.
  for (int spent = 0; spent < budget_ms; spent += 40) {
    for (int i = 0; i < 16; ++i) {
      const auto port = static_cast<uint16_t>(base + i);
      if (platform::IsLocalPortOpen(port, kProbeTimeoutMs))
        return fmt::format("http://127.0.0.1:{}/", port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // No port answered in time, so the caller's URL is shown as given.
  return url;
}

bool IsHeadlessRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Trimmed and lower-cased, so " --HEADLESS " counts.
    const std::string word = Lower(Trim(arg));
    if (word == "--headless" || word == "--headless-server" || word == "--server-only")
      return true;
  }
  const std::optional<std::string> value = platform::EnvironmentValueAnyCase("ZENDRA_HEADLESS");
  return value && Upper(*value) == "1";
}

std::filesystem::path FindAppIcon(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path named = folder / "ui" / "app-icon.ico";
  // An error while checking is treated the same as a missing file.
  if (std::filesystem::exists(named, error)) return named;
  if (auto icon = FirstIcon(folder); !icon.empty()) return icon;
  return FirstIcon(folder / "ui");
}

void RunHeadless(const std::string& url, platform::TShutdownSignal& shutdown) {
  // Flushed at once so a process reading a pipe sees the URL before the wait starts.
  std::printf("[ZendraCode] Local engine listening at %s\n", url.c_str());
  std::fflush(stdout);
  // Wakes every second until shutdown is requested.
  while (!shutdown.Wait(std::chrono::milliseconds(1000))) {
  }
}

bool TryRunWebView(const std::string& title, const std::string& url, int width, int height,
                   const std::filesystem::path& app_dir) {
  // The folder is passed with a trailing slash. The icon is an empty string when FindAppIcon found
  // none.
  return platform::RunWebViewLibrary(app_dir / "libzendra_webview.so", title, url, width, height,
                                     app_dir.string() + "/", FindAppIcon(app_dir).string());
}

void RunControllerWindow(const std::string& title, const std::string& url,
                         platform::TShutdownSignal& shutdown) {
  std::printf("%s \u2014 Engine Running\n", title.c_str());
  std::printf("%s local database engine is active at %s\n", title.c_str(), url.c_str());
  std::printf(
      "Keep this window open while working, or install Microsoft Edge WebView2 Runtime for "
      "native single-window mode.\n");
  // Without a terminal there is no Enter to wait for, so the shutdown signal is the only exit.
  const bool interactive = platform::StdinIsTerminal();
  if (interactive) std::printf("Press Enter to open the application window again; Ctrl+C to Save & Quit.\n");
  std::fflush(stdout);
  // Opened once up front; each later line of input opens it again.
  platform::OpenInBrowser(url);
  if (!interactive) {
    // Started by a service manager or with input from nowhere: only a signal ends it.
    while (!shutdown.Wait(std::chrono::milliseconds(-1))) {
    }
    return;
  }
  for (;;) {
    switch (platform::WaitForConsoleLine(shutdown)) {
      case platform::TConsoleEvent::kLine:
        platform::OpenInBrowser(url);
        break;
      // Closed input and a shutdown request both end the controller and let the caller stop the
      // server.
      case platform::TConsoleEvent::kEndOfInput:
      case platform::TConsoleEvent::kShutdown:
        return;
    }
  }
}

void RunDesktopUI(const std::string& title, const std::string& url, int width, int height,
                  const std::vector<std::string>& args, const std::filesystem::path& app_dir,
                  platform::TShutdownSignal& shutdown) {
  // Resolved before choosing a mode, so every mode shows the port that really answers, waiting up
  // to 6.5 s.
  const std::string shown = WaitForServerURL(url, 6500);
  if (IsHeadlessRequested(args) || !platform::HasDisplay()) {
    RunHeadless(shown, shutdown);
    return;
  }
  // The browser controller runs only when the native window library could not be used.
  if (!TryRunWebView(title, shown, width, height, app_dir)) RunControllerWindow(title, shown, shutdown);
}

}  // namespace zendra::host
