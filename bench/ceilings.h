#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zendra::bench {

// One repayment a benchmark posts: a small M-Pesa payment with a code no book holds.
struct TPosting {
  int32_t loan_id = 0;
  double amount_kes = 0;
  std::string reference;
};

// How fast a loop went, and what each operation cost the thread in CPU time.
struct TRate {
  double per_second = 0;
  double cpu_ms = 0;  // per operation
};

// `count` postings spread over the book's active loans that owe enough to take them all.
std::vector<TPosting> PlanPostings(const std::filesystem::path& book, int64_t count);

// Request body of POST /api/repayment for `p`.
std::string RepaymentBody(const TPosting& p);

// The posting transaction without the program around it, in one loop on one connection:
// BEGIN IMMEDIATE, read the loan, look the reference up (any letter case), take the next
// receipt number and check that it is free, insert the repayment, update the loan, COMMIT.
// The connection is opened by TLoanBookDB, so schema and pragmas are the program's own.
// The book file is written to.
// `setup_sql` runs once before the loop, for trials of other settings or schemas.
TRate BarePostingRate(const std::filesystem::path& book, const std::vector<TPosting>& plan,
                      const std::string& setup_sql = "");

// The same postings through TLoanBookDB::PostRepayment in one loop: the store's whole rule
// (shields, waterfall, schedule, receipt read-back) without HTTP.
TRate StorePostingRate(const std::filesystem::path& book, const std::vector<TPosting>& plan);

// The queries GET /api/state runs (settings, the portfolio figures, the borrower list with its
// two sub-queries per borrower, the latest loans, repayments and penalties, the activity
// feed), each row stepped and each column read, with no JSON made. Seconds per snapshot,
// the median of `repeats`.
double BareStateSeconds(const std::filesystem::path& book, int repeats);

// Milliseconds TLoanBookDB takes to open `book` (pragmas, schema check, settings seed), as the
// program does first thing; on a path with no file yet, that is creating a new book.
double OpenBookMs(const std::filesystem::path& book);

// The plan SQLite chooses for the borrower list's sub-queries: a SEARCH through an index of
// loans by borrower, or a SCAN of the loans, which would make the list quadratic.
std::string BorrowerListPlan(const std::filesystem::path& book);

// The plans of the posting transaction's lookups (the loan, the reference in any letter case,
// the highest repayment id, the receipt number), one line each: none may SCAN repayments.
std::vector<std::string> PostingQueryPlans(const std::filesystem::path& book);

}  // namespace zendra::bench
