// The program killed (SIGKILL) again and again while clients post: every answered payment
// and penalty survives, and the book stays sound.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "reliability/harness.h"
#include "support/sql_peek.h"

namespace zendra::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kKills = 24;
constexpr int kClients = 4;
constexpr int kLoans = 6;

struct TAcknowledged {
  std::string kind;  // "repayment" or "penalty"
  int64_t cents = 0;
  std::string reference;
};

class CrashSafetyTest : public ProgramScenario {};

TEST_F(CrashSafetyTest, EveryAnsweredWriteSurvivesRepeatedKills) {
  const uint64_t seed = ScenarioSeed("crash safety");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);

  program_.Start();
  std::vector<int32_t> loans;
  {
    TBookClient client = Client();
    // Large loans with interest, so that they stay open under thousands of payments and the
    // waterfall has penalties, interest and principal to split among.
    for (int i = 0; i < kLoans; ++i)
      loans.push_back(BookLoan(client, "CRASH" + std::to_string(i), 5'000'000, 5, 12));
  }
  for (int32_t id : loans) ASSERT_GT(id, 0);

  std::mutex acknowledged_lock;  // guards `acknowledged` and `unexpected`
  std::map<std::string, TAcknowledged> acknowledged;  // by receipt or penalty number
  std::vector<std::string> unexpected;
  int killed_mid_request = 0;

  for (int cycle = 0; cycle < kKills; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::atomic<bool> stop = false;
    std::atomic<int> failed_requests = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      const uint64_t client_seed = random();
      clients.emplace_back([&, c, client_seed] {
        std::mt19937_64 r(client_seed);
        TBookClient client = Client();
        for (int n = 0; !stop; ++n) {
          const int32_t loan_id = loans[r() % loans.size()];
          const bool repay = r() % 10 < 7;
          const int64_t cents = 1 + static_cast<int64_t>(r() % (repay ? 200'000 : 50'000));
          const double kes = static_cast<double>(cents) / 100.0;
          std::string reference;
          TAnswer a;
          if (repay) {
            const int kind = static_cast<int>(r() % 3);
            if (kind > 0)
              reference = "K" + std::to_string(cycle) + "C" + std::to_string(c) + "N" +
                          std::to_string(n) + "X" + std::to_string(r() % 100000);
            a = client.Post("/api/repayment",
                            TJson{{"loanId", loan_id},
                                  {"amountPaidKES", kes},
                                  {"paymentMode", kind == 1 ? "M-Pesa" : "Cash"},
                                  {"mpesaRef", reference}});
          } else {
            a = client.Post("/api/penalty", TJson{{"loanId", loan_id},
                                                  {"penaltyAmountKES", kes},
                                                  {"reason", "Crash harness"}});
          }
          if (!a.sent) {
            ++failed_requests;
            if (stop) break;
            std::this_thread::sleep_for(5ms);
            continue;
          }
          std::lock_guard lock(acknowledged_lock);
          if (a.status != 200) {
            unexpected.push_back(std::to_string(a.status) + " " + a.body.substr(0, 300));
            continue;
          }
          const std::string number =
              repay ? a.json.value("receiptNo", "") : a.json.value("penaltyNo", "");
          acknowledged[number] = {repay ? "repayment" : "penalty", cents, reference};
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 900));
    program_.Kill();
    stop = true;
    for (auto& t : clients) t.join();
    if (failed_requests > 0) ++killed_mid_request;

    ASSERT_EQ(program_.SanitizerReports(), "") << program_.Stderr();
    {
      std::lock_guard lock(acknowledged_lock);
      ASSERT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected answers, first: "
                                      << unexpected.front();
    }

    program_.Start();
    const auto book = program_.BookFile();
    const auto violations = support::CheckBookInvariants(book);
    ASSERT_TRUE(violations.empty()) << support::JoinViolations(violations);

    // Every write that was answered 200 is in the book, with the amount it was answered for.
    std::map<std::string, std::string> stored;
    support::TOpenConnection peek(book);
    const auto receipts = peek.ColumnOf(
        "SELECT receipt_no || '|' || CAST(ROUND(amount_paid_kes * 100) AS INTEGER) || '|' || "
        "mpesa_ref FROM repayments");
    for (const auto& row : receipts) stored[row.substr(0, row.find('|'))] = row;
    const auto penalties = peek.ColumnOf(
        "SELECT penalty_no || '|' || CAST(ROUND(penalty_amount_kes * 100) AS INTEGER) || '|' "
        "FROM penalties");
    for (const auto& row : penalties) stored[row.substr(0, row.find('|'))] = row;
    int missing = 0;
    for (const auto& [number, ack] : acknowledged) {
      const std::string expected = number + "|" + std::to_string(ack.cents) + "|" + ack.reference;
      auto it = stored.find(number);
      if (it == stored.end() || it->second != expected) {
        if (++missing <= 5)
          ADD_FAILURE() << ack.kind << " " << expected << " was answered 200 but the book has "
                        << (it == stored.end() ? "nothing" : it->second);
      }
    }
    ASSERT_EQ(missing, 0) << "of " << acknowledged.size() << " answered writes";

    // The restarted program serves the same book.
    TBookClient client = Client();
    TAnswer state = client.Get("/api/state");
    ASSERT_EQ(state.status, 200) << state.body.substr(0, 300);
    EXPECT_EQ(state.json["kpis"].value("repaymentCount", -1), static_cast<int>(receipts.size()));
    EXPECT_EQ(state.json["kpis"].value("penaltyCount", -1), static_cast<int>(penalties.size()));
  }
  std::printf("crash safety: %d kills (%d with requests in flight), %zu answered writes\n",
              kKills, killed_mid_request, acknowledged.size());
  // A kill that never met a request would prove nothing about writes in flight.
  EXPECT_GE(killed_mid_request, kKills / 2);
  EXPECT_GT(acknowledged.size(), static_cast<size_t>(kKills * 10));
}

// Killed while it creates a new book (schema, settings row) or just after: the next start
// finds a whole book, with the full default settings, never a half-seeded one.
TEST_F(CrashSafetyTest, KilledWhileCreatingTheBookStartsCleanNextTime) {
  const uint64_t seed = ScenarioSeed("crash at first start");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  constexpr int kFirstStarts = 12;
  for (int i = 0; i < kFirstStarts; ++i) {
    SCOPED_TRACE("first start " + std::to_string(i));
    support::TRunningProgram fresh(ZENDRA_PROGRAM, dir_ / ("fresh" + std::to_string(i)));
    fresh.Launch();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    fresh.Kill();
    fresh.Start();
    TAnswer state = TBookClient(fresh.Port(), fresh.HostName()).Get("/api/state");
    ASSERT_EQ(state.status, 200) << state.body.substr(0, 300) << fresh.Stderr();
    const TJson& settings = state.json["settings"];
    EXPECT_EQ(settings.value("institutionName", ""), "Zendra Credit & Microfinance");
    EXPECT_EQ(settings.value("addressLine", ""),
              "Biashara Plaza, 3rd Floor, P.O. Box 540, Nairobi, Kenya");
    EXPECT_EQ(settings.value("tagline", ""),
              "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control");
    EXPECT_EQ(settings.value("receiptFooter", ""),
              "Prompt repayments grow your credit limit \u2014 Thank you for banking with us!");
    EXPECT_EQ(fresh.Stop(), 0);
    EXPECT_EQ(fresh.SanitizerReports(), "") << fresh.Stderr();
    const auto violations = support::CheckBookInvariants(fresh.BookFile());
    EXPECT_TRUE(violations.empty()) << support::JoinViolations(violations);
  }
}

}  // namespace
}  // namespace zendra::reliability
