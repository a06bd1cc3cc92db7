// The shared invariant check is what every scenario trusts: a sound book passes, and each
// kind of damage a fault could leave behind is named.
#include "support/book_invariants.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/temp_dir.h"

namespace zendra::reliability {
namespace {

class BookInvariantsTest : public ::testing::Test {
 protected:
  // A closed book: one open loan with a part payment (by M-Pesa code) and a penalty, and
  // one loan paid off in cash without a reference.
  void SetUp() override {
    // A fixed clock makes every timestamp in the book known in advance.
    platform::TSettableClock clock("2025-03-01 09:00:00");
    auto db = std::make_unique<store::TLoanBookDB>(pristine_, clock);
    // All optional fields are left empty or zero, so the book holds only what the invariants need.
    const int32_t borrower =
        db->SaveBorrower(0, "Wanjiru Kamau", "A1234567", "0712345678", "", 0, "", "", 0, "")
            .borrower_id;
    const int32_t open = db->DisburseLoan(borrower, 10'000, 10, "REDUCING", 4, "MONTHS", 0, "", 0,
                                          "", "", "", "2025-01-01")
                             .loan.id;
    const int32_t paid_off = db->DisburseLoan(borrower, 1'000, 0, "FLAT", 1, "MONTHS", 0, "", 0, "",
                                              "", "", "2025-01-01")
                                 .loan.id;
    // Penalty rows must sum to the loan's penalty total, which the "penalty row lost" case breaks
    // by deleting them.
    ASSERT_TRUE(db->ApplyPenalty(open, 250, "", "", "").ok);
    // The M-Pesa reference QK12A is what the "repayment lost" and "reference used twice" cases
    // pick out.
    ASSERT_TRUE(db->PostRepayment(open, 5'000, "M-Pesa", "QK12A", "", "", "").ok);
    // Paying off the second loan in full gives the book a closed loan and a repayment with an
    // empty reference for the damage cases to change.
    ASSERT_TRUE(db->PostRepayment(paid_off, 1'000, "Cash", "", "", "", "").ok);
  }

  // The violations of a copy of the book after `sql` has damaged it.
  std::vector<std::string> Damaged(const std::string& sql) {
    // The counter gives each copy a new name, because copy_file fails by default when the target
    // already exists.
    const auto copy = dir_ / ("copy" + std::to_string(++copies_) + ".sqlite3");
    std::filesystem::copy_file(pristine_, copy);
    support::ExecOn(copy, sql);
    return support::CheckBookInvariants(copy);
  }

  // Matches by substring, so a case needs to name only a distinctive part of the violation text.
  static bool Names(const std::vector<std::string>& violations, const std::string& words) {
    for (const auto& v : violations)
      if (v.find(words) != std::string::npos) return true;
    return false;
  }

  // Declared before pristine_, which is built from it, so member order matters.
  support::TTempDir dir_;
  std::filesystem::path pristine_ = dir_ / "book.sqlite3";
  int copies_ = 0;
};

TEST_F(BookInvariantsTest, ASoundBookPasses) {
  const auto violations = support::CheckBookInvariants(pristine_);
  EXPECT_TRUE(violations.empty()) << support::JoinViolations(violations);
}

// Each case damages a fresh copy with SQL and expects some violation to contain its text. Setting
// the empty reference to lower-case qk12a still clashes with QK12A, so references are compared
// without regard to case. Rebuilding repayments with CREATE TABLE AS drops its constraints, which
// lets the receipt numbers be made equal. Rewriting the index definition through writable_schema
// leaves the index disagreeing with its table.
TEST_F(BookInvariantsTest, EachKindOfDamageIsNamed) {
  const struct {
    const char* damage;
    const char* sql;
    const char* named;
  } cases[] = {
      {"a cent added to a balance",
       "UPDATE loans SET balance_due_kes = balance_due_kes + 0.01 WHERE status = 'ACTIVE'",
       "balance due 7868.84 but principal + interest + penalties - paid is 7868.83"},
      {"a total paid that is not its parts",
       "UPDATE loans SET total_paid_kes = total_paid_kes - 1, balance_due_kes = "
       "balance_due_kes + 1 WHERE status = 'ACTIVE'",
       "total paid 4999.00 but its parts add up to 5000.00"},
      {"paid parts moved between components",
       "UPDATE loans SET interest_paid_kes = interest_paid_kes - 100, principal_paid_kes = "
       "principal_paid_kes + 100 WHERE status = 'ACTIVE'",
       "but its repayments allocate"},
      {"a repayment lost", "DELETE FROM repayments WHERE mpesa_ref = 'QK12A'",
       "but its repayments allocate 0.00/0.00/0.00"},
      {"a penalty row lost", "DELETE FROM penalties",
       "penalty total 250.00 but its penalty rows add up to 0.00"},
      {"an open loan marked closed",
       "UPDATE loans SET status = 'CLOSED', closed_at = '2025-03-01 09:00:00' WHERE status = "
       "'ACTIVE'",
       "closed with balance 7868.83"},
      {"a closed loan without its time", "UPDATE loans SET closed_at = '' WHERE status = 'CLOSED'",
       "closed without a closing timestamp"},
      {"a closed loan reopened", "UPDATE loans SET status = 'ACTIVE' WHERE status = 'CLOSED'",
       "active with balance 0.00"},
      {"a reference used twice", "UPDATE repayments SET mpesa_ref = 'qk12a' WHERE mpesa_ref = ''",
       "reference QK12A is on"},
      {"a receipt number used twice",
       "CREATE TABLE r2 AS SELECT * FROM repayments; DROP TABLE repayments; "
       "ALTER TABLE r2 RENAME TO repayments; "
       "UPDATE repayments SET receipt_no = (SELECT MIN(receipt_no) FROM repayments)",
       "is on 2 repayments"},
      {"half a cent", "UPDATE repayments SET amount_paid_kes = amount_paid_kes + 0.005",
       "is not a whole number of cents"},
      {"allocations that miss the amount",
       "UPDATE repayments SET amount_paid_kes = amount_paid_kes + 1",
       "do not add up to the amount"},
      {"a repayment of a loan that does not exist", "UPDATE repayments SET loan_id = 999",
       "foreign_key_check"},
      {"an index that disagrees with its table",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
       "idx_repayments_loan ON repayments(amount_paid_kes)' WHERE name = 'idx_repayments_loan'",
       "integrity_check: "},
  };
  for (const auto& c : cases) {
    const auto violations = Damaged(c.sql);
    EXPECT_TRUE(Names(violations, c.named)) << c.damage << ": expected \"" << c.named << "\" among"
                                            << support::JoinViolations(violations);
  }
  // A file that does not exist is reported as a violation rather than passing as a book with
  // nothing wrong.
  EXPECT_TRUE(Names(support::CheckBookInvariants(dir_ / "missing.sqlite3"), "no database"));
}

}  // namespace
}  // namespace zendra::reliability
