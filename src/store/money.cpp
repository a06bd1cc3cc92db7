// Money rules: rounding to the cent, KES formatting, and amounts in words.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "store/loan_book_db.h"

namespace zendra::store {
namespace {

constexpr const char* kUnits[] = {"",        "One",       "Two",      "Three",    "Four",
                                  "Five",    "Six",       "Seven",    "Eight",    "Nine",
                                  "Ten",     "Eleven",    "Twelve",   "Thirteen", "Fourteen",
                                  "Fifteen", "Sixteen",   "Seventeen", "Eighteen", "Nineteen"};
constexpr const char* kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Groups of three digits from the top, named from the largest scale down. A count above
// 999 in the top group is spelled recursively ("One Thousand Billion" never arises below
// a trillion; above it the words stay unambiguous).
std::string WholeWords(unsigned long long w) {
  static const struct {
    unsigned long long scale;
    const char* name;
  } kGroups[] = {{1'000'000'000'000ULL, "Trillion"},
                 {1'000'000'000ULL, "Billion"},
                 {1'000'000ULL, "Million"},
                 {1'000ULL, "Thousand"}};
  std::string words;
  auto append = [&words](const std::string& part) {
    if (part.empty()) return;
    if (!words.empty()) words += ' ';
    words += part;
  };
  for (const auto& group : kGroups) {
    unsigned long long count = w / group.scale;
    w %= group.scale;
    if (count == 0) continue;
    std::string count_words = count > 999 ? WholeWords(count)
                                          : TLoanBookDB::NumberWords(static_cast<int32_t>(count));
    append(count_words + " " + group.name);
  }
  append(TLoanBookDB::NumberWords(static_cast<int32_t>(w)));
  return words;
}

}  // namespace

double TLoanBookDB::RoundMoney(double kes) {
  const double scaled = kes * 100.0;
  // Above about 1.8e306 the product overflows to infinity, which must never be stored; a
  // double that large has no cents to round anyway.
  if (!std::isfinite(scaled)) return kes;
  // nearbyint uses the current rounding mode, which is round-half-to-even by default.
  return std::nearbyint(scaled) / 100.0;
}

std::string TLoanBookDB::FormatKES(double amount) {
  if (!std::isfinite(amount)) amount = 0;
  std::string digits = fmt::format("{:.2f}", std::fabs(amount));
  size_t point = digits.find('.');
  std::string grouped;
  for (size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  grouped += digits.substr(point);
  return (amount >= -0.004 ? "KES " : "-KES ") + grouped;
}

std::string TLoanBookDB::NumberWords(int32_t n) {
  if (n < 0 || n > 999) return {};
  std::string words;
  if (n > 99) {
    words = std::string(kUnits[n / 100]) + " Hundred";
    n %= 100;
    if (n > 0) words += ' ';
  }
  if (n > 19) {
    words += kTens[n / 10];
    if (n % 10 > 0) words += std::string("-") + kUnits[n % 10];
  } else if (n > 0) {
    words += kUnits[n];
  }
  return words;
}

std::string TLoanBookDB::AmountInWords(double amount) {
  double x = std::fabs(amount);
  // Beyond this a double no longer holds whole shillings exactly; no stored amount gets here.
  if (!std::isfinite(x) || x >= 1e18) x = 0;
  double whole = std::trunc(x + 0.0001);
  double cents = std::nearbyint((x - whole) * 100.0);
  auto w = static_cast<unsigned long long>(whole);
  if (cents >= 100) {
    w += 1;
    cents = 0;
  }
  // A whole part of x + 0.0001 can exceed x (10.9999 reads as 11); its cents are then 0.
  if (cents < 0) cents = 0;
  std::string words = w == 0 ? "Zero" : WholeWords(w);
  if (cents < 1) return "Kenya Shillings " + words + " Only";
  return fmt::format("Kenya Shillings {} and {}/100 Only", words, static_cast<int>(cents));
}

}  // namespace zendra::store
