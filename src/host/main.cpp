// Start-up, main sequence and orderly shutdown of the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/api_thread.h"
#include "api/http_guard.h"
#include "host/app_paths.h"
#include "host/desktop_ui.h"
#include "platform/clock.h"
#include "platform/host_os.h"
#include "platform/net.h"
#include "store/loan_book_db.h"
#include "suite/suite_config.h"
#include "suite/zendra_manager.h"

namespace {

using namespace zendra;

// The URL the interface is shown at: the port the server really listens on once it does,
// so the user is never pointed at another program that holds the first port.
std::string ServerURL(const api::TLoanBookApiThread& server) {
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  for (int waited = 80; waited < 6500 && !server.Listening(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fmt::format("http://127.0.0.1:{}/", server.Port());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists: SIGINT and SIGTERM become the orderly shutdown.
  platform::TShutdownSignal shutdown;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::filesystem::path app_dir = host::AppDir();
  const std::filesystem::path db_file = host::DataDir() / "loan_book.sqlite3";

  platform::TSystemClock clock;
  std::unique_ptr<store::TLoanBookDB> db;
  try {
    db = std::make_unique<store::TLoanBookDB>(db_file, clock);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Zendra Loan: cannot open the loan book %s: %s\n", db_file.c_str(),
                 e.what());
    return 1;
  }

  const char* extra_hosts = std::getenv("ZENDRA_ALLOWED_HOSTS");
  auto server = std::make_unique<api::TLoanBookApiThread>(
      *db, app_dir, api::kFirstPort, nullptr,
      api::THttpGuard(platform::HostName(), extra_hosts ? extra_hosts : ""));
  try {
    api::TLoanBookApiThread* listening = server.get();
    suite::TSuiteConfig config{.app_dir = app_dir,
                               .clock = clock,
                               .listen_port = [listening] { return listening->Port(); },
                               .request_shutdown = [&shutdown] { shutdown.Request(); },
                               .services = suite::TSuiteServices{},
                               .app_slug = "zendra-loan-book",
                               .app_name = "Zendra Loan: Credit & EMI",
                               .runner = nullptr,
                               .environment = nullptr,
                               .detect_lan_address = {}};
    server->SetSuite(std::make_unique<suite::TZendraManager>(config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Zendra Loan: cannot prepare the program folder %s: %s\n",
                 app_dir.c_str(), e.what());
    return 1;
  }
  server->Start();
  const std::string url = ServerURL(*server);

  host::RunDesktopUI(host::kWindowTitle, url, host::kWindowWidth, host::kWindowHeight, args,
                     app_dir, shutdown);

  server->StopServer();
  server->Join();
  server.reset();
  db.reset();  // checkpoints the WAL into the database file
  return 0;
}
