// The program killed (SIGKILL) again and again while clients post, or stopped (SIGTERM) in
// the middle of their work: every answered payment and penalty survives, the exported files
// are whole, and the book stays sound.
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

// Client threads that post repayments (cash without reference, cash and M-Pesa with a fresh
// one) and penalties to random loans, and the first client also exports the statements,
// until told to stop. Keeps every write that was answered 200.
class TPostingClients {
 public:
  TPostingClients(int port, const std::string& host, const std::vector<int32_t>& loans, int cycle,
                  uint64_t seed)
      : port_(port), host_(host), loans_(loans), cycle_(cycle) {
    std::mt19937_64 seeds(seed);
    for (int c = 0; c < kClients; ++c)
      threads_.emplace_back(&TPostingClients::Run, this, c, seeds());
  }
  ~TPostingClients() { Stop(); }

  // Tells the clients to stop and waits for them; requests in flight end as they end.
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  int Unanswered() const { return unanswered_; }  // requests that got no HTTP answer
  int Exports() const { return exports_; }
  // By receipt or penalty number; read after Stop().
  const std::map<std::string, TAcknowledged>& Acknowledged() const { return acknowledged_; }
  // Answers other than 200; read after Stop().
  const std::vector<std::string>& Unexpected() const { return unexpected_; }

 private:
  void Run(int c, uint64_t seed) {
    std::mt19937_64 r(seed);
    TBookClient client(port_, host_);
    for (int n = 0; !stop_; ++n) {
      const int32_t loan_id = loans_[r() % loans_.size()];
      const int kind = static_cast<int>(r() % 20);
      const int64_t cents = 1 + static_cast<int64_t>(r() % (kind < 14 ? 200'000 : 50'000));
      const double kes = static_cast<double>(cents) / 100.0;
      std::string reference;
      TAnswer a;
      if (c == 0 && kind == 19) {
        a = client.Post("/api/export-reports", std::string());
      } else if (kind < 14) {
        if (kind % 3 > 0)
          reference = "K" + std::to_string(cycle_) + "C" + std::to_string(c) + "N" +
                      std::to_string(n) + "X" + std::to_string(r() % 100000);
        a = client.Post("/api/repayment", TJson{{"loanId", loan_id},
                                                {"amountPaidKES", kes},
                                                {"paymentMode", kind % 3 == 1 ? "M-Pesa" : "Cash"},
                                                {"mpesaRef", reference}});
      } else {
        a = client.Post(
            "/api/penalty",
            TJson{{"loanId", loan_id}, {"penaltyAmountKES", kes}, {"reason", "Crash harness"}});
      }
      if (!a.sent) {
        ++unanswered_;
        if (stop_) break;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::lock_guard lock(lock_);
      if (a.status != 200) {
        unexpected_.push_back(std::to_string(a.status) + " " + a.body.substr(0, 300));
      } else if (c == 0 && kind == 19) {
        ++exports_;
      } else {
        const bool repayment = kind < 14;
        const std::string number =
            repayment ? a.json.value("receiptNo", "") : a.json.value("penaltyNo", "");
        acknowledged_[number] = {repayment ? "repayment" : "penalty", cents, reference};
      }
    }
  }

  const int port_;
  const std::string host_;
  const std::vector<int32_t> loans_;
  const int cycle_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> unanswered_ = 0, exports_ = 0;
  std::mutex lock_;  // guards the two below while the clients run
  std::map<std::string, TAcknowledged> acknowledged_;
  std::vector<std::string> unexpected_;
  std::vector<std::thread> threads_;
};

class CrashSafetyTest : public ProgramScenario {
 protected:
  // Large loans with interest, so that they stay open under thousands of payments and the
  // waterfall has penalties, interest and principal to split among.
  std::vector<int32_t> BookLoans() {
    std::vector<int32_t> loans;
    TBookClient client = Client();
    for (int i = 0; i < kLoans; ++i)
      loans.push_back(BookLoan(client, "CRASH" + std::to_string(i), 5'000'000, 5, 12));
    return loans;
  }

  // Every write in `acknowledged` is in the book, with the amount it was answered for.
  void ExpectAllStored(const std::map<std::string, TAcknowledged>& acknowledged) {
    std::map<std::string, std::string> stored;
    support::TOpenConnection peek(program_.BookFile());
    for (const auto& row : peek.ColumnOf(
             "SELECT receipt_no || '|' || CAST(ROUND(amount_paid_kes * 100) AS INTEGER) || '|' "
             "|| mpesa_ref FROM repayments"))
      stored[row.substr(0, row.find('|'))] = row;
    for (const auto& row : peek.ColumnOf(
             "SELECT penalty_no || '|' || CAST(ROUND(penalty_amount_kes * 100) AS INTEGER) || "
             "'|' FROM penalties"))
      stored[row.substr(0, row.find('|'))] = row;
    int missing = 0;
    for (const auto& [number, ack] : acknowledged) {
      const std::string expected = number + "|" + std::to_string(ack.cents) + "|" + ack.reference;
      auto it = stored.find(number);
      if (it != stored.end() && it->second == expected) continue;
      if (++missing <= 5)
        ADD_FAILURE() << ack.kind << " " << expected << " was answered 200 but the book has "
                      << (it == stored.end() ? "nothing" : it->second);
    }
    EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " answered writes";
  }

  // The statement files are each whole: the atomic writer never leaves half a file.
  void ExpectWholeExports() {
    const auto folder = program_.Folder() / "exports";
    for (const char* name : {"1_portfolio_summary_par.html", "2_repayment_register.html",
                             "3_overdue_watchlist.html", "4_interest_and_fee_income.html"}) {
      if (!std::filesystem::exists(folder / name)) continue;
      const std::string page = support::ReadFile(folder / name);
      EXPECT_TRUE(page.starts_with("<!DOCTYPE html>") && page.ends_with("</body></html>"))
          << name << " is cut short: " << page.size() << " bytes";
    }
    if (std::filesystem::exists(folder / "zendra_loan_portfolio.csv")) {
      const std::string csv = support::ReadFile(folder / "zendra_loan_portfolio.csv");
      const size_t header_end = csv.find("\r\n");
      EXPECT_TRUE(header_end != std::string::npos &&
                  csv.substr(0, header_end).ends_with("Status") && csv.ends_with("\r\n"))
          << "the CSV is cut short: " << csv.size() << " bytes";
    }
  }
};

TEST_F(CrashSafetyTest, EveryAnsweredWriteSurvivesRepeatedKills) {
  const uint64_t seed = ScenarioSeed("crash safety");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  program_.Start();
  const std::vector<int32_t> loans = BookLoans();
  for (int32_t id : loans) ASSERT_GT(id, 0);

  std::map<std::string, TAcknowledged> acknowledged;
  int cut_off = 0, exports = 0;
  for (int cycle = 0; cycle < kKills; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    TPostingClients clients(program_.Port(), program_.HostName(), loans, cycle, random());
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 900));
    program_.Kill();
    clients.Stop();
    cut_off += clients.Unanswered() > 0;
    exports += clients.Exports();
    acknowledged.insert(clients.Acknowledged().begin(), clients.Acknowledged().end());
    ASSERT_EQ(program_.SanitizerReports(), "") << program_.Stderr();
    ASSERT_TRUE(clients.Unexpected().empty())
        << clients.Unexpected().size()
        << " unexpected answers, first: " << clients.Unexpected().front();

    program_.Start();
    const auto violations = support::CheckBookInvariants(program_.BookFile());
    ASSERT_TRUE(violations.empty()) << support::JoinViolations(violations);
    ExpectAllStored(acknowledged);
    ExpectWholeExports();
    if (HasFailure()) return;

    // The restarted program serves the same book.
    TAnswer state = Client().Get("/api/state");
    ASSERT_EQ(state.status, 200) << state.body.substr(0, 300);
    EXPECT_EQ(state.json["kpis"].value("repaymentCount", -1),
              support::CountRows(program_.BookFile(), "repayments"));
    EXPECT_EQ(state.json["kpis"].value("penaltyCount", -1),
              support::CountRows(program_.BookFile(), "penalties"));
  }
  std::printf(
      "crash safety: %d kills (%d cutting requests off), %zu answered writes, %d "
      "exports\n",
      kKills, cut_off, acknowledged.size(), exports);
  // A kill that never met a request would prove nothing about writes in flight.
  EXPECT_GE(cut_off, kKills / 2);
  EXPECT_GT(acknowledged.size(), static_cast<size_t>(kKills));
}

// SIGTERM in the middle of the clients' work: the program finishes what it answered, exits
// with 0 and leaves the book complete in its main file (the WAL checkpointed away).
TEST_F(CrashSafetyTest, StopsCleanlyWhileClientsPost) {
  const uint64_t seed = ScenarioSeed("stop under load");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  program_.Start();
  const std::vector<int32_t> loans = BookLoans();
  for (int32_t id : loans) ASSERT_GT(id, 0);

  std::map<std::string, TAcknowledged> acknowledged;
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (cycle > 0) program_.Start();
    TPostingClients clients(program_.Port(), program_.HostName(), loans, cycle, random());
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    const std::optional<int> code = program_.Stop();
    clients.Stop();
    ASSERT_TRUE(code.has_value()) << "still running a minute after SIGTERM";
    EXPECT_EQ(*code, 0) << program_.Stderr();
    acknowledged.insert(clients.Acknowledged().begin(), clients.Acknowledged().end());
    ASSERT_TRUE(clients.Unexpected().empty()) << clients.Unexpected().front();

    const auto wal = program_.BookFile().string() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
        << "the WAL was left with " << std::filesystem::file_size(wal) << " bytes";
    const auto violations = support::CheckBookInvariants(program_.BookFile());
    ASSERT_TRUE(violations.empty()) << support::JoinViolations(violations);
    ExpectAllStored(acknowledged);
    ExpectWholeExports();
  }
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
