#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_os.h"

namespace zendra::host {

inline constexpr const char* kWindowTitle =
    "Zendra Loan: Credit & EMI \u2014 Microfinance, Asset Lending & Repayment Suite";
inline constexpr int kWindowWidth = 1380;
inline constexpr int kWindowHeight = 860;

// The port in a URL such as "http://127.0.0.1:19025/", or `fallback` when it names none or
// one outside 1 to 65535.
uint16_t ParsePortFromURL(const std::string& url, uint16_t fallback);

// The loopback URL of the first of 16 ports from the URL's own that accepts a connection,
// probed for up to `budget_ms`; the URL unchanged when none does.
std::string WaitForServerURL(const std::string& url, int budget_ms);

// "--headless", "--headless-server" or "--server-only" among the arguments (trimmed, any
// letter case), or ZENDRA_HEADLESS set to exactly "1".
bool IsHeadlessRequested(const std::vector<std::string>& args);

// The window icon beside the program: ui/app-icon.ico, else the first *.ico in the folder,
// else the first in its ui folder; empty when there is none.
std::filesystem::path FindAppIcon(const std::filesystem::path& folder);

// Puts the interface in front of the user and returns when the user is done with it (or the
// program is asked to stop). Headless, or without a display: prints the URL and serves until
// SIGINT/SIGTERM. Otherwise the native window library when present, else the browser and a
// terminal controller.
void RunDesktopUI(const std::string& title, const std::string& url, int width, int height,
                  const std::vector<std::string>& args, const std::filesystem::path& app_dir,
                  platform::TShutdownSignal& shutdown);

void RunHeadless(const std::string& url, platform::TShutdownSignal& shutdown);
bool TryRunWebView(const std::string& title, const std::string& url, int width, int height,
                   const std::filesystem::path& app_dir);
void RunControllerWindow(const std::string& title, const std::string& url,
                         platform::TShutdownSignal& shutdown);

}  // namespace zendra::host
