// Normalisers of free input, dates and the arrears position.
#include <gtest/gtest.h>

#include <string>

#include "store/loan_book_db.h"

namespace zendra::store {
namespace {

using DB = TLoanBookDB;
using namespace std::chrono;

// Checks the static rules of TLoanBookDB without a database: normalisers that turn free text into
// stored words, phone numbers and payment references, date parsing and adding periods, and the
// days-past-due count with its PAR bucket. kToday, 2025-03-01, is passed in as today, both as
// ParseDate's fallback and as the day DaysPastDue counts back from.
constexpr TDate kToday{year{2025}, month{3}, day{1}};

// After spaces are removed, numbers beginning 0, 254, +254, or nine digits starting 7 or 1, become
// +254 and nine digits; other input, such as five digits, nine digits starting 6 or a 255 prefix,
// comes back only trimmed.
TEST(NormalizePhoneTest, KenyanNumbersGetTheCountryCodeAndOthersStayAsTyped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"0712 345 678", "+254712345678"},  {"254712345678", "+254712345678"},
               {"+254 712 345 678", "+254712345678"}, {"712345678", "+254712345678"},
               {"0112345678", "+254112345678"},    {"112345678", "+254112345678"},
               {"12345", "12345"},                 {"  n/a  ", "n/a"},
               {"612345678", "612345678"},         {"1712345678", "1712345678"},
               {"255712345678", "255712345678"},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(DB::NormalizePhone(c.in), c.out) << c.in;
}

// In the cases shown, input with flat in any case gives FLAT and everything else, empty included,
// REDUCING; week words give WEEKS and any other unit, days included, MONTHS.
TEST(NormalizeWordsTest, FreeInputMapsToTheStoredWords) {
  EXPECT_EQ(DB::NormalizeInterestMode("flat rate"), "FLAT");
  EXPECT_EQ(DB::NormalizeInterestMode("  Flat "), "FLAT");
  EXPECT_EQ(DB::NormalizeInterestMode("Reducing balance"), "REDUCING");
  EXPECT_EQ(DB::NormalizeInterestMode(""), "REDUCING");

  EXPECT_EQ(DB::NormalizeTermUnit("weekly"), "WEEKS");
  EXPECT_EQ(DB::NormalizeTermUnit("WEEKS"), "WEEKS");
  EXPECT_EQ(DB::NormalizeTermUnit("Monthly"), "MONTHS");
  EXPECT_EQ(DB::NormalizeTermUnit(""), "MONTHS");
  EXPECT_EQ(DB::NormalizeTermUnit("days"), "MONTHS");
}

// Mobile-money words go to M-Pesa, transfer and cheque words to Bank, and anything else, card and
// empty input included, to Cash.
TEST(NormalizePaymentModeTest, ChannelWordsMapToThreeModes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"Mobile money", "M-Pesa"}, {"MPESA", "M-Pesa"},   {" m-pesa ", "M-Pesa"},
               {"EFT transfer", "Bank"},   {"Cheque", "Bank"},    {"RTGS", "Bank"},
               {"bank slip", "Bank"},      {"cash", "Cash"},      {"card", "Cash"},
               {"", "Cash"}};
  for (const auto& c : cases) EXPECT_EQ(DB::NormalizePaymentMode(c.in), c.out) << c.in;
}

// Keywords are tried in a fixed order, so logbook and title gives Logbook; an unmatched type is
// trimmed but keeps its case, and blank input defaults to Guarantor.
TEST(NormalizeCollateralTypeTest, FirstMatchWinsAndUnknownTypesKeepTheirCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"Car logbook", "Logbook"},
               {"LAND TITLE", "Title Deed"},
               {"electronics", "Electronics"},
               {"Electric cooker", "Electronics"},
               {"guarantor", "Guarantor"},
               {"Household items", "Household/Stock"},
               {"shop stock", "Household/Stock"},
               {"logbook and title", "Logbook"},
               {"  Fridge ", "Fridge"},
               {"phone", "phone"},
               {"", "Guarantor"},
               {"   ", "Guarantor"}};
  for (const auto& c : cases) EXPECT_EQ(DB::NormalizeCollateralType(c.in), c.out) << c.in;
}

// With the second argument true, underscores and inner dashes stay, and with false they go; in
// every case shown spaces, punctuation and outer dashes are dropped and letters upper-cased, so
// input with nothing else left comes back empty.
TEST(SanitizeReferenceTest, KeepsUpperCaseLettersAndDigitsAndStripsOuterDashes) {
  EXPECT_EQ(DB::SanitizeReference("--qk7 a_b-", true), "QK7A_B");
  EXPECT_EQ(DB::SanitizeReference("--qk7 a_b-", false), "QK7AB");
  EXPECT_EQ(DB::SanitizeReference(" 12 345-678 ", true), "12345-678");
  EXPECT_EQ(DB::SanitizeReference("_a-", true), "_A");  // underscores are not stripped
  EXPECT_EQ(DB::SanitizeReference("#", true), "");
  EXPECT_EQ(DB::SanitizeReference("---", true), "");
  EXPECT_EQ(DB::SanitizeReference("n\xC3\xBCm'; DROP--", false), "NMDROP");  // non-ASCII dropped
}

// Leading spaces are skipped and only ten characters read, so a time part is ignored; years
// outside 1990 to 2100, months outside 1-12, days outside 1-31, other separators or missing zero
// padding return the given today.
TEST(ParseDateTest, ReadsTheFirstTenCharactersOrFallsBackToToday) {
  const struct {
    const char* in;
    TDate out;
  } cases[] = {
      {"2025-03-05", year{2025} / 3 / 5},
      {"2025-03-05 10:00:00", year{2025} / 3 / 5},
      {"  2024-02-29", year{2024} / 2 / 29},
      {"1990-01-01", year{1990} / 1 / 1},
      {"2100-12-31", year{2100} / 12 / 31},
      {"2025-13-01", kToday},
      {"2025-00-10", kToday},
      {"2025-01-00", kToday},
      {"2025-01-32", kToday},
      {"1989-12-31", kToday},
      {"2101-01-01", kToday},
      {"", kToday},
      {"2025/03/05", kToday},
      {"2025-3-5", kToday},
      {"20x5-03-05", kToday},
      {"not a date", kToday},
  };
  for (const auto& c : cases) EXPECT_EQ(DB::ParseDate(c.in, kToday), c.out) << c.in;
}

// A date in the accepted ranges that the month does not have throws TDateError, with unpadded
// numbers in the message; 2025-02-29 fails because 2025 is not a leap year, while 2024-02-29
// parses above.
TEST(ParseDateTest, ADayTheMonthDoesNotHaveIsAnError) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {{"2025-02-30", "2025-2-30 is not a valid date specification"},
               {"2025-04-31", "2025-4-31 is not a valid date specification"},
               {"2025-02-29", "2025-2-29 is not a valid date specification"}};
  for (const auto& c : cases) {
    try {
      DB::ParseDate(c.in, kToday);
      ADD_FAILURE() << c.in << " was accepted";
    } catch (const TDateError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Months are counted from the start date and only then clamped to the month's end, so January 31
// plus two months is March 31, not a second clamp from February 29; a week is seven days, units
// are read in any case, and zero periods return the start.
TEST(AddPeriodsTest, MonthsClampToTheMonthEndCountedFromTheStart) {
  const TDate jan31 = year{2024} / 1 / 31;
  const struct {
    TDate from;
    int32_t n;
    const char* unit;
    const char* out;
  } cases[] = {{jan31, 1, "MONTHS", "2024-02-29"},
               {jan31, 2, "MONTHS", "2024-03-31"},
               {jan31, 3, "MONTHS", "2024-04-30"},
               {year{2025} / 1 / 31, 1, "months", "2025-02-28"},
               {year{2025} / 3 / 31, 1, "MONTHS", "2025-04-30"},
               {year{2025} / 11 / 15, 3, "MONTHS", "2026-02-15"},
               {year{2025} / 1 / 1, 1, "WEEKS", "2025-01-08"},
               {year{2024} / 12 / 30, 1, "weekly", "2025-01-06"},
               {year{2024} / 2 / 22, 1, "WEEKS", "2024-02-29"},
               {year{2025} / 1 / 1, 0, "MONTHS", "2025-01-01"}};
  for (const auto& c : cases)
    EXPECT_EQ(DB::FormatDate(DB::AddPeriods(c.from, c.n, c.unit)), c.out)
        << DB::FormatDate(c.from) << " + " << c.n << " " << c.unit;
}

// Days are counted back from today and floored at zero, so a future or empty due date gives 0;
// 2023-03-01 is 366 + 365 = 731 days back across the 2024 leap day. Day 0 is Current, then 1-30,
// 31-90, and over 90.
TEST(ArrearsTest, DaysPastDueAndBucketAtEveryBoundary) {
  // Today is 2025-03-01; each due date lies the stated number of days before it.
  const struct {
    const char* due;
    int days;
    const char* bucket;
  } cases[] = {{"2025-03-05", 0, "Current"},       {"2025-03-01", 0, "Current"},
               {"2025-02-28", 1, "PAR 1-30 Days"},  {"2025-01-30", 30, "PAR 1-30 Days"},
               {"2025-01-29", 31, "PAR 31-90 Days"}, {"2024-12-01", 90, "PAR 31-90 Days"},
               {"2024-11-30", 91, "PAR 90+ Days"},  {"2023-03-01", 731, "PAR 90+ Days"},
               {"", 0, "Current"}};
  for (const auto& c : cases) {
    const int32_t days = DB::DaysPastDue(c.due, "ACTIVE", 500.00, kToday);
    EXPECT_EQ(days, c.days) << c.due;
    EXPECT_EQ(DB::ParBucket(days, "ACTIVE", 500.00), c.bucket) << c.due;
  }
}

// A closed status in any case or with spaces, or a balance of 0.01 or less, gives 0 days and
// Closed even with a due date 91 days back; 0.02 still owes, and an unknown status is treated as
// open.
TEST(ArrearsTest, ClosedOrSettledLoansAreNeverInArrears) {
  const struct {
    const char* status;
    double balance;
    int days;
    const char* bucket;
  } cases[] = {{"closed", 500.00, 0, "Closed"},    {" Closed ", 500.00, 0, "Closed"},
               {"CLOSED", 500.00, 0, "Closed"},    {"ACTIVE", 0.01, 0, "Closed"},
               {"ACTIVE", 0.00, 0, "Closed"},      {"ACTIVE", 0.02, 91, "PAR 90+ Days"},
               {"anything", 100.00, 91, "PAR 90+ Days"}};
  for (const auto& c : cases) {
    const int32_t days = DB::DaysPastDue("2024-11-30", c.status, c.balance, kToday);
    EXPECT_EQ(days, c.days) << c.status << " " << c.balance;
    EXPECT_EQ(DB::ParBucket(days, c.status, c.balance), c.bucket) << c.status << " " << c.balance;
  }
}

}  // namespace
}  // namespace zendra::store
