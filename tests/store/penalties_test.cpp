// Penalties: the charge, what it changes on the loan, and what it must leave alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/sql_peek.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

using ::testing::HasSubstr;

// Adds nothing to the shared loan-book base.
class PenaltyTest : public support::TLoanBookTest {};

TEST_F(PenaltyTest, APenaltyRaisesTheBalanceButNotTheDueDateOrThePayable) {
  const TLoanRecord loan = AddExampleLoan();
  // The loan is part paid first, so the balance reflects a payment. The clock is then moved so
  // that the penalty's date and stamp differ from the booking's.
  ASSERT_TRUE(Pay(loan.id, 5'000).ok);
  clock_.Set("2025-03-05 11:30:00");
  // A blank reason and an empty officer and date are expected to take defaults: the stock reason,
  // a default officer and the clock's date.
  const TApplyPenaltyResult r = db_.ApplyPenalty(loan.id, 250, "  ", "", "");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  const TPenaltyRecord& p = r.penalty;
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.penalty_no, "PNL-2025-0001");
  EXPECT_EQ(p.loan_id, loan.id);
  EXPECT_EQ(p.loan_no, "LN-2025-0001");
  EXPECT_EQ(p.borrower_name, "Wanjiru Kamau");
  EXPECT_EQ(p.penalty_date, "2025-03-05");
  EXPECT_DOUBLE_EQ(p.penalty_amount_kes, 250);
  EXPECT_EQ(p.reason, "Late installment penalty");
  EXPECT_EQ(p.applied_by, "Credit Officer");
  EXPECT_EQ(p.created_at, "2025-03-05 11:30:00");
  // The record is what was written.
  EXPECT_EQ(support::ColumnOf(File(), "SELECT penalty_no || '|' || loan_id || '|' || loan_no || "
                                      "'|' || borrower_name || '|' || penalty_date || '|' || "
                                      "penalty_amount_kes || '|' || reason || '|' || applied_by "
                                      "|| '|' || created_at FROM penalties"),
            std::vector<std::string>{"PNL-2025-0001|1|LN-2025-0001|Wanjiru Kamau|2025-03-05|250.0|"
                                     "Late installment penalty|Credit Officer|2025-03-05 11:30:00"});

  // 10,000 + 2,618.83 + 250 − 5,000 paid.
  EXPECT_DOUBLE_EQ(r.loan.total_penalties_kes, 250);
  EXPECT_DOUBLE_EQ(r.loan.balance_due_kes, 7'868.83);
  // The penalty raises only the balance due; the total payable, the amount paid, the next due date
  // and the status stay as they were.
  EXPECT_DOUBLE_EQ(r.loan.total_payable_kes, 12'618.83);
  EXPECT_DOUBLE_EQ(r.loan.total_paid_kes, 5'000);
  EXPECT_EQ(r.loan.next_due_date, "2025-03-01");
  EXPECT_EQ(r.loan.status, "ACTIVE");

  // Reason and officer are trimmed. A date with a time is cut to its date part and may lie before
  // the clock's day. Numbering continues at 0002.
  const TApplyPenaltyResult second =
      db_.ApplyPenalty(loan.id, 49.995, " Bounced cheque ", " Achieng ", "2025-02-15 08:00");
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.penalty.penalty_no, "PNL-2025-0002");
  EXPECT_DOUBLE_EQ(second.penalty.penalty_amount_kes, 50.00);  // 4999.5 rounds to even: 5000
  EXPECT_EQ(second.penalty.reason, "Bounced cheque");
  EXPECT_EQ(second.penalty.applied_by, "Achieng");
  EXPECT_EQ(second.penalty.penalty_date, "2025-02-15");
  EXPECT_DOUBLE_EQ(second.loan.total_penalties_kes, 300);
  // The balance grows by the rounded 50.00: 7,868.83 + 50 = 7,918.83.
  EXPECT_DOUBLE_EQ(second.loan.balance_due_kes, 7'918.83);
}

TEST_F(PenaltyTest, AmountsOfNothingAreRefusedAndACentIsEnough) {
  const TLoanRecord loan = AddExampleLoan();
  const double inf = std::numeric_limits<double>::infinity();
  // 0.004 and 0.005 are refused along with zero, a negative amount and the non-finite values. Both
  // come to 0.00 under half-to-even rounding, since 0.005 × 100 is 0.5, which goes to the even 0.
  for (double amount : {0.004, 0.005, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), inf,
                        -inf}) {
    const TApplyPenaltyResult r = db_.ApplyPenalty(loan.id, amount, "", "", "");
    EXPECT_FALSE(r.ok) << amount;
    EXPECT_EQ(r.message, "Penalty amount must be greater than KES 0.00.") << amount;
    EXPECT_EQ(r.penalty.id, 0);
    // A refusal returns default records and leaves the loan's balance untouched.
    EXPECT_EQ(r.loan.id, 0);
  }
  EXPECT_EQ(support::CountRows(File(), "penalties"), 0);
  EXPECT_DOUBLE_EQ(db_.GetLoan(loan.id)->balance_due_kes, 12'618.83);
  // A single cent is enough and raises the balance by exactly that.
  const TApplyPenaltyResult cent = db_.ApplyPenalty(loan.id, 0.01, "", "", "");
  ASSERT_TRUE(cent.ok);
  EXPECT_DOUBLE_EQ(cent.loan.balance_due_kes, 12'618.84);
}

TEST_F(PenaltyTest, ClosedOrMissingLoansAreRefused) {
  const TLoanRecord paid = AddExampleLoan("A1");
  ASSERT_TRUE(Pay(paid.id, 12'618.83).ok);
  const TLoanRecord marked = AddExampleLoan("B2");
  // The status is written directly in mixed case, and the shield must still treat the loan as
  // closed.
  support::ExecOn(File(), "UPDATE loans SET status = 'Closed' WHERE id = " +
                              std::to_string(marked.id));
  EXPECT_EQ(db_.ApplyPenalty(paid.id, 100, "", "", "").message,
            "LOAN CLOSED SHIELD: Cannot apply a penalty to closed loan LN-2025-0001.");
  EXPECT_EQ(db_.ApplyPenalty(marked.id, 100, "", "", "").message,
            "LOAN CLOSED SHIELD: Cannot apply a penalty to closed loan LN-2025-0002.");
  // Zero, negative and unknown ids get the not-found message instead.
  for (int32_t id : {0, -3, 99})
    EXPECT_EQ(db_.ApplyPenalty(id, 100, "", "", "").message, "Selected loan account was not found.");
  EXPECT_EQ(support::CountRows(File(), "penalties"), 0);

  // An active loan with nothing left to pay can still be charged.
  const TLoanRecord settled = AddExampleLoan("C3");
  support::ExecOn(File(), "UPDATE loans SET balance_due_kes = 0 WHERE id = " +
                              std::to_string(settled.id));
  EXPECT_TRUE(db_.ApplyPenalty(settled.id, 100, "", "", "").ok);
}

TEST_F(PenaltyTest, APenaltyMayNotRaiseTheBalancePastTenTrillion) {
  // The loan's payable sits exactly on the 10 trillion cap, so any penalty, even a cent, would
  // push the balance over. 1e307 gets the same message, not an amount error.
  const TLoanRecord loan =
      AddLoan(AddBorrower("A1"), 10'000'000'000'000.0, 0, "FLAT", 1, "MONTHS", "2025-01-01");
  for (double amount : {0.01, 1e307}) {
    const TApplyPenaltyResult r = db_.ApplyPenalty(loan.id, amount, "", "", "");
    EXPECT_FALSE(r.ok) << amount;
    EXPECT_EQ(r.message,
              "Penalty amount would raise the balance above KES 10,000,000,000,000.00.");
  }
  EXPECT_EQ(support::CountRows(File(), "penalties"), 0);
  // Once something is paid there is room again.
  ASSERT_TRUE(Pay(loan.id, 100).ok);
  // After a payment of 100 the balance is 100 below the cap, so a penalty of 100 fits exactly.
  EXPECT_TRUE(db_.ApplyPenalty(loan.id, 100, "", "", "").ok);
}

TEST_F(PenaltyTest, AFailedLoanUpdateLeavesNoPenaltyRow) {
  const TLoanRecord loan = AddExampleLoan();
  // Updates of loans are made to fail; the trigger this leaves is dropped by name further down.
  support::FailUpdatesOf(File(), "loans");
  // try/catch instead of EXPECT_THROW, so the error text can be checked too.
  try {
    db_.ApplyPenalty(loan.id, 250, "", "", "");
    ADD_FAILURE() << "the penalty was applied";
  } catch (const TDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("forced failure"));
  }
  // No penalty row may survive the failed loan update, and the loan keeps its totals.
  EXPECT_EQ(support::CountRows(File(), "penalties"), 0);
  const TLoanRecord now = *db_.GetLoan(loan.id);
  EXPECT_EQ(now.total_penalties_kes, 0);
  EXPECT_DOUBLE_EQ(now.balance_due_kes, 12'618.83);

  support::ExecOn(File(), "DROP TRIGGER fail_update_loans");
  const TApplyPenaltyResult r = db_.ApplyPenalty(loan.id, 250, "", "", "");
  ASSERT_TRUE(r.ok);
  // The failed attempt used up no penalty number.
  EXPECT_EQ(r.penalty.penalty_no, "PNL-2025-0001");
}

TEST_F(PenaltyTest, AnImpossiblePenaltyDateWritesNothing) {
  const TLoanRecord loan = AddExampleLoan();
  // April has no 31st, so TDateError is thrown and neither a penalty row nor a change to the loan
  // is left.
  EXPECT_THROW(db_.ApplyPenalty(loan.id, 250, "", "", "2025-04-31"), TDateError);
  EXPECT_EQ(support::CountRows(File(), "penalties"), 0);
  EXPECT_EQ(db_.GetLoan(loan.id)->total_penalties_kes, 0);
}

}  // namespace
}  // namespace zendra::store
