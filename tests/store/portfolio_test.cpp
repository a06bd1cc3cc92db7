// Portfolio figures: counts, balances, PAR buckets and collections, against today's date.
#include <gtest/gtest.h>

#include <string>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

// Checks GetPortfolioStats on a temporary loan book against hand-computed figures: counts of
// borrowers, loans and their states, disbursed and outstanding sums, portfolio-at-risk balances
// and ratio, collections split by allocation and channel, and row counts. Each test builds loans
// through the fixture helpers or the DB, moves the fixture clock or edits rows in the file
// directly to reach a chosen arrears age, then compares every field with ExpectStats. Money fields
// go through EXPECT_DOUBLE_EQ, which allows only a few units in the last place, so the figures
// must come back already rounded to the same cents as the literals.
void ExpectStats(const TPortfolioStats& got, const TPortfolioStats& want) {
  EXPECT_EQ(got.borrowers, want.borrowers);
  EXPECT_EQ(got.loans, want.loans);
  EXPECT_EQ(got.active_loans, want.active_loans);
  EXPECT_EQ(got.closed_loans, want.closed_loans);
  EXPECT_EQ(got.overdue_loans, want.overdue_loans);
  EXPECT_DOUBLE_EQ(got.principal_disbursed, want.principal_disbursed);
  EXPECT_DOUBLE_EQ(got.net_disbursed, want.net_disbursed);
  EXPECT_DOUBLE_EQ(got.outstanding_balance, want.outstanding_balance);
  EXPECT_DOUBLE_EQ(got.par_balance, want.par_balance);
  EXPECT_DOUBLE_EQ(got.par_ratio_pct, want.par_ratio_pct);
  EXPECT_DOUBLE_EQ(got.total_collected, want.total_collected);
  EXPECT_DOUBLE_EQ(got.principal_collected, want.principal_collected);
  EXPECT_DOUBLE_EQ(got.interest_collected, want.interest_collected);
  EXPECT_DOUBLE_EQ(got.penalties_collected, want.penalties_collected);
  EXPECT_DOUBLE_EQ(got.processing_fees, want.processing_fees);
  EXPECT_DOUBLE_EQ(got.penalties_charged, want.penalties_charged);
  EXPECT_DOUBLE_EQ(got.contractual_interest, want.contractual_interest);
  EXPECT_DOUBLE_EQ(got.collected_mpesa, want.collected_mpesa);
  EXPECT_DOUBLE_EQ(got.collected_cash, want.collected_cash);
  EXPECT_DOUBLE_EQ(got.collected_bank, want.collected_bank);
  EXPECT_DOUBLE_EQ(got.current_balance, want.current_balance);
  EXPECT_DOUBLE_EQ(got.par_1_30_balance, want.par_1_30_balance);
  EXPECT_DOUBLE_EQ(got.par_31_90_balance, want.par_31_90_balance);
  EXPECT_DOUBLE_EQ(got.par_90_plus_balance, want.par_90_plus_balance);
  EXPECT_EQ(got.repayments, want.repayments);
  EXPECT_EQ(got.penalties, want.penalties);
}

// Fixture over the shared loan-book base, which supplies db_, clock_ and the database file.
// SetNextDue writes the next due date straight into the loans table, past the DB's own schedule
// logic, so a test can put a loan at any arrears age relative to the clock.
class PortfolioTest : public support::TLoanBookTest {
 protected:
  void SetNextDue(int32_t loan_id, const std::string& date) {
    support::ExecOn(File(), "UPDATE loans SET next_due_date = '" + date + "' WHERE id = " +
                                std::to_string(loan_id));
  }
};

// With no rows every count and sum is zero, and the PAR ratio is expected as 0 even though the
// outstanding balance it would be divided by is zero.
TEST_F(PortfolioTest, AnEmptyBookIsAllZeros) {
  ExpectStats(db_.GetPortfolioStats(), TPortfolioStats{});
}

TEST_F(PortfolioTest, OneLoanDueYesterdayAndOneCurrent) {
  const TLoanRecord late = AddExampleLoan("A1");
  ASSERT_TRUE(Pay(late.id, 5'000, "M-Pesa", "QK12A").ok);  // 7,618.83 left, next due 2025-03-01
  // Rate 0 for one month from 2025-03-01, so it owes exactly 2,381.17 and its first due date has
  // not arrived by 2025-03-02; outstanding then totals 7,618.83 + 2,381.17 = 10,000.
  AddLoan(AddBorrower("B2"), 2'381.17, 0, "FLAT", 1, "MONTHS", "2025-03-01");
  // One day past the late loan's 2025-03-01 due date, which puts its 7,618.83 in PAR 1-30 and
  // makes it the only overdue loan; par_ratio_pct is 7,618.83 × 100 ÷ 10,000 = 76.1883, expected
  // rounded to 76.19.
  clock_.Set("2025-03-02 08:00:00");
  ExpectStats(db_.GetPortfolioStats(),
              {.borrowers = 2,
               .loans = 2,
               .active_loans = 2,
               .closed_loans = 0,
               .overdue_loans = 1,
               .principal_disbursed = 12'381.17,
               .net_disbursed = 12'381.17,
               .outstanding_balance = 10'000.00,
               .par_balance = 7'618.83,
               .par_ratio_pct = 76.19,
               .total_collected = 5'000,
               .principal_collected = 2'381.17,
               .interest_collected = 2'618.83,
               .penalties_collected = 0,
               .processing_fees = 0,
               .penalties_charged = 0,
               .contractual_interest = 2'618.83,
               .collected_mpesa = 5'000,
               .collected_cash = 0,
               .collected_bank = 0,
               .current_balance = 2'381.17,
               .par_1_30_balance = 7'618.83,
               .par_31_90_balance = 0,
               .par_90_plus_balance = 0,
               .repayments = 1,
               .penalties = 0});
}

TEST_F(PortfolioTest, BalancesLandInTheirBucketsAtEachBoundary) {
  // Today is 2025-03-01. Each loan of rate 0 owes exactly its principal.
  const int32_t b = AddBorrower("A1");
  const struct {
    double balance;
    const char* next_due;
  } loans[] = {{500, "2025-03-01"},     // due today: current
               {1'000, "2025-01-30"},   // 30 days
               {2'000, "2025-01-29"},   // 31 days
               {3'000, "2024-12-01"},   // 90 days
               {4'000, "2024-11-30"}};  // 91 days
  // Every loan starts on 2024-06-01, and SetNextDue then overrides its due date, so only the
  // overridden date decides the bucket: the 2,000 and 3,000 loans share PAR 31-90 for 5,000, and
  // the four past-due loans make par_balance 10,000.
  for (const auto& l : loans)
    SetNextDue(AddLoan(b, l.balance, 0, "FLAT", 1, "MONTHS", "2024-06-01").id, l.next_due);
  ExpectStats(db_.GetPortfolioStats(),
              {.borrowers = 1,
               .loans = 5,
               .active_loans = 5,
               .closed_loans = 0,
               .overdue_loans = 4,
               .principal_disbursed = 10'500,
               .net_disbursed = 10'500,
               .outstanding_balance = 10'500,
               .par_balance = 10'000,
               .par_ratio_pct = 95.24,  // 10,000 × 100 ÷ 10,500 = 95.238…
               .total_collected = 0,
               .principal_collected = 0,
               .interest_collected = 0,
               .penalties_collected = 0,
               .processing_fees = 0,
               .penalties_charged = 0,
               .contractual_interest = 0,
               .collected_mpesa = 0,
               .collected_cash = 0,
               .collected_bank = 0,
               .current_balance = 500,
               .par_1_30_balance = 1'000,
               .par_31_90_balance = 5'000,
               .par_90_plus_balance = 4'000,
               .repayments = 0,
               .penalties = 0});
}

TEST_F(PortfolioTest, ClosedLoansCountOnlyInTheirTotalsAndOddChannelsOnlyInTheCollected) {
  // Closed: 1,000 flat at 10 % for a month with a fee of 50 and a penalty of 20, paid by bank.
  const int32_t b = AddBorrower("A1");
  // 10 % flat for one month gives 100 of interest; the fee of 50 is counted against the
  // disbursement, so net_disbursed is 1,000 − 50 + 2,000 = 2,950.
  const TDisburseResult closed = db_.DisburseLoan(b, 1'000, 10, "FLAT", 1, "MONTHS", 50, "", 0,
                                                  "", "", "", "2025-01-01");
  ASSERT_TRUE(closed.ok);
  ASSERT_TRUE(db_.ApplyPenalty(closed.loan.id, 20, "", "", "").ok);
  // 1,120 covers the 20 penalty, the 100 interest and the 1,000 principal exactly, which closes
  // the loan; all of it counts under collected_bank.
  ASSERT_EQ(Pay(closed.loan.id, 1'120, "Bank").loan.status, "CLOSED");
  // Active with nothing left to pay and a due date long past: active, current, not overdue.
  const TLoanRecord empty = AddLoan(AddBorrower("B2"), 2'000, 0, "FLAT", 2, "MONTHS", "2024-01-01");
  // A zero balance keeps this loan active yet outside every arrears bucket, so overdue_loans stays
  // 0 and current_balance 0 despite a due date long past.
  support::ExecOn(File(), "UPDATE loans SET balance_due_kes = 0 WHERE id = " +
                              std::to_string(empty.id));
  // A payment channel written by some other program.
  support::ExecOn(File(), "INSERT INTO repayments (receipt_no, loan_id, loan_no, borrower_id, "
                          "borrower_name, payment_date, amount_paid_kes, principal_alloc_kes, "
                          "balance_after_kes, payment_mode, created_at) VALUES ('RPY-CARD', " +
                              std::to_string(empty.id) +
                              ", '', 2, '', '2025-02-01', 70, 70, 0, 'Card', '')");
  // The 70 Card row adds to total_collected (1,120 + 70 = 1,190) and principal_collected (1,000 +
  // 70 = 1,070) and counts as the second repayment, but lands in none of the three channel sums.
  ExpectStats(db_.GetPortfolioStats(),
              {.borrowers = 2,
               .loans = 2,
               .active_loans = 1,
               .closed_loans = 1,
               .overdue_loans = 0,
               .principal_disbursed = 3'000,
               .net_disbursed = 2'950,
               .outstanding_balance = 0,
               .par_balance = 0,
               .par_ratio_pct = 0,
               .total_collected = 1'190,
               .principal_collected = 1'070,
               .interest_collected = 100,
               .penalties_collected = 20,
               .processing_fees = 50,
               .penalties_charged = 20,
               .contractual_interest = 100,
               .collected_mpesa = 0,
               .collected_cash = 0,
               .collected_bank = 1'120,
               .current_balance = 0,
               .par_1_30_balance = 0,
               .par_31_90_balance = 0,
               .par_90_plus_balance = 0,
               .repayments = 2,
               .penalties = 1});
}

}  // namespace
}  // namespace zendra::store
