// Loan disbursement: the booked row, the refusals, the credit limit shield and lookups.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

// Non-finite values for the refusal tables; each must be turned away like an out-of-range amount
// and never booked.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fixture over the shared loan-book test base, which provides db_ and File() to the tests below.
class LoanTest : public support::TLoanBookTest {
 protected:
  // Saves a borrower whose collateral is a car logbook worth 800,000, with the given description,
  // and returns the new id. It uses EXPECT, not ASSERT, because ASSERT can only return from a void
  // function.
  int32_t AddLogbookBorrower(const std::string& description) {
    const TSaveBorrowerResult r = db_.SaveBorrower(0, "Wanjiru Kamau", "A1234567", "0712345678", "",
                                                   0, "car logbook", description, 800'000, "");
    EXPECT_TRUE(r.ok) << r.message;
    return r.borrower_id;
  }

  // Disburses on fixed terms: reducing balance, monthly, no collateral, guarantor or officer,
  // dated 2025-01-15. Only the borrower, principal, rate, term and fee vary.
  TDisburseResult Disburse(int32_t borrower_id, double principal, double rate = 10,
                           int32_t term = 4, double fee = 0) {
    return db_.DisburseLoan(borrower_id, principal, rate, "REDUCING", term, "MONTHS", fee, "", 0,
                            "", "", "", "2025-01-15");
  }
};

TEST_F(LoanTest, ABookedLoanCarriesItsQuoteAndItsBorrowersDetails) {
  const int32_t borrower_id = AddLogbookBorrower("KCA 123X");
  // Mode and unit are given in lower case, the guarantor fields are padded and the officer is a
  // single blank; the record is expected to normalise all of them.
  const TDisburseResult r = db_.DisburseLoan(borrower_id, 10'000, 10, "reducing", 4, "monthly", 300,
                                             "", 0, " Juma Otieno ", "0722 000 111", " ",
                                             "2025-01-15");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  const TLoanRecord& l = r.loan;
  EXPECT_EQ(l.id, 1);
  EXPECT_EQ(l.loan_no, "LN-2025-0001");
  EXPECT_EQ(l.borrower_id, borrower_id);
  EXPECT_EQ(l.borrower_name, "Wanjiru Kamau");
  // The borrower's local number and the guarantor's spaced number are both expected back in +254
  // form.
  EXPECT_EQ(l.borrower_phone, "+254712345678");
  EXPECT_DOUBLE_EQ(l.principal_kes, 10'000);
  EXPECT_DOUBLE_EQ(l.interest_rate_pct, 10);
  EXPECT_EQ(l.interest_mode, "REDUCING");
  EXPECT_EQ(l.term_count, 4);
  EXPECT_EQ(l.term_unit, "MONTHS");
  EXPECT_DOUBLE_EQ(l.processing_fee_kes, 300);
  // Net disbursed is 10,000 − 300 fee = 9,700. The interest, payable and instalment figures match
  // the four-month reducing quote of the schedule tests.
  EXPECT_DOUBLE_EQ(l.net_disbursed_kes, 9'700);
  EXPECT_DOUBLE_EQ(l.total_interest_kes, 2'618.83);
  EXPECT_DOUBLE_EQ(l.total_payable_kes, 12'618.83);
  EXPECT_DOUBLE_EQ(l.installment_kes, 3'154.71);
  // At booking nothing is paid and no penalty exists, so the balance due equals the total payable
  // and the paid and penalty fields sum to zero.
  EXPECT_DOUBLE_EQ(l.balance_due_kes, 12'618.83);
  EXPECT_EQ(l.total_penalties_kes + l.principal_paid_kes + l.interest_paid_kes +
                l.penalties_paid_kes + l.total_paid_kes,
            0);
  EXPECT_EQ(l.collateral_desc, "Logbook \xE2\x80\x94 KCA 123X");
  EXPECT_DOUBLE_EQ(l.collateral_value_kes, 800'000);
  EXPECT_EQ(l.guarantor_name, "Juma Otieno");
  EXPECT_EQ(l.guarantor_phone, "+254722000111");
  // A blank officer name falls back to a default name.
  EXPECT_EQ(l.loan_officer, "Loan Officer");
  EXPECT_EQ(l.disbursed_date, "2025-01-15");
  EXPECT_EQ(l.next_due_date, "2025-02-15");
  EXPECT_EQ(l.maturity_date, "2025-05-15");
  EXPECT_EQ(l.status, "ACTIVE");
  EXPECT_EQ(l.closed_at, "");
  // This stamp shows the fixture's clock at 2025-03-01 09:00:00, and the overdue figures below are
  // measured from it.
  EXPECT_EQ(l.created_at, "2025-03-01 09:00:00");
  // Booked back-dated, the first instalment already lies 14 days behind the clock.
  EXPECT_TRUE(l.is_overdue);
  // From 2025-02-15 to 2025-03-01 is 14 days, which falls in the 1–30 day bucket.
  EXPECT_EQ(l.days_past_due, 14);
  EXPECT_EQ(l.par_bucket, "PAR 1-30 Days");
}

// Several cases break more than one input, and the expected message shows the order of checks:
// borrower, principal, rate, term, then fee. {999, 50, 300, 0, 0} fails on the borrower although
// its principal, rate and term are out of range too, while {b, 50, 300, 0, 0} fails on the
// principal before the rate.
TEST_F(LoanTest, BrokenTermsAreRefusedInOrderAndWriteNothing) {
  const int32_t b = AddBorrower("A1");
  const struct {
    int32_t borrower;
    double principal, rate;
    int32_t term;
    double fee;
    const char* message;
  } cases[] = {
      {999, 50, 300, 0, 0, "Please select a registered borrower before disbursing a loan."},
      {0, 1000, 10, 4, 0, "Please select a registered borrower before disbursing a loan."},
      {b, 99.99, 10, 4, 0, "Loan principal must be at least KES 100.00."},
      {b, 99.999, 10, 4, 0, "Loan principal must be at least KES 100.00."},  // before rounding
      {b, kNaN, 10, 4, 0, "Loan principal must be at least KES 100.00."},
      {b, kInf, 10, 4, 0, "Loan principal must be at least KES 100.00."},
      {b, -kInf, 10, 4, 0, "Loan principal must be at least KES 100.00."},
      {b, 50, 300, 0, 0, "Loan principal must be at least KES 100.00."},
      {b, 1000, 200.01, 4, 0, "Interest rate must be between 0% and 200%."},
      {b, 1000, -1, 4, 0, "Interest rate must be between 0% and 200%."},
      {b, 1000, kNaN, 4, 0, "Interest rate must be between 0% and 200%."},
      {b, 1000, 300, 0, 5000, "Interest rate must be between 0% and 200%."},
      {b, 1000, 10, 121, 0, "Loan term must be between 1 and 120 installments."},
      {b, 1000, 10, 0, 0, "Loan term must be between 1 and 120 installments."},
      {b, 1000, 10, -1, 5000, "Loan term must be between 1 and 120 installments."},
      {b, 100, 10, 4, 100, "Processing fee cannot equal or exceed the loan principal."},
      {b, 100, 10, 4, 150, "Processing fee cannot equal or exceed the loan principal."},
      {b, 100, 10, 4, kNaN, "Processing fee cannot equal or exceed the loan principal."},
      {b, 100, 10, 4, kInf, "Processing fee cannot equal or exceed the loan principal."},
  };
  for (const auto& c : cases) {
    const TDisburseResult r = Disburse(c.borrower, c.principal, c.rate, c.term, c.fee);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.message, c.message) << c.principal << " " << c.rate << " " << c.term;
    // A refusal returns a default loan, with id 0 and an empty number.
    EXPECT_EQ(r.loan.id, 0);
    EXPECT_EQ(r.loan.loan_no, "");
  }
  // None of the refusals may leave a row behind.
  EXPECT_EQ(support::CountRows(File(), "loans"), 0);
  EXPECT_TRUE(Disburse(b, 1000).ok);  // no refusal left a transaction open
}

// Each boundary value is booked: principal 100, rate 0 and 200, term 1 and 120. A negative fee is
// stored as 0, and a fee of 99.99 on 100 leaves 0.01 to disburse.
TEST_F(LoanTest, TermsOnTheEdgeOfEachRangeAreBooked) {
  const int32_t b = AddBorrower("A1");
  const struct {
    double principal, rate;
    int32_t term;
    double fee, net;
  } cases[] = {{100, 10, 4, 0, 100},   {1000, 200, 4, 0, 1000}, {1000, 0, 4, 0, 1000},
               {1000, 10, 120, 0, 1000}, {1000, 10, 1, 0, 1000}, {1000, 10, 4, -50, 1000},
               {100, 10, 4, 99.99, 0.01}};
  for (const auto& c : cases) {
    const TDisburseResult r = Disburse(b, c.principal, c.rate, c.term, c.fee);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.loan.term_count, c.term);
    EXPECT_DOUBLE_EQ(r.loan.processing_fee_kes, c.fee < 0 ? 0 : c.fee);
    EXPECT_DOUBLE_EQ(r.loan.net_disbursed_kes, c.net) << c.principal << " fee " << c.fee;
  }
  EXPECT_EQ(support::CountRows(File(), "loans"), static_cast<long long>(std::size(cases)));
}

// Explicit collateral is trimmed and its value kept. A value of 0.009 is treated as none, so the
// borrower's 800,000 is used. A borrower whose description is only blanks yields just the
// collateral type, with no separator and a value of 0.
TEST_F(LoanTest, CollateralComesFromTheBorrowerWhenLeftEmpty) {
  const int32_t with_desc = AddLogbookBorrower("KCA 123X");
  const TDisburseResult own = db_.DisburseLoan(with_desc, 1000, 10, "FLAT", 2, "MONTHS", 0,
                                               " Title deed 44 ", 5'000, "", "", "", "");
  ASSERT_TRUE(own.ok);
  EXPECT_EQ(own.loan.collateral_desc, "Title deed 44");
  EXPECT_DOUBLE_EQ(own.loan.collateral_value_kes, 5'000);

  const TDisburseResult tiny = db_.DisburseLoan(with_desc, 1000, 10, "FLAT", 2, "MONTHS", 0, "",
                                                0.009, "", "", "", "");
  ASSERT_TRUE(tiny.ok);
  EXPECT_DOUBLE_EQ(tiny.loan.collateral_value_kes, 800'000);

  const TSaveBorrowerResult bare = db_.SaveBorrower(0, "Kamau", "B2", "0712345678", "", 0,
                                                    "Logbook", "  ", 0, "");
  const TDisburseResult plain = db_.DisburseLoan(bare.borrower_id, 1000, 10, "FLAT", 2, "MONTHS",
                                                 0, "", 0, "", "", "", "");
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.loan.collateral_desc, "Logbook");
  EXPECT_DOUBLE_EQ(plain.loan.collateral_value_kes, 0);
}

TEST_F(LoanTest, DisbursedDateDefaultsToTodayAndAnImpossibleOneIsAnError) {
  const int32_t b = AddBorrower("A1");
  // An empty date and an unparsable word both fall back to the clock's day, 2025-03-01, so two
  // flat monthly terms fall due on 04-01 and 05-01.
  for (const char* date : {"", "yesterday"}) {
    const TDisburseResult r =
        db_.DisburseLoan(b, 1000, 10, "FLAT", 2, "MONTHS", 0, "", 0, "", "", "", date);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.loan.disbursed_date, "2025-03-01") << date;
    EXPECT_EQ(r.loan.next_due_date, "2025-04-01") << date;
    EXPECT_EQ(r.loan.maturity_date, "2025-05-01") << date;
  }
  // A well-formed but impossible date throws instead; the final count of 2 shows that it wrote no
  // row.
  EXPECT_THROW(db_.DisburseLoan(b, 1000, 10, "FLAT", 2, "MONTHS", 0, "", 0, "", "", "",
                                "2025-02-30"),
               TDateError);
  EXPECT_EQ(support::CountRows(File(), "loans"), 2);
}

// The cap applies to the total payable, not the principal: 10 trillion at 0 % over one term lands
// exactly on it and is booked.
TEST_F(LoanTest, ATotalPayableBeyondTenTrillionIsRefused) {
  const int32_t b = AddBorrower("A1");
  const TDisburseResult at_cap = Disburse(b, 10'000'000'000'000.0, 0, 1);
  ASSERT_TRUE(at_cap.ok) << at_cap.message;
  EXPECT_DOUBLE_EQ(at_cap.loan.total_payable_kes, 10'000'000'000'000.0);
  // The refused cases cross the cap by a cent, by compounding 200 % over 120 terms, or by sheer
  // size; each gets the same message instead of a throw.
  const struct {
    double principal, rate;
    int32_t term;
  } cases[] = {{10'000'000'000'000.01, 0, 1},  // a cent over
               {1'000'000'000'000.0, 200, 120},
               {1e307, 0, 1},
               {1e300, 200, 120}};  // the quote's figures are no longer finite
  for (const auto& c : cases) {
    const TDisburseResult r = Disburse(b, c.principal, c.rate, c.term);
    EXPECT_FALSE(r.ok) << c.principal;
    EXPECT_EQ(r.message, "Loan total payable cannot exceed KES 10,000,000,000,000.00.");
  }
  // Only the loan at the cap was written.
  EXPECT_EQ(support::CountRows(File(), "loans"), 1);
}

// After FailInsertsInto, booking must throw TDatabaseError and write no row. Its trigger is then
// dropped by name, and the next loan still gets 0001, so the failed attempt used up no number.
TEST_F(LoanTest, AFailedInsertThrowsAndLeavesTheBookUsable) {
  const int32_t b = AddBorrower("A1");
  support::FailInsertsInto(File(), "loans");
  EXPECT_THROW(Disburse(b, 1000), TDatabaseError);
  EXPECT_EQ(support::CountRows(File(), "loans"), 0);
  support::ExecOn(File(), "DROP TRIGGER fail_insert_loans");
  const TDisburseResult r = Disburse(b, 1000);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.loan.loan_no, "LN-2025-0001");
}

// --- credit limit shield --------------------------------------------------------------------

class CreditLimitTest : public LoanTest {
 protected:
  // Limit 50,000 and an open loan of 40,000 of which 10,000 principal is repaid: 30,000 active.
  void SetUp() override {
    borrower_ = AddBorrower("A1", 50'000);
    const TLoanRecord open = AddLoan(borrower_, 40'000, 0, "FLAT", 4);
    // This ASSERT stops the test if the 10,000 payment was not all principal, which it should be
    // at 0 % flat. Every figure in these tests relies on 30,000 being active.
    ASSERT_DOUBLE_EQ(Pay(open.id, 10'000).loan.principal_paid_kes, 10'000);
  }
  // Set in SetUp: the borrower with the 50,000 limit and the open loan.
  int32_t borrower_ = 0;
};

TEST_F(CreditLimitTest, ReachingTheLimitExactlyIsAllowed) {
  // 30,000 active + 20,000 new = 50,000, exactly the limit.
  EXPECT_TRUE(Disburse(borrower_, 20'000).ok);
}

TEST_F(CreditLimitTest, OneCentOverIsToleratedAndTwoCentsAreRefused) {
  // Two cents over is refused. The message names the active principal, the new principal and the
  // limit, and nothing is written. One cent over is still booked.
  const TDisburseResult over = Disburse(borrower_, 20'000.02);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.message,
            "CREDIT LIMIT SHIELD: Wanjiru Kamau has KES 30,000.00 active principal. New principal "
            "KES 20,000.02 exceeds credit limit KES 50,000.00.");
  EXPECT_EQ(support::CountRows(File(), "loans"), 1);
  EXPECT_TRUE(Disburse(borrower_, 20'000.01).ok);
}

TEST_F(LoanTest, TheToleratedCentHoldsWhateverTheDoubleSumLooksLike) {
  // 4,000 + 16,000.01 is 20,000.010000000002 as a double, above 20,000 + 0.01.
  const int32_t b = AddBorrower("A1", 20'000);
  AddLoan(b, 4'000);
  // The sum passes limit + 0.01 only through floating error, and the loan is still expected to be
  // booked.
  const TDisburseResult r = Disburse(b, 16'000.01);
  EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(LoanTest, ClosedLoansAndAZeroLimitNeverCountAgainstTheShield) {
  // The first loan is repaid in full and closed, so it adds nothing to the active principal, and
  // another 1,000 fits the 1,000 limit.
  const int32_t limited = AddBorrower("A1", 1'000);
  const TLoanRecord first = AddLoan(limited, 1'000, 0, "FLAT", 1);
  ASSERT_EQ(Pay(first.id, 1'000).loan.status, "CLOSED");
  EXPECT_TRUE(Disburse(limited, 1'000).ok);

  // A limit of 0 imposes none: two loans of 5 million both pass.
  const int32_t unlimited = AddBorrower("B2", 0);
  EXPECT_TRUE(Disburse(unlimited, 5'000'000).ok);
  EXPECT_TRUE(Disburse(unlimited, 5'000'000).ok);
}

// --- lookups -------------------------------------------------------------------------------

TEST_F(LoanTest, LoansAreFoundByIdAndByNumberInAnyCase) {
  // Lookup by number ignores surrounding blanks and letter case. An unknown, empty or blank number
  // finds nothing, and so do ids 0, −1 and an id past the only loan.
  const TLoanRecord loan = AddExampleLoan();
  EXPECT_EQ(db_.GetLoanByNo(" ln-2025-0001 ")->id, loan.id);
  EXPECT_EQ(db_.GetLoan(loan.id)->loan_no, "LN-2025-0001");
  for (const char* no : {"LN-2025-0002", "", "   "})
    EXPECT_FALSE(db_.GetLoanByNo(no).has_value()) << no;
  for (int32_t id : {0, -1, 2}) EXPECT_FALSE(db_.GetLoan(id).has_value()) << id;
}

}  // namespace
}  // namespace zendra::store
