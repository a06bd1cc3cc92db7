#pragma once

// What the reliability scenarios share: a client of the running program, the figures of the
// answers in cents, the seed of a randomised run, and the standard loan of a scenario.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "support/book_invariants.h"
#include "support/running_program.h"
#include "support/temp_dir.h"

namespace zendra::reliability {

using TJson = nlohmann::ordered_json;

inline int64_t Cents(double kes) { return std::llround(kes * 100.0); }
inline int64_t CentsOf(const TJson& number) {
  return number.is_number() ? Cents(number.get<double>()) : INT64_MIN;
}

// One answer: `sent` is false when no HTTP answer came (refused connection, killed server).
struct TAnswer {
  bool sent = false;
  int status = 0;
  std::string body;
  TJson json;  // the parsed body; discarded when it is not JSON
  std::string Error() const { return json.is_object() ? json.value("error", "") : ""; }
};

// A client of one program instance that names the instance's own host, so another
// instance that now holds the port refuses it instead of writing into its book.
class TBookClient {
 public:
  TBookClient(int port, std::string host_name, int read_timeout_s = 60)
      : client_("127.0.0.1", port), host_(std::move(host_name)) {
    client_.set_connection_timeout(5, 0);
    client_.set_read_timeout(read_timeout_s, 0);
    client_.set_write_timeout(60, 0);
  }

  TAnswer Post(const std::string& path, const TJson& body) { return Post(path, body.dump()); }
  TAnswer Post(const std::string& path, const std::string& body) {
    return Answer(client_.Post(path, Headers(), body, "application/json"));
  }
  TAnswer Get(const std::string& path) { return Answer(client_.Get(path, Headers())); }

 private:
  httplib::Headers Headers() const { return {{"Host", host_}}; }
  static TAnswer Answer(const httplib::Result& result) {
    TAnswer a;
    if (!result) return a;
    a.sent = true;
    a.status = result->status;
    a.body = result->body;
    a.json = TJson::parse(a.body, nullptr, false);
    if (a.json.is_discarded()) a.json = TJson();
    return a;
  }

  httplib::Client client_;
  std::string host_;
};

// The seed of a randomised scenario: ZENDRA_RELIABILITY_SEED when set, otherwise a fresh
// one. Printed at once, so a failing run can be repeated.
inline uint64_t ScenarioSeed(const char* scenario) {
  uint64_t seed;
  if (const char* text = std::getenv("ZENDRA_RELIABILITY_SEED"); text && *text)
    seed = std::strtoull(text, nullptr, 10);
  else
    seed = (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
  std::printf("%s: seed %llu (repeat with ZENDRA_RELIABILITY_SEED=%llu)\n", scenario,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

// The program built next to the tests, in a temp folder of its own.
class ProgramScenario : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program_.Running()) {
      EXPECT_EQ(program_.Stop(), 0) << program_.Stderr();
    }
    EXPECT_EQ(program_.SanitizerReports(), "") << program_.Stderr();
    if (!std::filesystem::exists(program_.BookFile())) return;  // a scenario of its own books
    const auto violations = support::CheckBookInvariants(program_.BookFile());
    EXPECT_TRUE(violations.empty()) << support::JoinViolations(violations);
  }

  TBookClient Client(int read_timeout_s = 60) {
    return TBookClient(program_.Port(), program_.HostName(), read_timeout_s);
  }

  // Registers a borrower and books a loan; fails the test when either is refused.
  int32_t BookLoan(TBookClient& client, const std::string& national_id, double principal,
                   double rate_pct = 0, int term = 1) {
    TAnswer borrower = client.Post(
        "/api/borrower",
        TJson{{"fullName", "Njeri Wambui"}, {"nationalId", national_id}, {"phone", "0722000111"}});
    EXPECT_EQ(borrower.status, 200) << borrower.body;
    TAnswer loan = client.Post("/api/loan", TJson{{"borrowerId", borrower.json["borrowerId"]},
                                                  {"principalKES", principal},
                                                  {"interestRatePct", rate_pct},
                                                  {"interestMode", "FLAT"},
                                                  {"termCount", term},
                                                  {"termUnit", "MONTHS"}});
    EXPECT_EQ(loan.status, 200) << loan.body;
    return loan.json.is_object() ? loan.json.value("loanId", 0) : 0;
  }

  support::TTempDir dir_;
  support::TRunningProgram program_{ZENDRA_PROGRAM, dir_ / "program"};
};

}  // namespace zendra::reliability
