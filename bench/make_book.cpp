// make_book: builds a loan book of a chosen size for benchmarks and manual trials.
//   make_book --borrowers 10000 --loans 50000 --repayments 100000 book.sqlite3
// Start the program on it by copying it to <program folder>/data/loan_book.sqlite3.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "bench/book_maker.h"

namespace {

// Printed to stdout for --help, with exit 0. It goes to stderr with exit 2 when the loop cannot
// place an argument or no output path is given.
constexpr const char* kUsage =
    "usage: make_book [--borrowers N] [--loans N] [--repayments N] [--penalties N]\n"
    "                 [--seed N] [--today yyyy-mm-dd] [--quiet] OUTPUT.sqlite3\n"
    "Builds a new loan book through the store's own operations: borrowers, loans, penalties and\n"
    "repayments spread over the two years up to today (default: the machine's date).\n"
    "Defaults: 1000 borrowers, 5000 loans, 10000 repayments, one penalty per ninth loan.\n";

// Parses a non-negative base-10 count for the option `name`, or ends the program with exit 2.
// Empty text, trailing characters (as in "12k") and negative values are all refused.
int64_t Count(std::string_view name, const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    std::fprintf(stderr, "make_book: %.*s needs a whole number, not '%s'\n",
                 static_cast<int>(name.size()), name.data(), text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  zendra::bench::TBookShape shape;
  std::string output;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last fails this test and drops to the usage branch.
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--borrowers" && has_value) {
      shape.borrowers = Count(arg, argv[++i]);
    } else if (arg == "--loans" && has_value) {
      shape.loans = Count(arg, argv[++i]);
    } else if (arg == "--repayments" && has_value) {
      shape.repayments = Count(arg, argv[++i]);
    } else if (arg == "--penalties" && has_value) {
      shape.penalties = Count(arg, argv[++i]);
    } else if (arg == "--seed" && has_value) {
      // Count has already refused negatives, so the cast to unsigned keeps the value unchanged.
      shape.seed = static_cast<uint64_t>(Count(arg, argv[++i]));
    } else if (arg == "--today" && has_value) {
      // The date is passed on as typed; nothing here checks it.
      shape.today = argv[++i];
    } else if (!arg.starts_with("-") && output.empty()) {
      output = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  try {
    int64_t shown = 0;  // twentieths of the events reported so far
    // A line is printed only when done * 20 / total passes the last twentieth shown, so at most
    // one line per 5 %. For example, with 16'000 events, done 800 gives 1 and prints "  5 % of
    // 16000 events", while 801 to 1'599 print nothing.
    auto progress = [quiet, &shown](int64_t done, int64_t total) {
      if (quiet || done * 20 / total <= shown) return;
      shown = done * 20 / total;
      std::fprintf(stderr, "make_book: %3lld %% of %lld events\n",
                   static_cast<long long>(done * 100 / total), static_cast<long long>(total));
    };
    // --quiet silences only the progress lines; the summary below still goes to stdout.
    const zendra::bench::TBookReport r = zendra::bench::MakeBook(output, shape, progress);
    std::printf(
        "make_book: %s: %lld borrowers, %lld loans (%lld active, %lld closed, %lld overdue), "
        "%lld repayments (%lld M-Pesa, %lld cash, %lld bank), %lld penalties, from %s to %s, "
        "built through the store in %.1f s\n",
        output.c_str(), static_cast<long long>(r.borrowers), static_cast<long long>(r.loans),
        static_cast<long long>(r.active_loans), static_cast<long long>(r.closed_loans),
        static_cast<long long>(r.overdue_loans), static_cast<long long>(r.repayments),
        static_cast<long long>(r.mpesa), static_cast<long long>(r.cash),
        static_cast<long long>(r.bank), static_cast<long long>(r.penalties), r.first_day.c_str(),
        r.today.c_str(), r.seconds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_book: %s\n", e.what());
    return 1;
  }
}
