// The book generator: a plan of every event over two years, then each event applied through
// the store in the order of its moment.
#include "bench/book_maker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "bench/kenyan_people.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"

namespace zendra::bench {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using store::TDate;
using store::TLoanBookDB;

// Day 0 is the first day of the book and day 730 is today itself, since first_ is today minus this
// span.
constexpr int32_t kSpanDays = 730;
constexpr int64_t kSecondsPerDay = 86'400;

// splitmix64: small, fast and the same on every machine, unlike the standard distributions.
class TRandom {
 public:
  // Each (seed, stream, index) triple seeds a generator of its own. An entity's draws therefore
  // depend only on its own stream and index, not on how many draws other entities made before it.
  TRandom(uint64_t seed, uint64_t stream, uint64_t index)
      : state_(Mix(seed ^ Mix(stream * 0x9E3779B97F4A7C15ULL + index))) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return Mix(state_);
  }
  // Reduces modulo the count of values in the range, so Between(3, 8) returns one of 3 to 8.
  int64_t Between(int64_t low, int64_t high) {  // both ends included
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    // N comes from the array's type, so an entry repeated in a table is drawn proportionally more
    // often.
    return items[Next() % N];
  }

  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// One random stream per kind of entity, so adding a field to one kind leaves the others alone.
enum TStream : uint64_t { kBorrowerStream = 1, kLoanStream, kPaymentStream, kPenaltyStream };

enum class TBehaviour : uint8_t { kOnTime, kLate, kStruggling, kNeverPaid };

// A day of -1 marks a borrower that no planned loan has claimed yet.
struct TBorrowerPlan {
  int32_t day = -1;  // of registration, counted from the first day of the book
  int32_t second = 0;
  double credit_limit = 0;
  int32_t id = 0;  // once registered
};

struct TLoanPlan {
  int32_t borrower = 0;
  int32_t day = 0, second = 0;
  double principal = 0, rate = 0, fee = 0;
  bool flat = false, weeks = false;
  int32_t term = 0;
  TBehaviour behaviour = TBehaviour::kOnTime;
  std::vector<int32_t> due_days;  // of each instalment
  std::vector<double> line_totals;
  double installment = 0;
  // Counted among the quote's lines whose due day is on or before today, day 730.
  int32_t due_lines = 0;   // instalments due by today
  int32_t paid_lines = 0;  // instalments the borrower pays by today
  // Set only for on-time loans whose whole schedule falls due by today; their last planned payment
  // pays off the remaining balance.
  bool closes = false;
  // Repayment events given to this loan by the largest-remainder share in PlanRepayments.
  int64_t payments = 0;
  double planned_kes = 0;  // the money those payments carry, before the closing one
  // Once disbursed:
  int32_t id = 0;
  double balance = 0;
  // Repayments already posted, which tells PostRepayment which payment of the loan it is posting.
  int64_t posted = 0;
};

// The enumerator order is the tie-break in Plan's sort: at the same second, a registration comes
// before a disbursement and a penalty before a repayment.
enum class TKind : uint8_t { kBorrower, kLoan, kPenalty, kRepayment };

struct TEvent {
  int64_t moment = 0;  // seconds since the first day of the book
  TKind kind = TKind::kBorrower;
  int32_t index = 0;   // borrower or loan
  int32_t number = 0;  // of the loan's penalty or repayment
};

// Days from `first` to a yyyy-mm-dd date, parsed by the store with `today` passed as the second
// argument; due dates after today give values above kSpanDays.
int32_t DayOf(const std::string& date, TDate today, sys_days first) {
  return static_cast<int32_t>((sys_days{TLoanBookDB::ParseDate(date, today)} - first).count());
}

std::string DateText(sys_days first, int32_t day) {
  return TLoanBookDB::FormatDate(TDate{first + days{day}});
}

// Splits seconds since the first day into a date and a time of day; for example, moment 90061 is
// day 1 at 01:01:01.
platform::TLocalTime Moment(sys_days first, int64_t moment) {
  const TDate date{first + days{moment / kSecondsPerDay}};
  const int64_t s = moment % kSecondsPerDay;
  platform::TLocalTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(s / 3600);
  t.minute = static_cast<int>(s / 60 % 60);
  t.second = static_cast<int>(s % 60);
  return t;
}

// An empty shape.today takes the date from the system clock. Otherwise the text must parse, and a
// parse that yields the 1900-01-01 fallback counts as a failure.
TDate TodayOf(const TBookShape& shape) {
  if (shape.today.empty()) {
    const platform::TLocalTime now = platform::TSystemClock().Now();
    return TDate{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                 std::chrono::day{static_cast<unsigned>(now.day)}};
  }
  const TDate fallback{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}};
  const TDate today = TLoanBookDB::ParseDate(shape.today, fallback);
  if (today == fallback) throw std::invalid_argument("today must be a date as yyyy-mm-dd");
  return today;
}

// A key unique to `number` in [0, 36^8), scattered by a four-round Feistel network over two
// halves of 36^4, so consecutive payments do not get consecutive-looking codes.
std::string Base36Key(uint64_t number, uint64_t seed) {
  constexpr uint64_t kHalf = 36ULL * 36 * 36 * 36;
  // left holds the upper four base-36 digits and right the lower four. Each round replaces the
  // pair with right and left plus a keyed mix of right, modulo 36^4; this step can be undone, so
  // distinct numbers below 36^8 give distinct keys.
  uint64_t left = number / kHalf % kHalf, right = number % kHalf;
  for (uint64_t round = 0; round < 4; ++round) {
    const uint64_t next = (left + TRandom::Mix(seed + round * 0x51ED27ULL + right)) % kHalf;
    left = right;
    right = next;
  }
  uint64_t key = left * kHalf + right;
  // Writes the key as eight base-36 digits, filled from the last character backwards and padded
  // with zeros.
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, key /= 36)
    text[static_cast<size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[key % 36];
  return text;
}

// M-Pesa confirmation codes start with a letter for the year (S for 2024, T for 2025) and one
// for the month; bank transfers carry the bank's FT reference; cash the receipt book's number.
std::string PaymentReference(const std::string& mode, const platform::TLocalTime& when,
                             uint64_t number, uint64_t seed) {
  if (mode == "M-Pesa") {
    // The year letter counts from 2006 as A, clamped to A to Z, and the month letter runs from A
    // in January to L in December. With the eight-character key, each code is ten characters long.
    const char year = static_cast<char>('A' + std::clamp(when.year - 2006, 0, 25));
    const char month = static_cast<char>('A' + when.month - 1);
    return fmt::format("{}{}{}", year, month, Base36Key(number, seed));
  }
  if (mode == "Bank")
    return fmt::format("FT{:02d}{:03d}{}", when.year % 100, when.month * 31 + when.day,
                       Base36Key(number, seed + 1).substr(2));
  // Cash receipts are numbered from 1 in posting order, so number 41 gives CR0000042.
  return fmt::format("CR{:07d}", number + 1);
}

// Writes the finished book to `file` page by page, in the journal mode the program uses.
void CopyToFile(sqlite3* book, const std::filesystem::path& file) {
  sqlite3* out = nullptr;
  // Closes whatever handle is open and throws with the output connection's own message;
  // sqlite3_open_v2 leaves `out` null only when it cannot allocate the connection.
  auto fail = [&out](const std::string& what) {
    const std::string message = what + ": " + (out ? sqlite3_errmsg(out) : "out of memory");
    sqlite3_close(out);
    throw std::runtime_error(message);
  };
  if (sqlite3_open_v2(file.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    fail("cannot create " + file.string());
  sqlite3_backup* copy = sqlite3_backup_init(out, "main", book, "main");
  if (!copy) fail("cannot copy the book");
  // -1 copies every page in one step. The backup object is finished before the result is checked,
  // so the failure path does not keep it.
  const int rc = sqlite3_backup_step(copy, -1);
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) fail("cannot copy the book");
  // Set on the file's connection after the copy, so the file ends up in WAL mode whatever mode the
  // in-memory source used.
  if (sqlite3_exec(out, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("cannot set the journal mode");
  sqlite3_close(out);
  // The finished book is readable and writable by its owner only.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class TBookMaker {
 public:
  TBookMaker(const TBookShape& shape, TDate today)
      : shape_(shape), today_(today), first_(sys_days{today} - days{kSpanDays}) {}

  void Plan();
  TBookReport Apply(const std::filesystem::path& file, const TBookProgress& progress);

 private:
  void PlanLoans();
  void PlanRepayments();
  void PlanPenalties();
  void RegisterBorrower(TLoanBookDB& db, int32_t index);
  void DisburseLoan(TLoanBookDB& db, int32_t index);
  void ApplyPenalty(TLoanBookDB& db, const TEvent& event);
  void PostRepayment(TLoanBookDB& db, const TEvent& event, const platform::TLocalTime& when);
  std::string Today() const { return TLoanBookDB::FormatDate(today_); }

  const TBookShape shape_;
  const TDate today_;
  const sys_days first_;
  std::vector<TBorrowerPlan> borrowers_;
  std::vector<TLoanPlan> loans_;
  std::vector<TEvent> events_;
  int64_t penalties_planned_ = 0;
  uint64_t references_ = 0;
  TBookReport report_;
};

// Validates the counts before anything is allocated; the caps keep borrower and loan indices
// within int32_t. Repayments are planned after loans because they need each schedule, and
// penalties last because they need behaviour and paid lines. The sort key (moment, kind, index,
// number) is unique per event, so std::sort gives the same order every run.
void TBookMaker::Plan() {
  if (shape_.borrowers < 0 || shape_.loans < 0 || shape_.repayments < 0)
    throw std::invalid_argument("counts cannot be negative");
  if (shape_.borrowers > 50'000'000 || shape_.loans > 50'000'000 || shape_.repayments > 500'000'000)
    throw std::invalid_argument("counts too large for one book");
  if (shape_.loans > 0 && shape_.borrowers == 0)
    throw std::invalid_argument("loans need at least one borrower");
  if (shape_.repayments > 0 && shape_.loans == 0)
    throw std::invalid_argument("repayments need at least one loan");
  PlanLoans();
  PlanRepayments();
  PlanPenalties();
  std::sort(events_.begin(), events_.end(), [](const TEvent& a, const TEvent& b) {
    if (a.moment != b.moment) return a.moment < b.moment;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.index != b.index) return a.index < b.index;
    return a.number < b.number;
  });
}

// Loans are disbursed ever more often as the lender grows (linear growth over the two years);
// every borrower gets a loan when there are enough, repeat customers take the rest, and each
// borrower registers a few days before the first loan.
void TBookMaker::PlanLoans() {
  const auto borrowers = static_cast<int32_t>(shape_.borrowers);
  borrowers_.assign(static_cast<size_t>(borrowers), TBorrowerPlan{});
  std::vector<int32_t> order(static_cast<size_t>(borrowers));
  std::iota(order.begin(), order.end(), 0);
  // A Fisher–Yates shuffle on an index of the borrower stream that no borrower's own generator
  // uses.
  TRandom shuffle(shape_.seed, kBorrowerStream, ~0ULL);
  for (size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[static_cast<size_t>(shuffle.Next() % i)]);

  loans_.resize(static_cast<size_t>(shape_.loans));
  std::vector<double> borrowed(static_cast<size_t>(borrowers), 0.0);
  for (size_t i = 0; i < loans_.size(); ++i) {
    TRandom r(shape_.seed, kLoanStream, i);
    TLoanPlan& loan = loans_[i];
    // Loan i, for i below the borrower count, takes the i-th shuffled borrower, so every borrower
    // gets a loan when loans are at least as many; later loans pick any borrower at random.
    loan.borrower = i < order.size() ? order[i] : static_cast<int32_t>(r.Next() % order.size());
    // The square root of a uniform draw makes loan days grow denser linearly over time: only a
    // quarter of loans fall in the first year, because sqrt(u) < 0.5 exactly when u < 0.25.
    loan.day = std::min<int32_t>(kSpanDays, static_cast<int32_t>(kSpanDays * std::sqrt(r.Unit())));
    // Disbursed between 10:00 and 15:00, later in the day than any registration.
    loan.second = static_cast<int32_t>(r.Between(10 * 3600, 15 * 3600));
    const double kind = r.Unit();
    if (kind < 0.45) {  // weekly business loans: small, mostly flat
      loan.weeks = true;
      loan.flat = r.Chance(0.8);
      // Log-uniform from 2,000 up to 50,000, rounded to a multiple of 500; u = 0.5 gives 2,000 × 5
      // = 10,000.
      loan.principal =
          500.0 * std::round(std::exp(std::log(2'000.0) + r.Unit() * std::log(25.0)) / 500.0);
      // Rates of 1.5 to 4.0 in steps of 0.5.
      loan.rate = 0.5 * static_cast<double>(r.Between(3, 8));
      const int32_t terms[] = {4, 6, 8, 12, 12, 16, 20, 26};
      loan.term = r.Pick(terms);
    } else if (kind < 0.9) {  // monthly salary and SME loans
      loan.flat = r.Chance(0.4);
      loan.principal =
          1'000.0 * std::round(std::exp(std::log(10'000.0) + r.Unit() * std::log(50.0)) / 1'000.0);
      loan.rate = 0.5 * static_cast<double>(r.Between(6, 20));
      const int32_t terms[] = {3, 3, 6, 6, 9, 12, 12, 18, 24};
      loan.term = r.Pick(terms);
    } else {  // logbook and asset loans
      // 100,000 to 2,000,000 in steps of 10,000, at rates of 4.0 to 6.0.
      loan.principal = 10'000.0 * static_cast<double>(r.Between(10, 200));
      loan.rate = 0.5 * static_cast<double>(r.Between(8, 12));
      const int32_t terms[] = {6, 12, 12, 18, 24};
      loan.term = r.Pick(terms);
    }
    loan.fee = TLoanBookDB::RoundMoney(
        10.0 * std::round(loan.principal * 0.005 * static_cast<double>(r.Between(4, 10)) / 10.0));
    // The plan takes the store's own quote, so its due days and line totals match the schedule
    // DisburseLoan will later book for the same disbursement day.
    const store::TLoanQuote quote = TLoanBookDB::CalculateQuote(
        loan.principal, loan.rate, loan.flat ? "FLAT" : "REDUCING", loan.term,
        loan.weeks ? "WEEKS" : "MONTHS", loan.fee, DateText(first_, loan.day), today_);
    loan.installment = quote.installment;
    for (const store::TScheduleItem& line : quote.schedule) {
      loan.due_days.push_back(DayOf(line.due_date, today_, first_));
      loan.line_totals.push_back(line.total);
      if (loan.due_days.back() <= kSpanDays) ++loan.due_lines;
    }
    borrowed[static_cast<size_t>(loan.borrower)] += loan.principal;
    TBorrowerPlan& borrower = borrowers_[static_cast<size_t>(loan.borrower)];
    // Registration falls 0 to 20 days before the loan, never before day 0. A borrower with several
    // loans keeps the earliest such day, so registration always precedes every one of the
    // borrower's loans.
    const int32_t registered = std::max(0, loan.day - static_cast<int32_t>(r.Between(0, 20)));
    if (borrower.day < 0 || registered < borrower.day) borrower.day = registered;
  }

  for (size_t b = 0; b < borrowers_.size(); ++b) {
    TRandom r(shape_.seed, kBorrowerStream, b);
    TBorrowerPlan& borrower = borrowers_[b];
    // Only borrowers with no loan, possible when borrowers outnumber loans, register on a random
    // day of the span.
    if (borrower.day < 0) borrower.day = static_cast<int32_t>(r.Between(0, kSpanDays));
    borrower.second = static_cast<int32_t>(r.Between(8 * 3600, 10 * 3600 - 1));
    // A limit that the borrower's loans keep to, on about a quarter of the borrowers.
    if (r.Chance(0.25))
      borrower.credit_limit = 10'000.0 * std::ceil((borrowed[b] + 50'000.0) / 10'000.0);
    events_.push_back({borrower.day * kSecondsPerDay + borrower.second, TKind::kBorrower,
                       static_cast<int32_t>(b), 0});
  }
  for (size_t i = 0; i < loans_.size(); ++i)
    events_.push_back({loans_[i].day * kSecondsPerDay + loans_[i].second, TKind::kLoan,
                       static_cast<int32_t>(i), 0});
}

// How far each borrower keeps up decides the money paid by today; the number of repayments
// is then shared out over the loans in proportion to the instalments paid (largest
// remainder), so the count comes out exact whatever the ratio of repayments to loans.
void TBookMaker::PlanRepayments() {
  std::vector<double> weight(loans_.size(), 0.0);
  double total_weight = 0;
  for (size_t i = 0; i < loans_.size(); ++i) {
    TLoanPlan& loan = loans_[i];
    // Offsets of 1<<40, 2<<40 and 3<<40 give each later use of a loan's stream indices that do not
    // repeat the planning draws.
    TRandom r(shape_.seed, kLoanStream, i + (1ULL << 40));
    const double u = r.Unit();
    // Shares of 62% on time, 18% late, 12% struggling and 8% never paying.
    loan.behaviour = u < 0.62   ? TBehaviour::kOnTime
                     : u < 0.80 ? TBehaviour::kLate
                     : u < 0.92 ? TBehaviour::kStruggling
                                : TBehaviour::kNeverPaid;
    switch (loan.behaviour) {
      case TBehaviour::kOnTime:
        loan.paid_lines = loan.due_lines;
        break;
      case TBehaviour::kLate:
        // Late loans pay one or two instalments fewer than are due, never fewer than zero.
        loan.paid_lines = std::max(0, loan.due_lines - 1 - static_cast<int32_t>(r.Between(0, 1)));
        break;
      case TBehaviour::kStruggling:
        // Pays 30% to 70% of the due instalments, truncated; 10 due with u = 0.5 gives 5.
        loan.paid_lines = static_cast<int32_t>(loan.due_lines * (0.3 + 0.4 * r.Unit()));
        break;
      case TBehaviour::kNeverPaid:
        loan.paid_lines = 0;
        break;
    }
    loan.closes = loan.behaviour == TBehaviour::kOnTime && loan.due_lines == loan.term;
    weight[i] = loan.paid_lines;
    total_weight += weight[i];
  }
  // A book with repayments but hardly any instalment due yet (a young book): token payments
  // on every loan old enough to take one.
  const bool token = shape_.repayments > 0 && total_weight == 0;
  if (token) {
    for (size_t i = 0; i < loans_.size(); ++i) {
      // Only loans disbursed before today take a token payment, since a repayment day is at least
      // the day after disbursement.
      weight[i] = loans_[i].day < kSpanDays ? 1.0 : 0.0;
      total_weight += weight[i];
    }
    if (total_weight == 0)
      throw std::invalid_argument("every loan is disbursed today: none can take a repayment");
  }

  // Each loan with weight gets the floor of its quota, and the units still missing go one at a
  // time to the largest fractional parts, ties to the lower index. For example, 10 repayments over
  // weights 1 and 2 give quotas of 3.33 and 6.67, then 3 and 7. The modulo lets the loop wrap
  // round the list.
  std::vector<std::pair<double, size_t>> remainders;
  int64_t shared = 0;
  for (size_t i = 0; i < loans_.size(); ++i) {
    if (weight[i] == 0) continue;
    const double quota = static_cast<double>(shape_.repayments) * weight[i] / total_weight;
    loans_[i].payments = static_cast<int64_t>(std::floor(quota));
    shared += loans_[i].payments;
    remainders.emplace_back(quota - std::floor(quota), i);
  }
  std::sort(remainders.begin(), remainders.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (size_t k = 0; shared < shape_.repayments; ++k, ++shared)
    ++loans_[remainders[k % remainders.size()].second].payments;

  for (size_t i = 0; i < loans_.size(); ++i) {
    TLoanPlan& loan = loans_[i];
    if (loan.payments == 0) {
      // A loan given no payment event cannot be closed by one.
      loan.closes = false;
      continue;
    }
    TRandom r(shape_.seed, kLoanStream, i + (2ULL << 40));
    int32_t start = loan.day + 1, end = kSpanDays;
    // Without paid instalments, each payment carries half an instalment across the whole time
    // after disbursement. Otherwise the payments carry the paid lines' totals, spread from three
    // days before the first due date to the last paid line's due date.
    if (token || loan.paid_lines == 0) {
      loan.planned_kes =
          TLoanBookDB::RoundMoney(loan.installment * 0.5 * static_cast<double>(loan.payments));
    } else {
      for (int32_t k = 0; k < loan.paid_lines; ++k)
        loan.planned_kes += loan.line_totals[static_cast<size_t>(k)];
      loan.planned_kes = TLoanBookDB::RoundMoney(loan.planned_kes);
      start = std::max(start, loan.due_days.front() - 3);
      end = std::min(end, loan.due_days[static_cast<size_t>(loan.paid_lines - 1)]);
    }
    // On-time payers land from 3 days early to 2 days late; everyone else lands 0 to 20 days late.
    const int32_t lateness_low = loan.behaviour == TBehaviour::kOnTime ? -3 : 0;
    const int32_t lateness_high = loan.behaviour == TBehaviour::kOnTime ? 2 : 20;
    for (int64_t j = 0; j < loan.payments; ++j) {
      const int64_t step =
          loan.payments > 1 ? (end - start) * j / (loan.payments - 1) : end - start;
      // Clamped between the day after disbursement and today.
      const int64_t day = std::clamp<int64_t>(start + step + r.Between(lateness_low, lateness_high),
                                              loan.day + 1, kSpanDays);
      // Payment times run from 08:00 to 19:59:59.
      const int64_t second = r.Between(8 * 3600, 20 * 3600 - 1);
      events_.push_back({day * kSecondsPerDay + second, TKind::kRepayment, static_cast<int32_t>(i),
                         static_cast<int32_t>(j)});
    }
  }
}

// Penalties fall on loans that missed an instalment, a few days after its grace period.
void TBookMaker::PlanPenalties() {
  // A negative count asks for the default of one penalty per nine loans, by integer division, so
  // 1,000 loans give 111.
  const int64_t wanted = shape_.penalties >= 0 ? shape_.penalties : shape_.loans / 9;
  std::vector<int32_t> candidates;
  for (size_t i = 0; i < loans_.size(); ++i) {
    const TLoanPlan& loan = loans_[i];
    // Only loans that are not on time, will not close, and have at least one due instalment unpaid
    // can be penalised.
    if (loan.behaviour != TBehaviour::kOnTime && !loan.closes && loan.due_lines > loan.paid_lines)
      candidates.push_back(static_cast<int32_t>(i));
  }
  if (candidates.empty()) return;
  std::vector<int32_t> given(loans_.size(), 0);
  for (int64_t p = 0; p < wanted; ++p) {
    TRandom r(shape_.seed, kPenaltyStream, static_cast<uint64_t>(p));
    const int32_t i = candidates[r.Next() % candidates.size()];
    const TLoanPlan& loan = loans_[static_cast<size_t>(i)];
    const int32_t missed =
        loan.paid_lines + given[static_cast<size_t>(i)] % (loan.due_lines - loan.paid_lines);
    // Falls 4 to 10 days after that due date, capped at today.
    const int64_t day = std::min<int64_t>(
        kSpanDays, loan.due_days[static_cast<size_t>(missed)] + 3 + r.Between(1, 7));
    // Penalty times run from 07:00 to 07:59:59, before any registration, loan or repayment of the
    // same day.
    events_.push_back({day * kSecondsPerDay + r.Between(7 * 3600, 8 * 3600 - 1), TKind::kPenalty, i,
                       given[static_cast<size_t>(i)]++});
    ++penalties_planned_;
  }
}

void TBookMaker::RegisterBorrower(TLoanBookDB& db, int32_t index) {
  // The 1<<40 offset keeps these draws apart from the one PlanLoans made for the same borrower.
  TRandom r(shape_.seed, kBorrowerStream, static_cast<uint64_t>(index) + (1ULL << 40));
  TBorrowerPlan& plan = borrowers_[static_cast<size_t>(index)];
  const TPerson person = MakePerson(r.Next());
  // National identity numbers are unique: an odd multiplier keeps the mapping one to one.
  const uint64_t nid =
      20'000'000 + (static_cast<uint64_t>(index) * 7'919ULL + shape_.seed) % 19'999'999;
  const TCollateral collateral = MakeCollateral(r.Next());
  const store::TSaveBorrowerResult saved = db.SaveBorrower(
      0, person.full_name, fmt::format("{}", nid), person.phone, MakeBusiness(r.Next()),
      plan.credit_limit, collateral.type, collateral.description, collateral.value_kes,
      r.Chance(0.1) ? "Referred by an existing customer" : "");
  // Any refusal aborts the whole book. The id the store assigns is kept for the borrower's loans.
  if (!saved.ok) throw std::runtime_error("the store refused a borrower: " + saved.message);
  plan.id = saved.borrower_id;
  ++report_.borrowers;
}

// The borrower's id is already set here: registration is on or before the loan's day, and on the
// same day it comes at 08:00–09:59 against the loan's 10:00–15:00.
void TBookMaker::DisburseLoan(TLoanBookDB& db, int32_t index) {
  TRandom r(shape_.seed, kLoanStream, static_cast<uint64_t>(index) + (3ULL << 40));
  TLoanPlan& plan = loans_[static_cast<size_t>(index)];
  const bool guarantor = r.Chance(0.5);
  const TPerson guarantor_person = MakePerson(r.Next());
  const store::TDisburseResult booked = db.DisburseLoan(
      borrowers_[static_cast<size_t>(plan.borrower)].id, plan.principal, plan.rate,
      plan.flat ? "FLAT" : "REDUCING", plan.term, plan.weeks ? "WEEKS" : "MONTHS", plan.fee, "", 0,
      guarantor ? guarantor_person.full_name : "", guarantor ? guarantor_person.phone : "",
      LoanOfficer(r.Next()), DateText(first_, plan.day));
  if (!booked.ok) throw std::runtime_error("the store refused a loan: " + booked.message);
  plan.id = booked.loan.id;
  // The store's balance, fees included, is what later payments are capped against.
  plan.balance = booked.loan.balance_due_kes;
  ++report_.loans;
}

void TBookMaker::ApplyPenalty(TLoanBookDB& db, const TEvent& event) {
  TLoanPlan& plan = loans_[static_cast<size_t>(event.index)];
  // Five percent of the instalment, never below 1; an instalment of 10 gives 1.
  const double amount = std::max(1.0, TLoanBookDB::RoundMoney(plan.installment * 0.05));
  const store::TApplyPenaltyResult applied =
      db.ApplyPenalty(plan.id, amount, "Late installment penalty", "Credit Officer", "");
  if (!applied.ok) throw std::runtime_error("the store refused a penalty: " + applied.message);
  plan.balance = applied.loan.balance_due_kes;
  ++report_.penalties;
}

void TBookMaker::PostRepayment(TLoanBookDB& db, const TEvent& event,
                               const platform::TLocalTime& when) {
  TLoanPlan& plan = loans_[static_cast<size_t>(event.index)];
  // Keyed by references_, the count of payments posted so far, so the mode and note draws follow
  // the global payment order.
  TRandom r(shape_.seed, kPaymentStream, references_);
  double amount;
  if (plan.closes && plan.posted + 1 == plan.payments) {
    amount = plan.balance;  // the last payment settles penalties and all
  } else {
    // Each amount is the difference of rounded cumulative shares, so rounding does not accumulate;
    // 1,000 over 4 payments gives shares of 250, 500, 750 and 1,000, hence 250 each.
    const auto share = [&plan](int64_t n) {
      return TLoanBookDB::RoundMoney(plan.planned_kes * static_cast<double>(n) /
                                     static_cast<double>(plan.payments));
    };
    amount = std::max(1.0, TLoanBookDB::RoundMoney(share(plan.posted + 1) - share(plan.posted)));
    // A loan that is not meant to close keeps at least a shilling owing.
    amount = std::min(amount, TLoanBookDB::RoundMoney(plan.balance - 1.0));
    // When less than a shilling and a cent is owed, the payment becomes half the balance instead.
    if (amount < 0.01) amount = TLoanBookDB::RoundMoney(plan.balance / 2);
  }
  const double u = r.Unit();
  // 72% of payments use the first mode, 14% cash and 14% bank.
  const std::string mode = u < 0.72 ? "M-Pesa" : u < 0.86 ? "Cash" : "Bank";
  // The post-increment gives every payment its own key number, even across different modes.
  const std::string reference = PaymentReference(mode, when, references_++, shape_.seed);
  const std::string notes = mode == "M-Pesa" && r.Chance(0.3) ? "Paybill 000000" : "";
  const store::TPostRepaymentResult posted =
      db.PostRepayment(plan.id, amount, mode, reference,
                       mode == "M-Pesa" ? "M-Pesa Paybill" : LoanOfficer(r.Next()), "", notes);
  if (!posted.ok) throw std::runtime_error("the store refused a repayment: " + posted.message);
  plan.balance = posted.loan.balance_due_kes;
  ++plan.posted;
  ++report_.repayments;
  (mode == "M-Pesa" ? report_.mpesa : mode == "Cash" ? report_.cash : report_.bank)++;
}

TBookReport TBookMaker::Apply(const std::filesystem::path& file, const TBookProgress& progress) {
  // A settable clock that each event moves to its own moment before the store call, so the rows
  // the store timestamps follow the plan.
  platform::TSettableClock clock(Moment(first_, 0));
  // The book is built in memory, where a commit costs no system call, and copied to the file
  // once finished: every row still comes from the store's own operations, and a million
  // repayments take minutes instead of most of an hour.
  TLoanBookDB db(":memory:", clock);
  const auto total = static_cast<int64_t>(events_.size());
  // Progress is reported about a hundred times; 250 events give a step of 2, so calls come at 2, 4
  // and so on up to 250.
  const int64_t step = std::max<int64_t>(1, total / 100);
  for (int64_t n = 0; n < total; ++n) {
    const TEvent& event = events_[static_cast<size_t>(n)];
    const platform::TLocalTime when = Moment(first_, event.moment);
    clock.Set(when);
    switch (event.kind) {
      case TKind::kBorrower:
        RegisterBorrower(db, event.index);
        break;
      case TKind::kLoan:
        DisburseLoan(db, event.index);
        break;
      case TKind::kPenalty:
        ApplyPenalty(db, event);
        break;
      case TKind::kRepayment:
        PostRepayment(db, event, when);
        break;
    }
    if (progress && (n + 1) % step == 0) progress(n + 1, total);
  }
  // The portfolio stats are read with the clock set to 18:00 on the last day of the span.
  platform::TLocalTime end = Moment(first_, kSpanDays * kSecondsPerDay);
  end.hour = 18;
  clock.Set(end);
  const store::TPortfolioStats stats = db.GetPortfolioStats();
  report_.active_loans = stats.active_loans;
  report_.closed_loans = stats.closed_loans;
  report_.overdue_loans = stats.overdue_loans;
  report_.first_day = DateText(first_, 0);
  report_.today = Today();
  // The copy runs only after every event and the stats, so a failure part-way leaves no file
  // behind.
  CopyToFile(db.Connection().Handle(), file);
  return report_;
}

}  // namespace

// An existing file is refused up front, so a book is never written over. The reported seconds
// cover planning, applying and copying.
TBookReport MakeBook(const std::filesystem::path& file, const TBookShape& shape,
                     const TBookProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  if (std::filesystem::exists(file))
    throw std::invalid_argument("the book " + file.string() + " exists already");
  TBookMaker maker(shape, TodayOf(shape));
  maker.Plan();
  TBookReport report = maker.Apply(file, progress);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace zendra::bench
