// Reference codes and the payment-reference lookup behind the duplicate guards.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

class ReferenceCodeTest : public support::TLoanBookTest {
 protected:
  // A borrower row with an id and a code of the test's choosing, as an import would leave.
  void InsertBorrowerRow(int id, std::string code) {
    for (size_t at = code.find('\''); at != std::string::npos; at = code.find('\'', at + 2))
      code.insert(at, 1, '\'');  // SQL literal quoting, for the test's own statement
    support::ExecOn(File(), fmt::format("INSERT INTO borrowers (id, borrower_code, full_name, "
                                        "national_id, phone, business_employer, created_at) "
                                        "VALUES ({0}, '{1}', 'Imported', 'IMP{0}', '', '', '')",
                                        id, code));
  }
};

TEST_F(ReferenceCodeTest, FirstCodesOfAnEmptyBook) {
  const int32_t borrower_id = AddBorrower("A1");
  EXPECT_EQ(db_.GetBorrower(borrower_id)->borrower_code, "BRW-0001");
  EXPECT_EQ(AddLoan(borrower_id, 1000).loan_no, "LN-2025-0001");
  EXPECT_EQ(db_.NextCode("RPY", "repayments", "receipt_no", true), "RPY-2025-0001");
  EXPECT_EQ(db_.NextCode("PNL", "penalties", "penalty_no", true), "PNL-2025-0001");
}

TEST_F(ReferenceCodeTest, NumbersFollowTheHighestIdAcrossYears) {
  const int32_t borrower_id = AddBorrower("A1");
  for (int i = 0; i < 9; ++i) AddLoan(borrower_id, 1000);
  clock_.Set("2026-01-02 08:00:00");
  EXPECT_EQ(AddLoan(borrower_id, 1000).loan_no, "LN-2026-0010");
}

TEST_F(ReferenceCodeTest, ATakenCodeIsSkippedAndNumbersGrowPastFourDigits) {
  InsertBorrowerRow(1, "BRW-0002");  // the computed BRW-0002 is taken, and so is nothing else
  EXPECT_EQ(db_.NextCode("BRW", "borrowers", "borrower_code", false), "BRW-0003");
  InsertBorrowerRow(9999, "BRW-9999");
  EXPECT_EQ(db_.NextCode("BRW", "borrowers", "borrower_code", false), "BRW-10000");
  EXPECT_EQ(db_.GetBorrower(AddBorrower("A2"))->borrower_code, "BRW-10000");
}

TEST_F(ReferenceCodeTest, ThePrefixIsBoundSoAQuoteCannotBreakTheLookup) {
  // A quote in the candidate code would end a quoted SQL literal early.
  InsertBorrowerRow(1, "O'B-0002");
  EXPECT_EQ(db_.NextCode("O'B", "borrowers", "borrower_code", false), "O'B-0003");
}

TEST_F(ReferenceCodeTest, OnlyTheFourCodeColumnsAreAccepted) {
  const struct {
    const char* table;
    const char* column;
  } cases[] = {{"settings", "id"},
               {"borrowers", "national_id"},
               {"loans", "receipt_no"},
               {"loans; DROP TABLE loans; --", "loan_no"},
               {"loans", "loan_no = '' OR 1 = 1; --"}};
  for (const auto& c : cases)
    EXPECT_THROW(db_.NextCode("X", c.table, c.column, false), std::invalid_argument)
        << c.table << "." << c.column;
  EXPECT_EQ(support::CountRows(File(), "loans"), 0);
}

TEST_F(ReferenceCodeTest, ReceiptByReferenceMatchesAnyLetterCase) {
  const TLoanRecord loan = AddExampleLoan();
  ASSERT_TRUE(Pay(loan.id, 100, "M-Pesa", "qk71abc9").ok);
  // A row written by an older program may hold a lower-case reference.
  support::ExecOn(File(), "INSERT INTO repayments (receipt_no, loan_id, loan_no, borrower_id, "
                          "borrower_name, payment_date, amount_paid_kes, balance_after_kes, "
                          "payment_mode, mpesa_ref, created_at) VALUES ('RPY-OLD', 1, '', 1, '', "
                          "'2025-01-01', 1, 1, 'M-Pesa', 'sl99xyz1', '')");
  EXPECT_EQ(db_.FindReceiptByReference("QK71ABC9"), "RPY-2025-0001");
  EXPECT_EQ(db_.FindReceiptByReference("qk71abc9"), "RPY-2025-0001");
  EXPECT_EQ(db_.FindReceiptByReference("SL99XYZ1"), "RPY-OLD");
  EXPECT_EQ(db_.FindReceiptByReference("QK71ABC"), std::nullopt);
  // Cash payments without a reference store an empty one; that is never a duplicate.
  ASSERT_TRUE(Pay(loan.id, 100, "Cash", "").ok);
  EXPECT_EQ(db_.FindReceiptByReference(""), std::nullopt);
}

}  // namespace
}  // namespace zendra::store
