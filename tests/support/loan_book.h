#pragma once

// A fresh loan book for store tests, and short ways to put a borrower and a loan in it.
// Header-only, because the support library sits below the store and must not link it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/temp_dir.h"

namespace zendra::support {

// A book in a temp folder, with a clock that stands still until a test moves it.
class TLoanBookTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir_ / "data" / "loan_book.sqlite3"; }

  // Registers a borrower and returns the id; a refusal fails the test at once.
  int32_t AddBorrower(const std::string& national_id, double credit_limit = 0,
                      const std::string& name = "Wanjiru Kamau") {
    const store::TSaveBorrowerResult r = db_.SaveBorrower(
        0, name, national_id, "0712345678", "Mama Mboga", credit_limit, "Guarantor", "", 0, "");
    if (!r.ok) throw std::runtime_error("borrower refused: " + r.message);
    return r.borrower_id;
  }

  // Books a loan with no fee on the clock's date unless told otherwise.
  store::TLoanRecord AddLoan(int32_t borrower_id, double principal, double rate_pct = 10,
                             const std::string& mode = "REDUCING", int32_t term = 4,
                             const std::string& unit = "MONTHS", const std::string& date = "") {
    const store::TDisburseResult r = db_.DisburseLoan(borrower_id, principal, rate_pct, mode, term,
                                                      unit, 0, "", 0, "", "", "", date);
    if (!r.ok) throw std::runtime_error("loan refused: " + r.message);
    return r.loan;
  }

  // The worked example loan: 10,000 at 10 % a month over 4 months, payable 12,618.83.
  store::TLoanRecord AddExampleLoan(const std::string& national_id = "A1234567") {
    return AddLoan(AddBorrower(national_id), 10'000, 10, "REDUCING", 4, "MONTHS", "2025-01-01");
  }

  store::TPostRepaymentResult Pay(int32_t loan_id, double amount,
                                  const std::string& mode = "Cash",
                                  const std::string& reference = "") {
    return db_.PostRepayment(loan_id, amount, mode, reference, "Teller", "", "");
  }

  TTempDir dir_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  store::TLoanBookDB db_{File(), clock_};
};

}  // namespace zendra::support
