// Repayment posting: the shields, the allocation waterfall, the next due date and the
// all-or-nothing write of the receipt and the loan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

using ::testing::HasSubstr;

// Exercises PostRepayment, mostly through the fixture's Pay helper, on the example loan of 10,000
// at 10 % over four months from 2025-01-01, with the clock at 2025-03-01 09:00:00 unless moved. A
// payment must pass the shields on amount, missing or settled loan, confirmation-code form,
// duplicate reference and overpayment; it is then split penalty first, interest next, principal
// last, and the next due date follows the schedule lines that interest and principal paid cover.
// The receipt insert and the loan update stand or fall together. ExpectUntouched compares the loan
// columns a repayment can change with a snapshot.
class RepaymentTest : public support::TLoanBookTest {
 protected:
  // Every loan column a repayment may change, to show that a refusal changed none of them.
  void ExpectUntouched(const TLoanRecord& before) {
    // Reads the loan back from the database rather than from a returned record, so any write that
    // was not rolled back shows up as a mismatch.
    const TLoanRecord now = *db_.GetLoan(before.id);
    EXPECT_EQ(now.penalties_paid_kes, before.penalties_paid_kes);
    EXPECT_EQ(now.interest_paid_kes, before.interest_paid_kes);
    EXPECT_EQ(now.principal_paid_kes, before.principal_paid_kes);
    EXPECT_EQ(now.total_paid_kes, before.total_paid_kes);
    EXPECT_EQ(now.balance_due_kes, before.balance_due_kes);
    EXPECT_EQ(now.next_due_date, before.next_due_date);
    EXPECT_EQ(now.status, before.status);
    EXPECT_EQ(now.closed_at, before.closed_at);
  }
};

TEST_F(RepaymentTest, FiveThousandThenTheRestPlusOneCentClosesTheLoan) {
  // 10,000 at 10 % over 4 months from 2025-01-01: lines due on the 1st, Feb to May, each
  // 3,154.71 but the last 3,154.70; interest 2,618.83 in all.
  const TLoanRecord loan = AddExampleLoan();
  // The payment date is given explicitly while created_at still comes from the clock; the checks
  // below show the mode normalised to Cash, a blank received_by replaced by a default name, and
  // the notes trimmed.
  const TPostRepaymentResult first =
      db_.PostRepayment(loan.id, 5'000, "cash", "", "  ", "2025-02-20", " first instalment ");
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.message, "");
  const TRepaymentRecord& r = first.repayment;
  EXPECT_EQ(r.receipt_no, "RPY-2025-0001");
  EXPECT_EQ(r.loan_id, loan.id);
  EXPECT_EQ(r.loan_no, "LN-2025-0001");
  EXPECT_EQ(r.borrower_id, loan.borrower_id);
  EXPECT_EQ(r.borrower_name, "Wanjiru Kamau");
  EXPECT_EQ(r.payment_date, "2025-02-20");
  EXPECT_DOUBLE_EQ(r.amount_paid_kes, 5'000);
  EXPECT_DOUBLE_EQ(r.penalty_alloc_kes, 0);
  // All 2,618.83 of interest is taken before any principal, although only one line is due by
  // 2025-02-20, leaving 5,000 − 2,618.83 = 2,381.17 for principal.
  EXPECT_DOUBLE_EQ(r.interest_alloc_kes, 2'618.83);
  EXPECT_DOUBLE_EQ(r.principal_alloc_kes, 2'381.17);
  EXPECT_DOUBLE_EQ(r.balance_after_kes, 7'618.83);
  EXPECT_EQ(r.payment_mode, "Cash");
  EXPECT_EQ(r.mpesa_ref, "");
  EXPECT_EQ(r.received_by, "Loan Officer");
  EXPECT_EQ(r.notes, "first instalment");
  EXPECT_EQ(r.created_at, "2025-03-01 09:00:00");
  EXPECT_DOUBLE_EQ(first.loan.interest_paid_kes, 2'618.83);
  EXPECT_DOUBLE_EQ(first.loan.principal_paid_kes, 2'381.17);
  EXPECT_DOUBLE_EQ(first.loan.total_paid_kes, 5'000);
  EXPECT_DOUBLE_EQ(first.loan.balance_due_kes, 7'618.83);
  // 5,000 covers the first line (3,154.71) but not two (6,309.42): the second line is next.
  EXPECT_EQ(first.loan.next_due_date, "2025-03-01");
  EXPECT_EQ(first.loan.status, "ACTIVE");
  EXPECT_EQ(first.loan.par_bucket, "Current");
  // The records handed back are exactly what the book now holds.
  EXPECT_EQ(first.repayment, *db_.GetRepayment(first.repayment.id));
  EXPECT_EQ(first.loan, *db_.GetLoan(loan.id));

  // 7,618.85 is two cents over the 7,618.83 left and is refused; the allowance is a single cent,
  // as the last payment shows.
  const TPostRepaymentResult too_much = Pay(loan.id, 7'618.85);
  EXPECT_FALSE(too_much.ok);
  EXPECT_EQ(too_much.message,
            "OVERPAYMENT SHIELD: Amount KES 7,618.85 exceeds remaining loan balance KES 7,618.83.");

  clock_.Set("2025-03-10 16:45:30");
  // One cent over is accepted and the extra cent goes to principal, so principal_paid_kes reaches
  // 10,000.01 and total_paid_kes 5,000 + 7,618.84 = 12,618.84.
  const TPostRepaymentResult last = Pay(loan.id, 7'618.84);
  ASSERT_TRUE(last.ok) << last.message;
  EXPECT_EQ(last.repayment.receipt_no, "RPY-2025-0002");
  EXPECT_DOUBLE_EQ(last.repayment.interest_alloc_kes, 0);
  EXPECT_DOUBLE_EQ(last.repayment.principal_alloc_kes, 7'618.84);  // 7,618.83 + the spare cent
  EXPECT_DOUBLE_EQ(last.repayment.balance_after_kes, 0);
  EXPECT_DOUBLE_EQ(last.loan.principal_paid_kes, 10'000.01);
  EXPECT_DOUBLE_EQ(last.loan.total_paid_kes, 12'618.84);
  EXPECT_DOUBLE_EQ(last.loan.balance_due_kes, 0);
  EXPECT_EQ(last.loan.status, "CLOSED");
  // closed_at takes the moved clock's full timestamp, not the payment date.
  EXPECT_EQ(last.loan.closed_at, "2025-03-10 16:45:30");
  EXPECT_EQ(last.loan.next_due_date, "2025-05-01");  // the maturity date
  EXPECT_EQ(last.loan.par_bucket, "Closed");
  EXPECT_EQ(last.repayment, *db_.GetRepayment(last.repayment.id));
  EXPECT_EQ(last.loan, *db_.GetLoan(loan.id));

  const TPostRepaymentResult after = Pay(loan.id, 1);
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.message, "LOAN CLOSED SHIELD: Loan LN-2025-0001 is already fully settled.");
  // Only the two accepted receipts exist: neither the overpayment nor the attempt after closure
  // wrote a row.
  EXPECT_EQ(support::CountRows(File(), "repayments"), 2);
}

// Each amount is paid on a fresh example loan, so the cases do not add up. A line counts as
// covered when interest and principal paid reach its running total less one cent, and the loan
// closes once a cent or less is left: 12,618.80 leaves 0.03 and stays active on the last line.
TEST_F(RepaymentTest, NextDueDateIsTheFirstLineThePaymentsDoNotCover) {
  // Running totals of the example schedule: 3,154.71, 6,309.42, 9,464.13, 12,618.83.
  const struct {
    double amount;
    const char* next_due;
    const char* status;
  } cases[] = {{1'000, "2025-02-01", "ACTIVE"},      {3'154.69, "2025-02-01", "ACTIVE"},
               {3'154.70, "2025-03-01", "ACTIVE"},   // a cent short still counts as covered
               {3'154.71, "2025-03-01", "ACTIVE"},   {6'309.42, "2025-04-01", "ACTIVE"},
               {9'464.13, "2025-05-01", "ACTIVE"},   {12'618.80, "2025-05-01", "ACTIVE"},
               {12'618.82, "2025-05-01", "CLOSED"}};  // 0.01 left counts as settled
  int n = 0;
  for (const auto& c : cases) {
    const TLoanRecord loan = AddExampleLoan("ID" + std::to_string(++n));
    const TPostRepaymentResult r = Pay(loan.id, c.amount);
    ASSERT_TRUE(r.ok) << c.amount << ": " << r.message;
    EXPECT_EQ(r.loan.next_due_date, c.next_due) << c.amount;
    EXPECT_EQ(r.loan.status, c.status) << c.amount;
  }
}

TEST_F(RepaymentTest, ALineWithinACentOfCoveredCountsWhateverTheDoubleSumLooksLike) {
  // Two lines of 128.11; after paying 128.10, 128.10 + 0.01 is 128.10999999999999 as a double.
  const TLoanRecord loan =
      AddLoan(AddBorrower("A1"), 256.22, 0, "FLAT", 2, "MONTHS", "2025-01-01");
  // 128.10 leaves the first 128.11 line one cent short, which still counts as covered, so the next
  // due date moves to the second line on 2025-03-01.
  const TPostRepaymentResult r = Pay(loan.id, 128.10);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.loan.next_due_date, "2025-03-01");
}

// A one-line loan of 128.10 at rate 0: 128.12 is two cents over and refused, while 128.11 is taken
// in full as principal and closes the loan, even though 128.10 + 0.01 is not exactly 128.11 as a
// double.
TEST_F(RepaymentTest, OneCentOverTheBalanceIsAcceptedWhateverTheDoubleSumLooksLike) {
  const int32_t b = AddBorrower("A1");
  const TLoanRecord small = AddLoan(b, 128.10, 0, "FLAT", 1, "MONTHS", "2025-01-01");
  const TPostRepaymentResult two_cents = Pay(small.id, 128.12);
  EXPECT_FALSE(two_cents.ok);
  EXPECT_EQ(two_cents.message,
            "OVERPAYMENT SHIELD: Amount KES 128.12 exceeds remaining loan balance KES 128.10.");
  const TPostRepaymentResult one_cent = Pay(small.id, 128.11);
  ASSERT_TRUE(one_cent.ok) << one_cent.message;
  EXPECT_DOUBLE_EQ(one_cent.repayment.principal_alloc_kes, 128.11);
  EXPECT_EQ(one_cent.loan.status, "CLOSED");
}

TEST_F(RepaymentTest, PenaltiesAreCollectedFirstAndDoNotMoveTheDueDate) {
  const TLoanRecord loan = AddExampleLoan();
  // The penalty adds 500 to the balance: 12,618.83 + 500 = 13,118.83.
  ASSERT_TRUE(db_.ApplyPenalty(loan.id, 500, "", "", "").ok);
  const TPostRepaymentResult small = Pay(loan.id, 300);
  ASSERT_TRUE(small.ok);
  EXPECT_DOUBLE_EQ(small.repayment.penalty_alloc_kes, 300);
  EXPECT_DOUBLE_EQ(small.repayment.interest_alloc_kes, 0);
  EXPECT_DOUBLE_EQ(small.repayment.principal_alloc_kes, 0);
  EXPECT_DOUBLE_EQ(small.loan.balance_due_kes, 12'818.83);  // 12,618.83 + 500 − 300
  // Money that went to penalties covers no schedule line, so the due date stays on the first line.
  EXPECT_EQ(small.loan.next_due_date, "2025-02-01");

  // 200 of penalty left, then all 2,618.83 of interest, then principal.
  const TPostRepaymentResult big = Pay(loan.id, 5'700);
  ASSERT_TRUE(big.ok);
  EXPECT_DOUBLE_EQ(big.repayment.penalty_alloc_kes, 200);
  EXPECT_DOUBLE_EQ(big.repayment.interest_alloc_kes, 2'618.83);
  EXPECT_DOUBLE_EQ(big.repayment.principal_alloc_kes, 2'881.17);
  EXPECT_DOUBLE_EQ(big.loan.penalties_paid_kes, 500);
  EXPECT_DOUBLE_EQ(big.loan.total_paid_kes, 6'000);
  // 13,118.83 − 6,000 = 7,118.83 left.
  EXPECT_DOUBLE_EQ(big.loan.balance_due_kes, 7'118.83);
  // Covered is interest and principal only: 5,500 passes the first line, not the second.
  EXPECT_EQ(big.loan.next_due_date, "2025-03-01");
}

// The refused and accepted attempts go to the first loan and the repeats to the second, so a used
// code is refused across loans, not just on its own loan.
TEST_F(RepaymentTest, MpesaPaymentsNeedAFreshConfirmationCode) {
  const TLoanRecord first = AddExampleLoan("A1");
  const TLoanRecord second = AddExampleLoan("B2");
  const struct {
    const char* mode;
    const char* reference;
    const char* message;
  } refused[] = {
      {"M-Pesa", "qk1 2",
       "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
       "characters)."},
      {"mobile money", "",
       "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
       "characters)."},
      {"mpesa", "--_--",
       "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
       "characters)."}};
  // Each mode here normalises to M-Pesa, which needs at least five characters after sanitising:
  // qk1 2 keeps four, the empty one none, and --_-- fewer than five; none of them writes a row.
  for (const auto& c : refused) {
    const TPostRepaymentResult r = Pay(first.id, 100, c.mode, c.reference);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message) << c.mode << " " << c.reference;
  }
  EXPECT_EQ(support::CountRows(File(), "repayments"), 0);

  // Accepted, with the mode stored as M-Pesa and the code upper-cased.
  const TPostRepaymentResult ok = Pay(first.id, 100, "Mobile money", "qk12a");
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.repayment.payment_mode, "M-Pesa");
  EXPECT_EQ(ok.repayment.mpesa_ref, "QK12A");
  // Both spellings sanitise to QK12A, so spaces, dashes, underscores and letter case do not hide a
  // reuse.
  for (const char* again : {"QK12A", " q-k_1 2a "}) {
    const TPostRepaymentResult dup = Pay(second.id, 100, "M-Pesa", again);
    EXPECT_FALSE(dup.ok);
    EXPECT_EQ(dup.message,
              "DUPLICATE M-PESA REF SHIELD: Reference QK12A was already used on receipt "
              "RPY-2025-0001.")
        << again;
  }
  EXPECT_EQ(support::CountRows(File(), "repayments"), 1);
}

TEST_F(RepaymentTest, SlipNumbersAreOptionalButUniqueAcrossEveryMode) {
  const TLoanRecord loan = AddExampleLoan();
  // An empty reference is never treated as a duplicate, so three cash payments without one all
  // post.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Pay(loan.id, 10, "Cash", "").ok);
  const TPostRepaymentResult slip = Pay(loan.id, 10, "Cash", "slip-001");
  ASSERT_TRUE(slip.ok);
  EXPECT_EQ(slip.repayment.receipt_no, "RPY-2025-0004");
  // The dash is dropped and letters upper-cased before storing, and later lookups compare against
  // this stored form.
  EXPECT_EQ(slip.repayment.mpesa_ref, "SLIP001");
  ASSERT_TRUE(Pay(loan.id, 10, "M-Pesa", "RKT55XY").ok);  // RPY-2025-0005

  const struct {
    const char* mode;
    const char* reference;
    const char* message;
  } refused[] = {
      {"Cash", "SLIP001",
       "DUPLICATE PAYMENT REF SHIELD: Reference SLIP001 was already used on receipt "
       "RPY-2025-0004."},
      {"Bank", "slip 001",
       "DUPLICATE PAYMENT REF SHIELD: Reference SLIP001 was already used on receipt "
       "RPY-2025-0004."},
      {"M-Pesa", "slip001",
       "DUPLICATE M-PESA REF SHIELD: Reference SLIP001 was already used on receipt "
       "RPY-2025-0004."},
      {"cheque", "rkt55xy",
       "DUPLICATE PAYMENT REF SHIELD: Reference RKT55XY was already used on receipt "
       "RPY-2025-0005."}};
  // A stored reference blocks a later payment in any mode; the message names M-PESA only when the
  // refused payment is itself M-Pesa, and cheque counts as Bank.
  for (const auto& c : refused) {
    const TPostRepaymentResult r = Pay(loan.id, 10, c.mode, c.reference);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message) << c.mode << " " << c.reference;
  }
  EXPECT_EQ(support::CountRows(File(), "repayments"), 5);
}

TEST_F(RepaymentTest, AmountsOfNothingAndMissingOrSettledLoansAreRefused) {
  const TLoanRecord loan = AddExampleLoan("A1");
  const double inf = std::numeric_limits<double>::infinity();
  // 0.004 and 0.005 fall short of a cent and are refused like zero, negatives, NaN and both
  // infinities, each with empty records in the result; 0.006 further down rounds up to 0.01 and is
  // accepted.
  for (double amount : {0.004, 0.005, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), inf,
                        -inf}) {
    const TPostRepaymentResult r = Pay(loan.id, amount);
    EXPECT_FALSE(r.ok) << amount;
    EXPECT_EQ(r.message, "Repayment amount must be greater than KES 0.00.") << amount;
    EXPECT_EQ(r.repayment.id, 0);
    EXPECT_EQ(r.loan.id, 0);
  }
  // Ids that match no row, zero and negative included.
  for (int32_t id : {0, -1, 99}) {
    EXPECT_EQ(Pay(id, 100).message, "Selected loan account was not found.") << id;
  }
  // A loan closed in any letter case, or whose balance is down to a cent, is settled.
  const TLoanRecord lower = AddExampleLoan("B2");
  const TLoanRecord cent = AddExampleLoan("C3");
  // Status is compared regardless of letter case, and a balance of 0.01 counts as settled, so both
  // loans get the closed shield rather than posting.
  support::ExecOn(File(), "UPDATE loans SET status = 'closed' WHERE id = " +
                              std::to_string(lower.id));
  support::ExecOn(File(), "UPDATE loans SET balance_due_kes = 0.01 WHERE id = " +
                              std::to_string(cent.id));
  EXPECT_EQ(Pay(lower.id, 100).message,
            "LOAN CLOSED SHIELD: Loan LN-2025-0002 is already fully settled.");
  EXPECT_EQ(Pay(cent.id, 0.01).message,
            "LOAN CLOSED SHIELD: Loan LN-2025-0003 is already fully settled.");
  EXPECT_EQ(support::CountRows(File(), "repayments"), 0);
  // None of the refusals above changed the first loan.
  ExpectUntouched(loan);

  const TPostRepaymentResult smallest = Pay(loan.id, 0.006);  // rounds to a cent
  ASSERT_TRUE(smallest.ok);
  EXPECT_DOUBLE_EQ(smallest.repayment.amount_paid_kes, 0.01);
}

TEST_F(RepaymentTest, PaymentDateDefaultsToTodayAndAnImpossibleOneWritesNothing) {
  const TLoanRecord loan = AddExampleLoan();
  // An empty payment date falls back to the clock's date, 2025-03-01.
  const TPostRepaymentResult r = db_.PostRepayment(loan.id, 100, "Cash", "", "Achieng", "", "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.repayment.payment_date, "2025-03-01");
  EXPECT_EQ(r.repayment.received_by, "Achieng");
  // A well-formed but impossible date throws TDateError instead of returning a refusal, and the
  // row count stays at 1.
  EXPECT_THROW(db_.PostRepayment(loan.id, 100, "Cash", "", "", "2025-02-30", ""), TDateError);
  EXPECT_EQ(support::CountRows(File(), "repayments"), 1);
}

TEST_F(RepaymentTest, AFailedLoanUpdateLeavesNeitherRowBehind) {
  const TLoanRecord loan = AddExampleLoan();
  // Installs a trigger that makes every update of the loans table fail, so the loan update inside
  // PostRepayment throws TDatabaseError.
  support::FailUpdatesOf(File(), "loans");
  try {
    Pay(loan.id, 5'000, "M-Pesa", "QK71ABC9");
    ADD_FAILURE() << "the repayment was posted";
  } catch (const TDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("forced failure"));
  }
  // No repayment row survives, the loan is unchanged and the reference cannot be found, so the
  // insert and the update are kept together or not at all.
  EXPECT_EQ(support::CountRows(File(), "repayments"), 0);
  ExpectUntouched(loan);
  EXPECT_EQ(db_.FindReceiptByReference("QK71ABC9"), std::nullopt);

  // Once the fault is gone the same payment posts, with the first receipt number.
  support::ExecOn(File(), "DROP TRIGGER fail_update_loans");
  const TPostRepaymentResult r = Pay(loan.id, 5'000, "M-Pesa", "QK71ABC9");
  ASSERT_TRUE(r.ok) << r.message;
  // The failed attempt used up no receipt number.
  EXPECT_EQ(r.repayment.receipt_no, "RPY-2025-0001");
}

TEST_F(RepaymentTest, AFailedInsertLeavesTheLoanAsItWas) {
  const TLoanRecord loan = AddExampleLoan();
  // This time the repayment insert fails; the loan's balances, due date and status must still
  // match the snapshot.
  support::FailInsertsInto(File(), "repayments");
  EXPECT_THROW(Pay(loan.id, 5'000), TDatabaseError);
  EXPECT_EQ(support::CountRows(File(), "repayments"), 0);
  ExpectUntouched(loan);
}

TEST_F(RepaymentTest, RepaymentsAreFoundByIdAndByReceiptNumberInAnyCase) {
  const TLoanRecord loan = AddExampleLoan();
  const TPostRepaymentResult r = Pay(loan.id, 100);
  ASSERT_TRUE(r.ok);
  // The lookup trims surrounding spaces and ignores letter case.
  EXPECT_EQ(db_.GetRepaymentByReceiptNo(" rpy-2025-0001 ")->id, r.repayment.id);
  EXPECT_EQ(db_.GetRepayment(r.repayment.id)->receipt_no, "RPY-2025-0001");
  // An unused number and blank input find nothing, and neither do ids 0, -1 or the unused 2.
  for (const char* no : {"RPY-2025-0002", "", "  "})
    EXPECT_FALSE(db_.GetRepaymentByReceiptNo(no).has_value()) << no;
  for (int32_t id : {0, -1, 2}) EXPECT_FALSE(db_.GetRepayment(id).has_value()) << id;
}

}  // namespace
}  // namespace zendra::store
