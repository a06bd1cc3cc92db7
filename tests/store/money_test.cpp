/*
 * Tests the static money helpers of TLoanBookDB against tables of inputs and expected outputs:
 * rounding to cents, KES text with grouped thousands and a leading sign, and amounts spelled in
 * words. Rounding is half to even on the value times 100 as the double holds it.
 */
#include <gtest/gtest.h>

#include "store/loan_book_db.h"

namespace zendra::store {
namespace {

using DB = TLoanBookDB;

// 0.125 × 100 is exactly 12.5 and goes to the even 12. 0.135 × 100 comes out as 13.5 and goes to
// 14. 1.005 × 100 lands just below 100.5, so the result is 1.00.
TEST(RoundMoneyTest, RoundsHalfToEvenOnTheProductAsTheDoubleHoldsIt) {
  const struct {
    double in, out;
  } cases[] = {{1.005, 1.00}, {2.675, 2.68}, {0.125, 0.12}, {0.135, 0.14},
               {12.345, 12.34}, {12.355, 12.36}, {-2.5051, -2.51}, {100, 100}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DB::RoundMoney(c.in), c.out) << c.in;
}

TEST(RoundMoneyTest, AHugeFiniteAmountStaysFinite) {
  // × 100 overflows a double above about 1.8e306; the amount has no cents to round there.
  for (double huge : {1e307, -1e307, 1.7976931348623157e308})
    EXPECT_EQ(DB::RoundMoney(huge), huge) << huge;
}

// 999.999 rounds to 1,000.00 before grouping, and a minus sign goes before KES.
TEST(FormatKesTest, GroupsThousandsAndPlacesTheSign) {
  const struct {
    double in;
    const char* out;
  } cases[] = {{0, "KES 0.00"},
               {1234567.891, "KES 1,234,567.89"},
               {-2500, "-KES 2,500.00"},
               {999.999, "KES 1,000.00"},
               {-0.004, "KES 0.00"},
               {-0.0045, "-KES 0.00"},
               {100, "KES 100.00"},
               {12618.83, "KES 12,618.83"},
               {1000000000, "KES 1,000,000,000.00"}};
  for (const auto& c : cases) EXPECT_EQ(DB::FormatKES(c.in), c.out) << c.in;
}

// Cents appear as n/100 with no leading zero. 10.9996 and 4.99996 carry into whole shillings,
// while 10.995 is expected to keep 99 cents. A negative amount is spelled by its size.
TEST(AmountInWordsTest, SpellsShillingsAndCents) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "Kenya Shillings Zero Only"},
      {0.5, "Kenya Shillings Zero and 50/100 Only"},
      {12500, "Kenya Shillings Twelve Thousand Five Hundred Only"},
      {1250.50, "Kenya Shillings One Thousand Two Hundred Fifty and 50/100 Only"},
      {1000000, "Kenya Shillings One Million Only"},
      {2001015.05, "Kenya Shillings Two Million One Thousand Fifteen and 5/100 Only"},
      {110, "Kenya Shillings One Hundred Ten Only"},
      {21, "Kenya Shillings Twenty-One Only"},
      {-300, "Kenya Shillings Three Hundred Only"},
      {10.9996, "Kenya Shillings Eleven Only"},
      {10.995, "Kenya Shillings Ten and 99/100 Only"},
      {4.99996, "Kenya Shillings Five Only"},
      {12618.83, "Kenya Shillings Twelve Thousand Six Hundred Eighteen and 83/100 Only"},
      {1000000000, "Kenya Shillings One Billion Only"},
      {3250000001.10, "Kenya Shillings Three Billion Two Hundred Fifty Million One and 10/100 Only"},
      {2000000000000, "Kenya Shillings Two Trillion Only"},
  };
  for (const auto& c : cases) EXPECT_EQ(DB::AmountInWords(c.in), c.out) << c.in;
}

// 0 gives no words at all. Tens and units join with a hyphen, and no "and" follows Hundred.
TEST(NumberWordsTest, NeverInsertsAnd) {
  EXPECT_EQ(DB::NumberWords(0), "");
  EXPECT_EQ(DB::NumberWords(105), "One Hundred Five");
  EXPECT_EQ(DB::NumberWords(999), "Nine Hundred Ninety-Nine");
  EXPECT_EQ(DB::NumberWords(40), "Forty");
}

}  // namespace
}  // namespace zendra::store
