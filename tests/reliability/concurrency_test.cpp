// Sixteen clients paying the same loan at the same moment: no overpayment, no payment lost or
// counted twice, and every state snapshot taken meanwhile agrees with itself.
#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "reliability/harness.h"
#include "support/sql_peek.h"

namespace zendra::reliability {
namespace {

constexpr int kClients = 16;
constexpr int kPaymentsPerClient = 6;

struct TPosted {
  int64_t cents = 0;
  TAnswer answer;
};

// "KES 1,234.56" back to cents; INT64_MIN when the text is not in that form.
int64_t CentsOfKes(const std::string& text) {
  static const std::regex kKes(R"(KES ((?:\d{1,3})(?:,\d{3})*)\.(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, kKes)) return INT64_MIN;
  std::string digits = m[1].str();
  std::erase(digits, ',');
  return std::stoll(digits) * 100 + std::stoll(m[2].str());
}

// The faults a snapshot can show: one loan's figures disagreeing with the listed repayments.
std::vector<std::string> SnapshotFaults(const TJson& state) {
  std::vector<std::string> faults;
  const TJson& repayments = state["repayments"];
  const int count = state["kpis"].value("repaymentCount", -1);
  if (count > 120) return faults;  // not every repayment is listed
  if (static_cast<int>(repayments.size()) != count)
    faults.push_back("repaymentCount " + std::to_string(count) + " but " +
                     std::to_string(repayments.size()) + " repayments listed");
  std::map<int, int64_t> paid_by_loan;
  std::map<int, int64_t> latest_balance;  // the newest repayment's balance after, per loan
  int64_t collected = 0;
  for (const TJson& r : repayments) {
    const int loan = r.value("loanId", 0);
    paid_by_loan[loan] += CentsOf(r["amountPaidKES"]);
    collected += CentsOf(r["amountPaidKES"]);
    if (!latest_balance.count(loan)) latest_balance[loan] = CentsOf(r["balanceAfterKES"]);
  }
  if (CentsOf(state["kpis"]["totalCollectedKES"]) != collected)
    faults.push_back("totalCollectedKES disagrees with the listed repayments");
  for (const TJson& loan : state["loans"]) {
    const int id = loan.value("id", 0);
    const int64_t paid = CentsOf(loan["totalPaidKES"]);
    const int64_t balance = CentsOf(loan["balanceDueKES"]);
    const std::string who = "loan " + loan.value("loanNo", "") + ": ";
    if (paid != paid_by_loan[id])
      faults.push_back(who + "totalPaidKES " + std::to_string(paid) + " cents but its listed " +
                       "repayments add up to " + std::to_string(paid_by_loan[id]));
    const int64_t owed =
        CentsOf(loan["totalPayableKES"]) + CentsOf(loan["totalPenaltiesKES"]) - paid;
    const bool closed = loan.value("status", "") == "CLOSED";
    if (balance < 0 || (!closed && balance != owed) || (closed && balance != 0))
      faults.push_back(who + "balance " + std::to_string(balance) + " cents, status " +
                       loan.value("status", "") + ", owed " + std::to_string(owed));
    if (latest_balance.count(id) && latest_balance[id] != balance)
      faults.push_back(who + "balance differs from its newest receipt's balance after");
  }
  return faults;
}

class ConcurrencyTest : public ProgramScenario {
 protected:
  // Runs `post` on kClients threads released together; the answers in client order.
  template <typename TPost>
  std::vector<TPosted> AllAtOnce(TPost post) {
    std::vector<TPosted> results(kClients);
    std::latch start(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
      threads.emplace_back([&, c] {
        TBookClient client = Client();
        start.arrive_and_wait();
        results[c] = post(client, c);
      });
    for (auto& t : threads) t.join();
    return results;
  }
};

TEST_F(ConcurrencyTest, SixteenClientsPayOneLoanWithoutOverpaymentOrLoss) {
  const uint64_t seed = ScenarioSeed("concurrency");
  SCOPED_TRACE("seed " + std::to_string(seed));
  program_.Start();
  // What keeps every scenario's clients out of other instances' books: a host name that an
  // instance was not started with is refused.
  TAnswer stranger = TBookClient(program_.Port(), "another-instance").Get("/api/state");
  ASSERT_EQ(stranger.status, 403) << stranger.body.substr(0, 200);
  EXPECT_EQ(stranger.Error(), "Unknown host name.");
  TBookClient setup = Client();
  // 2,000.00 at 0 % for one month: the balance is the principal, so every figure is plain.
  const int32_t loan_id = BookLoan(setup, "RACE0001", 2000);
  const int32_t exact_id = BookLoan(setup, "RACE0002", 1234.56);
  const int32_t ref_id = BookLoan(setup, "RACE0003", 50'000);
  ASSERT_TRUE(loan_id > 0 && exact_id > 0 && ref_id > 0);
  const std::string loan_no =
      setup.Get("/api/loan-view?id=" + std::to_string(loan_id)).json.value("loanNo", "");
  const std::string exact_no =
      setup.Get("/api/loan-view?id=" + std::to_string(exact_id)).json.value("loanNo", "");

  // Snapshots all through the races.
  std::atomic<bool> racing = true;
  std::vector<TJson> snapshots;
  std::thread watcher([&] {
    TBookClient client = Client();
    while (racing) {
      TAnswer state = client.Get("/api/state");
      if (state.status == 200) snapshots.push_back(state.json);
    }
  });

  // Race 1: 96 payments of 10.00 to 40.00 against 2,000.00: more is offered than owed.
  std::mt19937_64 random(seed);
  std::vector<std::vector<int64_t>> plans(kClients);
  for (auto& plan : plans)
    for (int i = 0; i < kPaymentsPerClient; ++i) plan.push_back(1000 + random() % 3001);
  std::mutex posted_lock;
  std::vector<TPosted> posted;
  AllAtOnce([&](TBookClient& client, int c) {
    for (int64_t cents : plans[c]) {
      TPosted p{cents, client.Post("/api/repayment",
                                   TJson{{"loanId", loan_id},
                                         {"amountPaidKES", static_cast<double>(cents) / 100},
                                         {"paymentMode", "Cash"}})};
      std::lock_guard lock(posted_lock);
      posted.push_back(std::move(p));
    }
    return TPosted{};
  });

  // Race 2: every client pays the exact balance of another loan: one closes it.
  std::vector<TPosted> exact = AllAtOnce([&](TBookClient& client, int) {
    return TPosted{123456, client.Post("/api/repayment", TJson{{"loanId", exact_id},
                                                               {"amountPaidKES", 1234.56},
                                                               {"paymentMode", "Bank"}})};
  });

  // Race 3: every client quotes the same M-Pesa code: one receipt takes it.
  const std::string code = "QR" + std::to_string(seed % 100'000'000);
  std::vector<TPosted> same_ref = AllAtOnce([&](TBookClient& client, int c) {
    return TPosted{
        10000 + c,
        client.Post("/api/repayment", TJson{{"loanId", ref_id},
                                            {"amountPaidKES", 100 + c / 100.0},
                                            {"paymentMode", "M-Pesa"},
                                            {"mpesaRef", c % 2 ? code : "qr" + code.substr(2)}})};
  });
  // Race 4: every client lends 6,000 to a borrower whose limit is 10,000: one loan is booked.
  TAnswer limited = setup.Post("/api/borrower", TJson{{"fullName", "Kerubo Moraa"},
                                                      {"nationalId", "RACE0004"},
                                                      {"phone", "0733000444"},
                                                      {"creditLimitKES", 10000}});
  ASSERT_EQ(limited.status, 200) << limited.body;
  std::vector<TPosted> lending = AllAtOnce([&](TBookClient& client, int) {
    return TPosted{600000,
                   client.Post("/api/loan", TJson{{"borrowerId", limited.json["borrowerId"]},
                                                  {"principalKES", 6000},
                                                  {"interestRatePct", 10},
                                                  {"termCount", 3}})};
  });
  racing = false;
  watcher.join();

  // What the book says, by receipt, in posting order.
  support::TOpenConnection peek(program_.BookFile());
  std::map<std::string, std::pair<int64_t, int64_t>> stored;  // receipt -> amount, balance after
  std::vector<int64_t> balances = {200000};                   // race 1 loan, after each payment
  for (const auto& row : peek.ColumnOf(
           "SELECT receipt_no || '|' || CAST(ROUND(amount_paid_kes * 100) AS INTEGER) || '|' || "
           "CAST(ROUND(balance_after_kes * 100) AS INTEGER) FROM repayments WHERE loan_id = " +
           std::to_string(loan_id) + " ORDER BY id")) {
    const size_t a = row.find('|'), b = row.rfind('|');
    const int64_t amount = std::stoll(row.substr(a + 1, b - a - 1));
    const int64_t after = std::stoll(row.substr(b + 1));
    ASSERT_FALSE(stored.count(row.substr(0, a))) << row;
    stored[row.substr(0, a)] = {amount, after};
    EXPECT_EQ(after, std::max<int64_t>(0, balances.back() - amount))
        << "receipt " << row.substr(0, a) << " does not follow from the balance before it";
    balances.push_back(after);
  }

  // Race 1: each accepted payment is in the book once, with its amount; each refusal is the
  // overpayment shield quoting a balance the loan really had at some moment.
  static const std::regex kOverpaid(
      R"(OVERPAYMENT SHIELD: Amount (KES [\d,]+\.\d\d) exceeds remaining loan balance (KES [\d,]+\.\d\d)\.)");
  const std::string closed_message =
      "LOAN CLOSED SHIELD: Loan " + loan_no + " is already fully settled.";
  int64_t accepted_cents = 0;
  size_t accepted = 0;
  const std::set<int64_t> known_balances(balances.begin(), balances.end());
  for (const TPosted& p : posted) {
    ASSERT_TRUE(p.answer.sent);
    if (p.answer.status == 200) {
      ++accepted;
      accepted_cents += p.cents;
      const std::string receipt = p.answer.json.value("receiptNo", "");
      ASSERT_TRUE(stored.count(receipt)) << receipt << " answered 200 but is not in the book";
      EXPECT_EQ(stored[receipt].first, p.cents) << receipt;
      EXPECT_EQ(stored[receipt].second, CentsOf(p.answer.json["balanceAfterKES"])) << receipt;
      continue;
    }
    ASSERT_EQ(p.answer.status, 400) << p.answer.body;
    std::smatch m;
    const std::string error = p.answer.Error();
    if (error == closed_message) continue;
    ASSERT_TRUE(std::regex_match(error, m, kOverpaid)) << error;
    EXPECT_EQ(CentsOfKes(m[1].str()), p.cents) << error;
    const int64_t quoted_balance = CentsOfKes(m[2].str());
    EXPECT_TRUE(known_balances.count(quoted_balance))
        << error << ": the loan never had that balance";
    EXPECT_GT(p.cents, quoted_balance + 1) << error;
  }
  EXPECT_EQ(accepted, stored.size()) << "the book holds a payment nobody was answered for";
  EXPECT_LE(accepted_cents, 200000 + 1) << "more accepted than was owed";
  if (balances.back() == 0) {  // closed: the last payment may have settled it a cent either way
    EXPECT_LE(std::llabs(200000 - accepted_cents), 1);
  } else {
    EXPECT_EQ(200000 - accepted_cents, balances.back());
  }

  // Race 2: one payment closes the loan; the other fifteen meet the closed-loan shield.
  int closed_by = 0;
  for (const TPosted& p : exact) {
    if (p.answer.status == 200) {
      ++closed_by;
      EXPECT_EQ(p.answer.json.value("loanStatus", ""), "CLOSED") << p.answer.body.substr(0, 300);
      EXPECT_EQ(CentsOf(p.answer.json["balanceAfterKES"]), 0);
    } else {
      EXPECT_EQ(p.answer.status, 400);
      EXPECT_EQ(p.answer.Error(),
                "LOAN CLOSED SHIELD: Loan " + exact_no + " is already fully settled.");
    }
  }
  EXPECT_EQ(closed_by, 1);

  // Race 3: one receipt holds the code; the others are told which one.
  std::string holder;
  for (const TPosted& p : same_ref)
    if (p.answer.status == 200) {
      EXPECT_TRUE(holder.empty()) << "a second receipt took the same code";
      holder = p.answer.json.value("receiptNo", "");
    }
  ASSERT_FALSE(holder.empty());
  for (const TPosted& p : same_ref)
    if (p.answer.status != 200) {
      EXPECT_EQ(p.answer.status, 400);
      EXPECT_EQ(p.answer.Error(), "DUPLICATE M-PESA REF SHIELD: Reference " + code +
                                      " was already used on receipt " + holder + ".");
    }

  // Race 4: the credit limit holds however the requests interleave.
  int booked = 0;
  for (const TPosted& p : lending) {
    if (p.answer.status == 200) {
      ++booked;
      continue;
    }
    EXPECT_EQ(p.answer.status, 400);
    EXPECT_EQ(p.answer.Error(),
              "CREDIT LIMIT SHIELD: Kerubo Moraa has KES 6,000.00 active principal. New "
              "principal KES 6,000.00 exceeds credit limit KES 10,000.00.");
  }
  EXPECT_EQ(booked, 1);

  // Every snapshot agrees with itself, and none goes back in time.
  ASSERT_FALSE(snapshots.empty());
  int64_t last_collected = -1;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    for (const auto& fault : SnapshotFaults(snapshots[i]))
      ADD_FAILURE() << "snapshot " << i << " of " << snapshots.size() << ": " << fault;
    const int64_t collected = CentsOf(snapshots[i]["kpis"]["totalCollectedKES"]);
    EXPECT_GE(collected, last_collected) << "snapshot " << i;
    last_collected = collected;
  }
  std::printf("concurrency: %zu of %zu payments accepted, %zu snapshots\n", accepted, posted.size(),
              snapshots.size());
}

}  // namespace
}  // namespace zendra::reliability
