#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "api/http_guard.h"
#include "api/loan_book_routes.h"
#include "store/loan_book_db.h"
#include "suite/suite_hook.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace zendra::api {

inline constexpr uint16_t kFirstPort = 19025;
inline constexpr int kPortAttempts = 16;
// Bodies above this are refused (413) before they are read.
inline constexpr size_t kMaxBodyBytes = 128u * 1024u * 1024u;

// The local HTTP server: listens on every IPv4 interface from `first_port`, moving on
// through up to 16 ports when one is taken. Every request is offered to the suite hook
// first (without the loan book lock); what it passes on reaches the loan book routes.
class TLoanBookApiThread {
 public:
  // `suite` may be null (every request then passes to the loan book); it is owned.
  TLoanBookApiThread(store::TLoanBookDB& db, std::filesystem::path app_dir, uint16_t first_port,
                     std::unique_ptr<suite::TSuiteHook> suite, THttpGuard guard);
  ~TLoanBookApiThread();  // stops the server and waits for the thread
  TLoanBookApiThread(const TLoanBookApiThread&) = delete;
  TLoanBookApiThread& operator=(const TLoanBookApiThread&) = delete;

  void Start();
  // Ends the accept loop; safe to call from any thread and more than once.
  void StopServer();
  // Waits until the server thread has ended (after StopServer, or after 16 failed binds).
  void Join();

  // The port listened on, or the one that will be tried next. Read from any thread.
  uint16_t Port() const { return port_.load(); }
  // True once a port is bound and until the server stops.
  bool Listening() const { return listening_.load(); }
  // Replaces the suite hook; only before Start().
  void SetSuite(std::unique_ptr<suite::TSuiteHook> suite) { suite_ = std::move(suite); }

 private:
  void Execute();
  std::unique_ptr<httplib::Server> NewServer();
  // Every request: offered to the suite first, then to the loan book routes.
  void HandleRequest(const httplib::Request& req, httplib::Response& res, std::string body);
  // The file as the body, or 404 "Not found" when it cannot be read.
  static void ServeFile(const std::filesystem::path& file, const std::string& content_type,
                        const std::string& cache_control, httplib::Response& res);
  static void SendJSON(const std::string& json, int status, httplib::Response& res,
                       const std::string& content_type = kJsonContentType);

  TLoanBookRoutes routes_;
  std::unique_ptr<suite::TSuiteHook> suite_;
  const THttpGuard guard_;
  std::atomic<uint16_t> port_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> finished_{false};

  // Guards server_, stopping_ and stop_sent_ between the server thread and StopServer.
  std::mutex server_mutex_;
  std::unique_ptr<httplib::Server> server_;
  bool stopping_ = false;
  bool stop_sent_ = false;
  std::atomic<int> listen_fd_{-1};
  std::thread thread_;
};

}  // namespace zendra::api
