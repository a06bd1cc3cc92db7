/*
 * Checks the portfolio CSV export and the quoting helper behind it. The fixture keeps a loan book
 * in a temporary SQLite file with a settable clock. Its helpers create borrowers and disburse
 * four-month loans, failing the test when the store reports an error. Export writes the file
 * through PortfolioCsv and reads it back. Lines end in CRLF, text cells are quoted, and numbers
 * are bare, with two decimals except for the term count.
 */
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "documents/receipt_formatter.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/temp_dir.h"

namespace zendra::documents {
namespace {

using F = TReceiptFormatter;

// The header is written even when the book holds no loans.
constexpr const char* kHeader =
    "LoanNo,DisbursedDate,BorrowerName,Phone,PrincipalKES,InterestMode,RatePct,TermCount,TermUnit,"
    "ProcessingFeeKES,TotalInterestKES,TotalPayableKES,PenaltiesKES,TotalPaidKES,BalanceDueKES,"
    "NextDueDate,Status\r\n";

// Each inner quote is doubled and the whole text is wrapped in quotes, so an empty string gives
// two quotes and two quotes give six.
TEST(CsvQuoteTest, DoublesQuotesAndEnclosesTheText) {
  const struct {
    const char *in, *out;
  } cases[] = {{"", "\"\""},
               {"plain", "\"plain\""},
               {"a\"b", "\"a\"\"b\""},
               {"Best \"Value\" Traders, Ltd", "\"Best \"\"Value\"\" Traders, Ltd\""},
               {"\"\"", "\"\"\"\"\"\""}};
  for (const auto& c : cases) EXPECT_EQ(F::CsvQuote(c.in), c.out) << c.in;
}

class PortfolioCsvTest : public ::testing::Test {
 protected:
  int32_t Borrower(const std::string& name, const std::string& national_id,
                   const std::string& phone) {
    const auto r = db_.SaveBorrower(0, name, national_id, phone, "Shop", 0, "Guarantor", "", 0, "");
    EXPECT_TRUE(r.ok) << r.message;
    return r.borrower_id;
  }
  void Loan(int32_t borrower_id, double principal, double rate, const std::string& mode, double fee,
            const std::string& disbursed) {
    const auto r = db_.DisburseLoan(borrower_id, principal, rate, mode, 4, "MONTHS", fee, "", 0, "",
                                    "", "", disbursed);
    EXPECT_TRUE(r.ok) << r.message;
  }
  std::string Export() {
    EXPECT_TRUE(F::PortfolioCsv(db_, file_));
    return support::ReadFile(file_);
  }

  support::TTempDir dir_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  store::TLoanBookDB db_{dir_ / "book.sqlite3", clock_};
  std::filesystem::path file_ = dir_ / "zendra_loan_portfolio.csv";
};

TEST_F(PortfolioCsvTest, EmptyBookGivesTheHeaderLineOnly) {
  // A stale file at the destination is replaced, not appended to.
  support::WriteFile(file_, "yesterday's export, to be replaced");
  EXPECT_EQ(Export(), kHeader);
}

// Rows appear oldest disbursal first, and phones are stored in +254 form. The flat loan's interest
// is 12,500 x 12.5 % x 4 = 6,250, so it owes 18,750; the 375 fee is listed but not added. The next
// due date is one month after disbursal.
TEST_F(PortfolioCsvTest, OneLinePerLoanOldestFirstTextQuotedNumbersBare) {
  const int32_t best = Borrower("Best \"Value\" Traders, Ltd", "11111111", "0712345678");
  const int32_t jane = Borrower("Jane Doe", "22222222", "0722000000");
  // Flat: 12,500 x 12.5 % x 4 = 6,250 interest.
  Loan(best, 12500, 12.5, "FLAT", 375, "2025-01-15");
  // Reducing 10,000 at 10 % over 4 months: 2,618.83 interest.
  Loan(jane, 10000, 10, "REDUCING", 0, "2025-02-10");
  EXPECT_EQ(Export(),
            std::string(kHeader) +
                "\"LN-2025-0001\",\"2025-01-15\",\"Best \"\"Value\"\" Traders, Ltd\","
                "\"+254712345678\",12500.00,\"FLAT\",12.50,4,\"MONTHS\",375.00,6250.00,18750.00,"
                "0.00,0.00,18750.00,\"2025-02-15\",\"ACTIVE\"\r\n"
                "\"LN-2025-0002\",\"2025-02-10\",\"Jane Doe\",\"+254722000000\",10000.00,"
                "\"REDUCING\",10.00,4,\"MONTHS\",0.00,2618.83,12618.83,0.00,0.00,12618.83,"
                "\"2025-03-10\",\"ACTIVE\"\r\n");
}

// A name starting with =, @ or - gets an apostrophe inside its quotes, while an = in the middle is
// left alone. Among the phones, 0712345678 becomes +254712345678 and stays bare, and -12.50 stays
// bare, but +1 555 0100 is prefixed.
TEST_F(PortfolioCsvTest, TextThatASpreadsheetWouldRunIsMadeInert) {
  const struct {
    const char *name, *national_id, *phone, *name_cell, *phone_cell;
  } cases[] = {{"=HYPERLINK(\"http://x.example\",\"Pay\")", "30000001", "0712345678",
                "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Pay\"\")\"", "\"+254712345678\""},
               {"@SUM(A1:A9)", "30000002", "+1 555 0100", "\"'@SUM(A1:A9)\"", "\"'+1 555 0100\""},
               {"-2+3", "30000003", "-12.50", "\"'-2+3\"", "\"-12.50\""},
               {"Mama Mboga = Fresh", "30000004", "0712000000", "\"Mama Mboga = Fresh\"",
                "\"+254712000000\""}};
  for (const auto& c : cases)
    Loan(Borrower(c.name, c.national_id, c.phone), 1000, 10, "FLAT", 0, "2025-02-10");
  const std::string csv = Export();
  for (const auto& c : cases)
    EXPECT_NE(csv.find(std::string(",") + c.name_cell + "," + c.phone_cell + ",1000.00,"),
              std::string::npos)
        << c.name << "\n"
        << csv;
}

// A destination inside a directory that does not exist makes PortfolioCsv throw std::system_error
// instead of returning false.
TEST_F(PortfolioCsvTest, UnwritableDestinationThrows) {
  EXPECT_THROW(F::PortfolioCsv(db_, dir_ / "missing" / "portfolio.csv"), std::system_error);
}

}  // namespace
}  // namespace zendra::documents
