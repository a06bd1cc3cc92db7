// The borrower registry: stored forms, refusals, and when a save is an edit.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/sql_peek.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

// Uses the shared loan-book fixture for its database, clock, file and helpers that add borrowers
// and loans.
class BorrowerTest : public support::TLoanBookTest {};

TEST_F(BorrowerTest, RegistrationStoresTheNormalisedForms) {
  // Padded name and notes, an id with a space and a dash, a local phone with spaces, a negative
  // limit and a negative collateral value.
  const TSaveBorrowerResult r =
      db_.SaveBorrower(0, "  Wanjiru Kamau ", " 12 345-678 ", "0712 345 678", "", -500, "phone",
                       "  Tecno Spark 20 ", -1, "  pays on Fridays ");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.borrower_code, "BRW-0001");
  const std::optional<TBorrowerRecord> b = db_.GetBorrower(r.borrower_id);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->id, r.borrower_id);
  EXPECT_EQ(b->borrower_code, "BRW-0001");
  EXPECT_EQ(b->full_name, "Wanjiru Kamau");
  // Spaces inside the id are dropped, but the dash is kept.
  EXPECT_EQ(b->national_id, "12345-678");
  // A local 07 number is stored in the +254 form.
  EXPECT_EQ(b->phone, "+254712345678");
  // An empty business is stored as "Self-Employed".
  EXPECT_EQ(b->business_employer, "Self-Employed");
  // A negative limit and a negative collateral value are both stored as 0.
  EXPECT_EQ(b->credit_limit_kes, 0);
  EXPECT_EQ(b->collateral_type, "phone");
  EXPECT_EQ(b->collateral_desc, "Tecno Spark 20");
  EXPECT_EQ(b->collateral_value_kes, 0);
  EXPECT_EQ(b->notes, "pays on Fridays");
  // The creation time is the fixture clock's starting time.
  EXPECT_EQ(b->created_at, "2025-03-01 09:00:00");
}

TEST_F(BorrowerTest, AmountsAreRoundedAndTypesNormalised) {
  const TSaveBorrowerResult r = db_.SaveBorrower(0, "Otieno", "a1234567", "712345678", " Jua Kali ",
                                                 50'000.125, "", "", 1'234.565, "");
  ASSERT_TRUE(r.ok);
  const TBorrowerRecord b = *db_.GetBorrower(r.borrower_id);
  EXPECT_EQ(b.national_id, "A1234567");
  EXPECT_EQ(b.business_employer, "Jua Kali");
  // 50,000.125 becomes 5,000,012.5 after scaling, which rounds half to even to 5,000,012 cents.
  EXPECT_DOUBLE_EQ(b.credit_limit_kes, 50'000.12);
  EXPECT_DOUBLE_EQ(b.collateral_value_kes, 1'234.56);  // 123456.5 after scaling: to even
  // An empty collateral type is stored as "Guarantor".
  EXPECT_EQ(b.collateral_type, "Guarantor");
}

TEST_F(BorrowerTest, MissingRequiredFieldsAreRefusedAndNothingIsWritten) {
  const struct {
    const char* name;
    const char* national_id;
    const char* phone;
    const char* message;
  } cases[] = {{"  ", "A1", "0712345678", "Borrower full name is required."},
               {"", "", "", "Borrower full name is required."},  // the first failure wins
               {"Otieno", "#", "0712345678",
                "Borrower National ID or Passport number is required."},
               {"Otieno", " -- ", "", "Borrower National ID or Passport number is required."},
               {"Otieno", "A1", "   ", "Borrower phone number is required."}};
  for (const auto& c : cases) {
    const TSaveBorrowerResult r =
        db_.SaveBorrower(0, c.name, c.national_id, c.phone, "", 0, "", "", 0, "");
    // The message is streamed in so that a failing case names itself.
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.borrower_id, 0);
    EXPECT_EQ(r.borrower_code, "");
  }
  // No refused save leaves a row behind.
  EXPECT_EQ(support::CountRows(File(), "borrowers"), 0);
}

TEST_F(BorrowerTest, OptionalTextLeftEmptyIsStoredAsEmptyText) {
  // Text columns are NOT NULL: an absent value must arrive as '', never as NULL.
  const std::string_view none;
  const TSaveBorrowerResult r =
      db_.SaveBorrower(0, "Otieno", "A1", "0712345678", none, 0, none, none, 0, none);
  ASSERT_TRUE(r.ok) << r.message;
  const TBorrowerRecord b = *db_.GetBorrower(r.borrower_id);
  EXPECT_EQ(b.collateral_desc, "");
  EXPECT_EQ(b.notes, "");
  EXPECT_EQ(support::ColumnOf(File(), "SELECT COUNT(*) FROM borrowers WHERE notes = '' AND "
                                      "collateral_desc = ''"),
            std::vector<std::string>{"1"});
}

TEST_F(BorrowerTest, NumbersThatAreNotFiniteAreStoredAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TSaveBorrowerResult r =
      db_.SaveBorrower(0, "Otieno", "A1", "0712345678", "", nan, "", "", inf, "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(db_.GetBorrower(r.borrower_id)->credit_limit_kes, 0);
  EXPECT_EQ(db_.GetBorrower(r.borrower_id)->collateral_value_kes, 0);

  const TSaveBorrowerResult huge =
      db_.SaveBorrower(r.borrower_id, "Otieno", "A1", "0712345678", "", 1e307, "", "", -inf, "");
  ASSERT_TRUE(huge.ok);
  EXPECT_EQ(db_.GetBorrower(r.borrower_id)->credit_limit_kes, 1e307);
  EXPECT_EQ(db_.GetBorrower(r.borrower_id)->collateral_value_kes, 0);
}

TEST_F(BorrowerTest, TheSameNationalIdInAnotherCaseUpdatesTheFirstRegistration) {
  const TSaveBorrowerResult first =
      db_.SaveBorrower(0, "Otieno", "A1234567", "0712345678", "Duka", 1000, "", "", 0, "");
  clock_.Set("2025-04-01 10:00:00");
  // A registration with id 0 whose id matches another only in case becomes an edit of that
  // borrower. The clock is moved first so any change to the creation time would show.
  const TSaveBorrowerResult again =
      db_.SaveBorrower(0, "Otieno Juma", "a1234567", "0722000111", "Boda", 2000, "", "", 0, "");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.borrower_id, first.borrower_id);
  EXPECT_EQ(again.borrower_code, first.borrower_code);
  EXPECT_EQ(support::CountRows(File(), "borrowers"), 1);
  const TBorrowerRecord b = *db_.GetBorrower(first.borrower_id);
  EXPECT_EQ(b.full_name, "Otieno Juma");
  EXPECT_EQ(b.phone, "+254722000111");
  EXPECT_EQ(b.business_employer, "Boda");
  EXPECT_EQ(b.credit_limit_kes, 2000);
  // The creation time stays that of the first registration.
  EXPECT_EQ(b.created_at, "2025-03-01 09:00:00");
}

TEST_F(BorrowerTest, EditingByIdKeepsCodeAndCreationTimeAndDoesNotReachLoans) {
  const int32_t id = AddBorrower("A1");
  AddLoan(id, 1000);
  clock_.Set("2025-06-01 12:00:00");
  const TSaveBorrowerResult r =
      db_.SaveBorrower(id, "New Name", "B2", "0799888777", "", 0, "Logbook", "KCA 123X", 0, "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.borrower_id, id);
  EXPECT_EQ(r.borrower_code, "BRW-0001");
  const TBorrowerRecord b = *db_.GetBorrower(id);
  EXPECT_EQ(b.full_name, "New Name");
  // An edit by id may change the national id itself.
  EXPECT_EQ(b.national_id, "B2");
  EXPECT_EQ(b.collateral_type, "Logbook");
  EXPECT_EQ(b.created_at, "2025-03-01 09:00:00");
  // The loan keeps the name and phone it copied at disbursement.
  const TLoanRecord loan = *db_.GetLoan(1);
  EXPECT_EQ(loan.borrower_name, "Wanjiru Kamau");
  EXPECT_EQ(loan.borrower_phone, "+254712345678");
}

TEST_F(BorrowerTest, AnUnknownIdBecomesARegistration) {
  AddBorrower("A1");
  const TSaveBorrowerResult r =
      db_.SaveBorrower(77, "Otieno", "B2", "0712345678", "", 0, "", "", 0, "");
  ASSERT_TRUE(r.ok);
  // The unknown id is ignored, and the row takes the next free id.
  EXPECT_EQ(r.borrower_id, 2);
  EXPECT_EQ(r.borrower_code, "BRW-0002");
  EXPECT_FALSE(db_.GetBorrower(77).has_value());
}

TEST_F(BorrowerTest, ANationalIdHeldByAnotherBorrowerFailsTheUniqueConstraint) {
  const int32_t first = AddBorrower("A1", 0, "First");
  const int32_t second = AddBorrower("B2", 0, "Second");
  // An edit by id that takes the first borrower's id, and a registration under an unknown
  // id (which skips the lookup by national id): both hit the UNIQUE constraint.
  EXPECT_THROW(db_.SaveBorrower(second, "Second", "a1", "0712345678", "", 0, "", "", 0, ""),
               TDatabaseError);
  EXPECT_THROW(db_.SaveBorrower(99, "Third", "A1", "0712345678", "", 0, "", "", 0, ""),
               TDatabaseError);
  // Both rejected writes leave the two rows and their data unchanged.
  EXPECT_EQ(support::CountRows(File(), "borrowers"), 2);
  EXPECT_EQ(db_.GetBorrower(second)->national_id, "B2");
  EXPECT_EQ(db_.GetBorrower(first)->full_name, "First");
  // The failed writes left no transaction open behind them.
  EXPECT_TRUE(db_.SaveBorrower(0, "Fourth", "C3", "0712345678", "", 0, "", "", 0, "").ok);
}

TEST_F(BorrowerTest, LookupOfAMissingBorrowerFindsNothing) {
  AddBorrower("A1");
  // Zero, a negative id and an id never issued all find nothing.
  for (int32_t id : {0, -1, 2}) EXPECT_FALSE(db_.GetBorrower(id).has_value()) << id;
}

}  // namespace
}  // namespace zendra::store
