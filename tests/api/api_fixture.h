/*
 * Gives each API test a fresh temporary program folder with a small ui folder, a loan book
 * database under data/, and a TLoanBookApiThread serving that book over HTTP. SetUp starts the
 * server before the test body runs, and TearDown destroys the server before the database. Each
 * helper builds its own client, so several test threads can send requests at once. The JSON
 * helpers record a failure on no answer or an unexpected status, but they still return the parsed
 * body.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <random>
#include <string>

#include "api/api_thread.h"
#include "api/json_request.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/temp_dir.h"

namespace zendra::api {

// A loan book served over real HTTP from a temporary program folder.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(nullptr); }
  void TearDown() override { server_.reset(); }

  void StartServer(std::unique_ptr<suite::TSuiteHook> suite, std::string extra_hosts = "") {
    std::filesystem::create_directories(dir_.Path() / "ui");
    support::WriteFile(dir_ / "ui/index.html", "<!doctype html><title>Zendra</title>");
    support::WriteFile(dir_ / "ui/fontawesome.ttf", std::string("\0\1\0\0font", 8));
    support::WriteFile(dir_ / "ui/app.js", "export const ok = 1;");
    db_ = std::make_unique<store::TLoanBookDB>(dir_ / "data/loan_book.sqlite3", clock_);
    server_ = std::make_unique<TLoanBookApiThread>(*db_, dir_.Path(), RandomBasePort(),
                                                   std::move(suite),
                                                   THttpGuard("zendra-till", extra_hosts));
    server_->Start();
    // Polls every 5 ms, up to 500 times (about 2.5 s), for the thread to start listening.
    for (int i = 0; i < 500 && !server_->Listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A fatal failure here leaves only this helper, but gtest then skips the test body because
    // SetUp failed.
    ASSERT_TRUE(server_->Listening());
  }

  // Returns a base port in 20000–49999. Client() asks the server for its real port, so requests
  // never rely on this value.
  static uint16_t RandomBasePort() {
    std::random_device rd;
    return static_cast<uint16_t>(20000 + rd() % 30000);
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_->Port());
    client.set_read_timeout(30, 0);
    return client;
  }

  httplib::Result Get(const std::string& path) { return Client().Get(path.c_str()); }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return Client().Post(path.c_str(), body, "application/json");
  }
  TJson PostJson(const std::string& path, const TJson& body, int expected_status = 200) {
    auto res = Post(path, body.dump());
    EXPECT_TRUE(res) << path;
    // Without an answer there is no status or body to read, so an empty value is returned.
    if (!res) return {};
    EXPECT_EQ(res->status, expected_status) << path << " " << res->body;
    return TJson::parse(res->body);
  }
  TJson GetJson(const std::string& path, int expected_status = 200) {
    auto res = Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, expected_status) << path << " " << res->body;
    return TJson::parse(res->body);
  }

  static std::vector<std::string> Keys(const TJson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
  }

  // A registered borrower and a 10,000 KES loan at 10 % over 4 months, reducing.
  int32_t BookLoan(const std::string& national_id = "A1234567") {
    TJson borrower = PostJson("/api/borrower", {{"fullName", "Wanjiru Njoroge"},
                                                {"nationalId", national_id},
                                                {"phone", "0712345678"}});
    TJson loan = PostJson("/api/loan", {{"borrowerId", borrower["borrowerId"]},
                                        {"principalKES", 10000},
                                        {"interestRatePct", 10},
                                        {"interestMode", "REDUCING"},
                                        {"termCount", 4},
                                        {"termUnit", "MONTHS"},
                                        {"disbursedDate", "2025-01-15"}});
    // Gives 0 when the answer has no loanId, as happens when the loan is refused.
    return loan.value("loanId", 0);
  }

  support::TTempDir dir_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  // Declared before server_, so on destruction the server, which is built from *db_, goes first.
  std::unique_ptr<store::TLoanBookDB> db_;
  std::unique_ptr<TLoanBookApiThread> server_;
};

}  // namespace zendra::api
