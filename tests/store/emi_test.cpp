// The interest engine: both schedules to the cent, dates, and the repairs of odd input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "store/loan_book_db.h"

namespace zendra::store {
namespace {

using DB = TLoanBookDB;
using namespace std::chrono;

// Fixed "today" handed to every quote; an unusable start date falls back to it, so 2025-03-01 plus
// one week gives the 2025-03-08 expected further down.
constexpr TDate kToday{year{2025}, month{3}, day{1}};

// One expected schedule line: the due date as ISO text and the five money figures, each already
// rounded to the cent.
struct TLine {
  const char* due;
  double opening, principal, interest, total, closing;
};

// Compares a quote's schedule with the expected lines field by field. The size check is an ASSERT,
// so a short schedule stops here instead of being indexed past its end. EXPECT_DOUBLE_EQ allows
// only a few units in the last place, so each figure must match its cent literal, and the
// numbering must run 1, 2, 3 with no gaps.
void ExpectSchedule(const TLoanQuote& q, const std::vector<TLine>& lines) {
  ASSERT_EQ(q.schedule.size(), lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    const TScheduleItem& got = q.schedule[k];
    const TLine& want = lines[k];
    SCOPED_TRACE("line " + std::to_string(k + 1));
    EXPECT_EQ(got.number, static_cast<int32_t>(k + 1));
    EXPECT_EQ(got.due_date, want.due);
    EXPECT_DOUBLE_EQ(got.opening_balance, want.opening);
    EXPECT_DOUBLE_EQ(got.principal, want.principal);
    EXPECT_DOUBLE_EQ(got.interest, want.interest);
    EXPECT_DOUBLE_EQ(got.total, want.total);
    EXPECT_DOUBLE_EQ(got.closing_balance, want.closing);
  }
}

TEST(CalculateQuoteTest, ReducingTenThousandAtTenPercentOverFourMonths) {
  // EMI = 10000 × 0.1 × 1.1^4 ÷ (1.1^4 − 1) = 3154.708…; the last line pays the exact rest.
  const TLoanQuote q =
      DB::CalculateQuote(10'000, 10, "Reducing balance", 4, "Monthly", 0, "2025-01-15", kToday);
  // Free-form inputs are expected back in canonical form: "Reducing balance" as REDUCING and
  // "Monthly" as MONTHS. With no fee, the whole principal is disbursed.
  EXPECT_EQ(q.interest_mode, "REDUCING");
  EXPECT_EQ(q.term_unit, "MONTHS");
  EXPECT_DOUBLE_EQ(q.installment, 3154.71);
  EXPECT_DOUBLE_EQ(q.total_interest, 2618.83);
  EXPECT_DOUBLE_EQ(q.total_payable, 12618.83);
  EXPECT_DOUBLE_EQ(q.net_disbursed, 10'000);
  ExpectSchedule(q, {{"2025-02-15", 10000.00, 2154.71, 1000.00, 3154.71, 7845.29},
                     {"2025-03-15", 7845.29, 2370.18, 784.53, 3154.71, 5475.11},
                     {"2025-04-15", 5475.11, 2607.20, 547.51, 3154.71, 2867.91},
                     {"2025-05-15", 2867.91, 2867.91, 286.79, 3154.70, 0.00}});
  EXPECT_EQ(q.first_due_date, "2025-02-15");
  EXPECT_EQ(q.maturity_date, "2025-05-15");
}

TEST(CalculateQuoteTest, FlatTenThousandAtTenPercentOverFourWeeks) {
  // Flat interest is charged on the original principal on every line: 10000 × 10 % = 1000 a week,
  // 4000 in all, and (10000 + 4000) ÷ 4 = 3500 per instalment. Lower-case "flat" and "weeks" are
  // accepted, and weekly due dates step seven days from 2025-01-01.
  const TLoanQuote q = DB::CalculateQuote(10'000, 10, "flat", 4, "weeks", 0, "2025-01-01", kToday);
  EXPECT_EQ(q.interest_mode, "FLAT");
  EXPECT_EQ(q.term_unit, "WEEKS");
  EXPECT_DOUBLE_EQ(q.total_interest, 4000.00);
  EXPECT_DOUBLE_EQ(q.total_payable, 14000.00);
  EXPECT_DOUBLE_EQ(q.installment, 3500.00);
  // In FLAT mode the balances of the lines are principal balances only.
  ExpectSchedule(q, {{"2025-01-08", 10000.00, 2500.00, 1000.00, 3500.00, 7500.00},
                     {"2025-01-15", 7500.00, 2500.00, 1000.00, 3500.00, 5000.00},
                     {"2025-01-22", 5000.00, 2500.00, 1000.00, 3500.00, 2500.00},
                     {"2025-01-29", 2500.00, 2500.00, 1000.00, 3500.00, 0.00}});
  EXPECT_EQ(q.first_due_date, "2025-01-08");
  EXPECT_EQ(q.maturity_date, "2025-01-29");
}

TEST(CalculateQuoteTest, FlatLastLineTakesTheRemainingCents) {
  // 100 at 5 % for 3 months: interest 3 × 5 = 15, instalment 115 ÷ 3 = 38.33.
  const TLoanQuote q = DB::CalculateQuote(100, 5, "FLAT", 3, "MONTHS", 0, "2025-01-10", kToday);
  EXPECT_DOUBLE_EQ(q.total_interest, 15.00);
  EXPECT_DOUBLE_EQ(q.total_payable, 115.00);
  EXPECT_DOUBLE_EQ(q.installment, 38.33);
  ExpectSchedule(q, {{"2025-02-10", 100.00, 33.33, 5.00, 38.33, 66.67},
                     {"2025-03-10", 66.67, 33.33, 5.00, 38.33, 33.34},
                     {"2025-04-10", 33.34, 33.34, 5.00, 38.34, 0.00}});
}

TEST(CalculateQuoteTest, FlatInterestThatDoesNotDivideEvenlyEndsOnTheLastLine) {
  // 1000 at 1 % for 3 weeks: interest 30, shares 333.33 + 10.00; payable 1030, instalment 343.33.
  const TLoanQuote q = DB::CalculateQuote(1000, 1, "FLAT", 3, "WEEKS", 0, "2025-01-01", kToday);
  EXPECT_DOUBLE_EQ(q.total_interest, 30.00);
  EXPECT_DOUBLE_EQ(q.installment, 343.33);
  ExpectSchedule(q, {{"2025-01-08", 1000.00, 333.33, 10.00, 343.33, 666.67},
                     {"2025-01-15", 666.67, 333.33, 10.00, 343.33, 333.34},
                     {"2025-01-22", 333.34, 333.34, 10.00, 343.34, 0.00}});
  // 333.33 at 1 % for 3 months: interest R(3 × 3.3333) = 10.00 in shares of 3.33, so the
  // last line carries 3.34.
  const TLoanQuote odd = DB::CalculateQuote(333.33, 1, "FLAT", 3, "MONTHS", 0, "2025-01-01", kToday);
  EXPECT_DOUBLE_EQ(odd.total_interest, 10.00);
  // The instalment is R((333.33 + 10) ÷ 3) = R(114.443) = 114.44. The principal splits exactly
  // into shares of 111.11, so only the interest leaves a remainder.
  EXPECT_DOUBLE_EQ(odd.installment, 114.44);
  ExpectSchedule(odd, {{"2025-02-01", 333.33, 111.11, 3.33, 114.44, 222.22},
                       {"2025-03-01", 222.22, 111.11, 3.33, 114.44, 111.11},
                       {"2025-04-01", 111.11, 111.11, 3.34, 114.45, 0.00}});
}

// At rate 0 the annuity formula of the first test has a zero denominator, since (1 + 0)^n − 1 = 0.
// The expected schedule is therefore a plain split of 1000 with no interest.
TEST(CalculateQuoteTest, ZeroRateSplitsThePrincipalAndTheLastLineTakesTheRest) {
  for (double rate : {0.0, 0.00001}) {  // 0.00001 % rounds to a rate of 0
    const TLoanQuote q =
        DB::CalculateQuote(1000, rate, "REDUCING", 3, "MONTHS", 0, "2025-01-01", kToday);
    SCOPED_TRACE(rate);
    EXPECT_DOUBLE_EQ(q.installment, 333.33);
    EXPECT_DOUBLE_EQ(q.total_interest, 0);
    EXPECT_DOUBLE_EQ(q.total_payable, 1000);
    ExpectSchedule(q, {{"2025-02-01", 1000.00, 333.33, 0, 333.33, 666.67},
                       {"2025-03-01", 666.67, 333.33, 0, 333.33, 333.34},
                       {"2025-04-01", 333.34, 333.34, 0, 333.34, 0.00}});
  }
}

TEST(CalculateQuoteTest, MonthEndStartClampsEachLineFromTheStartDate) {
  const TLoanQuote q =
      DB::CalculateQuote(3000, 0, "REDUCING", 4, "MONTHS", 0, "2024-01-31", kToday);
  ASSERT_EQ(q.schedule.size(), 4u);
  // Each due date is the start plus k months, clamped to the month's last day. 2024 is a leap
  // year, so January 31 plus one month is February 29.
  EXPECT_EQ(q.schedule[0].due_date, "2024-02-29");
  EXPECT_EQ(q.schedule[1].due_date, "2024-03-31");  // not the 29th carried on from February
  EXPECT_EQ(q.schedule[2].due_date, "2024-04-30");
  EXPECT_EQ(q.schedule[3].due_date, "2024-05-31");
  EXPECT_EQ(q.maturity_date, "2024-05-31");
}

TEST(CalculateQuoteTest, TermBelowOneIsOneLineThatRepaysEverything) {
  // Terms of 0 and −5 both become one monthly line that repays 5000 plus 10 % interest (500) in a
  // single 5500 instalment, so the first due date and the maturity coincide.
  for (int32_t term : {0, -5}) {
    const TLoanQuote q =
        DB::CalculateQuote(5000, 10, "REDUCING", term, "MONTHS", 0, "2025-01-01", kToday);
    SCOPED_TRACE(term);
    EXPECT_EQ(q.term_count, 1);
    ExpectSchedule(q, {{"2025-02-01", 5000.00, 5000.00, 500.00, 5500.00, 0.00}});
    EXPECT_DOUBLE_EQ(q.installment, 5500.00);
    EXPECT_DOUBLE_EQ(q.total_payable, 5500.00);
    EXPECT_EQ(q.first_due_date, q.maturity_date);
  }
}

TEST(CalculateQuoteTest, NegativeInputsCountAsZeroAndAFeeAbovePrincipalLeavesNothingToPay) {
  // Negative principal, rate and fee are each clamped to zero, which leaves nothing payable.
  const TLoanQuote negative =
      DB::CalculateQuote(-100, -5, "FLAT", 2, "MONTHS", -10, "2025-01-01", kToday);
  EXPECT_DOUBLE_EQ(negative.principal, 0);
  EXPECT_DOUBLE_EQ(negative.interest_rate_pct, 0);
  EXPECT_DOUBLE_EQ(negative.processing_fee, 0);
  EXPECT_DOUBLE_EQ(negative.total_payable, 0);

  // A 600 fee on a 500 principal keeps its full value on the quote, but the net disbursed stops at
  // 0 instead of going to −100.
  const TLoanQuote fee = DB::CalculateQuote(500, 10, "FLAT", 2, "MONTHS", 600, "2025-01-01", kToday);
  EXPECT_DOUBLE_EQ(fee.processing_fee, 600);
  EXPECT_DOUBLE_EQ(fee.net_disbursed, 0);

  // 12.345 and 30.125 round half to even to 12.34 and 30.12, so the net disbursed is 1000.00 −
  // 30.12 = 969.88.
  const TLoanQuote rounded =
      DB::CalculateQuote(1000.005, 12.345, "REDUCING", 2, "MONTHS", 30.125, "2025-01-01", kToday);
  EXPECT_DOUBLE_EQ(rounded.principal, 1000.00);  // 1000.005 × 100 is 100000.5 as a double: to even
  EXPECT_DOUBLE_EQ(rounded.interest_rate_pct, 12.34);
  EXPECT_DOUBLE_EQ(rounded.processing_fee, 30.12);
  EXPECT_DOUBLE_EQ(rounded.net_disbursed, 969.88);
}

TEST(CalculateQuoteTest, StartDateUnusableMeansTodayAndImpossibleIsAnError) {
  // "soon" is no date, so the start falls back to kToday. "2025-02-30" is well formed but names no
  // real day, and for it the test expects TDateError instead of a fallback.
  const TLoanQuote q = DB::CalculateQuote(1000, 0, "FLAT", 1, "WEEKS", 0, "soon", kToday);
  EXPECT_EQ(q.first_due_date, "2025-03-08");
  EXPECT_THROW(DB::CalculateQuote(1000, 0, "FLAT", 1, "WEEKS", 0, "2025-02-30", kToday),
               TDateError);
}

TEST(CalculateQuoteTest, PrincipalPartsAlwaysAddUpToThePrincipal) {
  // Odd amounts and long terms, where a cent could be lost in the rounding of each line.
  const struct {
    double principal, rate;
    const char* mode;
    int32_t term;
  } cases[] = {{12'345.67, 7.5, "REDUCING", 120}, {999.99, 0, "REDUCING", 7},
               {12'345.67, 7.5, "FLAT", 120},     {100.01, 200, "FLAT", 13},
               {250'000, 3.25, "REDUCING", 36},   {100, 200, "REDUCING", 120}};
  for (const auto& c : cases) {
    const TLoanQuote q =
        DB::CalculateQuote(c.principal, c.rate, c.mode, c.term, "MONTHS", 0, "2025-01-01", kToday);
    // Lines are summed in whole cents through llround, so the error of adding doubles cannot hide
    // a lost cent or invent one. Principal cents must equal the input and interest cents the
    // quote's total interest.
    long long principal_cents = 0, interest_cents = 0;
    for (const TScheduleItem& line : q.schedule) {
      principal_cents += std::llround(line.principal * 100);
      interest_cents += std::llround(line.interest * 100);
    }
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.principal));
    EXPECT_EQ(q.schedule.size(), static_cast<size_t>(c.term));
    EXPECT_EQ(principal_cents, std::llround(c.principal * 100));
    EXPECT_EQ(interest_cents, std::llround(q.total_interest * 100));
    EXPECT_DOUBLE_EQ(q.schedule.back().closing_balance, 0);
  }
}

}  // namespace
}  // namespace zendra::store
