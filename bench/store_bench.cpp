// Speed of the loan book store: the interest engine, repayment posting on a large book, and
// the lookups that must stay flat as the book grows (duplicate reference, loan number,
// receipt number). Books are built once per size through the store's own operations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "store/sqlite.h"

namespace zendra::store {
namespace {

using namespace std::chrono;

constexpr TDate kToday{year{2025}, month{3}, day{1}};

// A fresh folder under the system's temp folder, removed with the book afterwards.
class TBenchFolder {
 public:
  TBenchFolder() {
    std::random_device seed;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              fmt::format("zendra-bench-{:08x}", static_cast<uint32_t>(seed()));
      if (std::filesystem::create_directory(path_)) return;
    }
  }
  ~TBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A book of `loans` loans with one M-Pesa repayment each, spread over a borrower per hundred
// loans, plus one loan large enough to take every repayment a benchmark posts.
class TBenchBook {
 public:
  explicit TBenchBook(int loans) : db_(folder_.Path() / "loan_book.sqlite3", clock_) {
    const auto started = steady_clock::now();
    int32_t borrower_id = 0;
    for (int i = 0; i < loans; ++i) {
      if (i % 100 == 0) {
        borrower_id = Check(db_.SaveBorrower(0, fmt::format("Borrower {}", i / 100),
                                             fmt::format("ID{:07d}", i / 100), "0712345678", "",
                                             0, "Guarantor", "", 0, ""))
                          .borrower_id;
      }
      const TDisburseResult loan = Check(db_.DisburseLoan(borrower_id, 50'000, 3, "REDUCING", 12,
                                                          "MONTHS", 1'500, "", 0, "", "", "",
                                                          "2025-01-01"));
      Check(db_.PostRepayment(loan.loan.id, 5'000, "M-Pesa", Reference(i), "Teller", "", ""));
    }
    target_loan_id_ = Check(db_.DisburseLoan(borrower_id, 1e9, 0, "FLAT", 120, "MONTHS", 0, "",
                                             0, "", "", "", "2025-01-01"))
                          .loan.id;
    std::fprintf(stderr, "book of %d loans and %d repayments built through the store in %.1f s\n",
                 loans, loans, duration<double>(steady_clock::now() - started).count());
  }

  static std::string Reference(int i) { return fmt::format("QB{:08d}", i); }
  TLoanBookDB& Db() { return db_; }
  int32_t TargetLoanId() const { return target_loan_id_; }

 private:
  template <typename R>
  static R Check(R result) {
    if (!result.ok) throw std::runtime_error("book builder refused: " + result.message);
    return result;
  }

  TBenchFolder folder_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  TLoanBookDB db_;
  int32_t target_loan_id_ = 0;
};

TBenchBook& Book(int64_t loans) {
  static std::map<int64_t, std::unique_ptr<TBenchBook>> books;
  auto& book = books[loans];
  if (!book) book = std::make_unique<TBenchBook>(static_cast<int>(loans));
  return *book;
}

// --- the interest engine ---------------------------------------------------------------------

void BM_CalculateQuote120Lines(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    TLoanQuote quote = TLoanBookDB::CalculateQuote(250'000, 3.5, mode, 120, "MONTHS", 2'500,
                                                   "2025-01-31", kToday);
    benchmark::DoNotOptimize(quote);
  }
}
BENCHMARK_CAPTURE(BM_CalculateQuote120Lines, REDUCING, "REDUCING");
BENCHMARK_CAPTURE(BM_CalculateQuote120Lines, FLAT, "FLAT");

// --- writes ------------------------------------------------------------------------------------

// One M-Pesa payment with a fresh confirmation code: the shields (with the duplicate lookup),
// the waterfall, the recomputed 120-line schedule, the receipt number and the guarded write.
void BM_PostRepayment(benchmark::State& state) {
  TBenchBook& book = Book(state.range(0));
  static int64_t next = 0;
  for (auto _ : state) {
    const TPostRepaymentResult r =
        book.Db().PostRepayment(book.TargetLoanId(), 10, "M-Pesa",
                                fmt::format("QP{:08d}", next++), "Teller", "", "");
    if (!r.ok) state.SkipWithError(r.message.c_str());
  }
}
BENCHMARK(BM_PostRepayment)->ArgName("repayments")->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// --- lookups that must not slow down as the book grows ---------------------------------------

void BM_FindReceiptByReference(benchmark::State& state) {
  TBenchBook& book = Book(state.range(0));
  // Lower case, as a clerk types it: the lookup matches without regard to case.
  std::string reference = TBenchBook::Reference(static_cast<int>(state.range(0) / 2));
  reference[0] = 'q';
  for (auto _ : state) {
    auto receipt = book.Db().FindReceiptByReference(reference);
    if (!receipt) state.SkipWithError("reference not found");
    benchmark::DoNotOptimize(receipt);
  }
}
BENCHMARK(BM_FindReceiptByReference)->ArgName("repayments")->Arg(1'000)->Arg(100'000);

void BM_GetLoanByNo(benchmark::State& state) {
  TBenchBook& book = Book(state.range(0));
  const std::string loan_no = fmt::format("ln-2025-{:04d}", state.range(0) / 2);
  for (auto _ : state) {
    auto loan = book.Db().GetLoanByNo(loan_no);
    if (!loan) state.SkipWithError("loan not found");
    benchmark::DoNotOptimize(loan);
  }
}
BENCHMARK(BM_GetLoanByNo)->ArgName("loans")->Arg(1'000)->Arg(100'000);

void BM_GetRepaymentByReceiptNo(benchmark::State& state) {
  TBenchBook& book = Book(state.range(0));
  const std::string receipt_no = fmt::format("rpy-2025-{:04d}", state.range(0) / 2);
  for (auto _ : state) {
    auto repayment = book.Db().GetRepaymentByReceiptNo(receipt_no);
    if (!repayment) state.SkipWithError("receipt not found");
    benchmark::DoNotOptimize(repayment);
  }
}
BENCHMARK(BM_GetRepaymentByReceiptNo)->ArgName("repayments")->Arg(1'000)->Arg(100'000);

// Reference point, not a store operation: the duplicate-reference query with its expression
// index defeated (the unary + keeps SQLite from matching the index), i.e. what a full scan costs.
void BM_ReferenceLookupForcedToScan(benchmark::State& state) {
  TBenchBook& book = Book(state.range(0));
  const std::string reference = TBenchBook::Reference(static_cast<int>(state.range(0) / 2));
  for (auto _ : state) {
    TSqlStatement q(book.Db().Connection(),
                    "SELECT receipt_no FROM repayments WHERE UPPER(+mpesa_ref) = :ref LIMIT 1;");
    q.Bind(":ref", reference);
    if (!q.Step()) state.SkipWithError("reference not found");
  }
}
BENCHMARK(BM_ReferenceLookupForcedToScan)->ArgName("repayments")->Arg(1'000)->Arg(100'000);

}  // namespace
}  // namespace zendra::store

BENCHMARK_MAIN();
