#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zendra::bench {

// The size and shape of a generated loan book. The counts of borrowers, loans and repayments
// come out exactly as asked; penalties too, as long as enough loans fall behind to carry them.
struct TBookShape {
  int64_t borrowers = 1'000;
  int64_t loans = 5'000;
  int64_t repayments = 10'000;
  int64_t penalties = -1;  // -1: one for about every ninth loan
  uint64_t seed = 2025;
  // "yyyy-mm-dd": the last day of the two years the book spans; empty means the machine's
  // date, so that a program started on the book sees its overdue loans as a lender would.
  std::string today;
};

struct TBookReport {
  int64_t borrowers = 0, loans = 0, repayments = 0, penalties = 0;
  int64_t active_loans = 0, closed_loans = 0, overdue_loans = 0;
  int64_t mpesa = 0, cash = 0, bank = 0;  // repayments by payment mode
  std::string first_day, today;
  double seconds = 0;
};

// Progress while a book is built: events applied so far and in all.
using TBookProgress = std::function<void(int64_t done, int64_t total)>;

// Builds a new book at `file` (refused when the file exists) through TLoanBookDB's own
// operations: every borrower, loan, penalty and repayment is registered, disbursed, applied
// or posted as a clerk would, in the order of its moment, with the clock set to that moment.
// The same shape (seed and today included) gives the same book, row for row. Throws
// std::invalid_argument for an impossible shape and std::runtime_error when the store refuses
// an operation the plan counted on.
TBookReport MakeBook(const std::filesystem::path& file, const TBookShape& shape,
                     const TBookProgress& progress = {});

}  // namespace zendra::bench
