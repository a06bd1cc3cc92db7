// Normalisers of free input, dates and the arrears position: pure class functions.
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using namespace std::chrono;
using text::Lower;
using text::Trim;
using text::Upper;

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A decimal integer made of digits only; anything else counts as 0.
int DigitsValue(std::string_view text) {
  // An empty field also gives 0, which ParseDate's range checks then reject.
  if (text.empty()) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A loan counts as closed by its status, compared after trimming and upper-casing, or by a balance
// of a cent or less.
bool IsClosed(std::string_view status, double balance_due) {
  return Upper(Trim(status)) == "CLOSED" || balance_due <= 0.01;
}

}  // namespace

// Kenyan forms become +254 followed by nine digits: "0700 123 456", "254700123456" and "700123456"
// all give +254700123456. Any other digit count returns the trimmed input unchanged.
std::string TLoanBookDB::NormalizePhone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 12 && digits.starts_with("254")) return "+" + digits;
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  return std::string(Trim(text));
}

std::string TLoanBookDB::NormalizeInterestMode(std::string_view text) {
  // Any text containing FLAT, in any case, is flat; everything else, even empty text, is reducing.
  return Contains(Upper(Trim(text)), "FLAT") ? "FLAT" : "REDUCING";
}

std::string TLoanBookDB::NormalizeTermUnit(std::string_view text) {
  return Contains(Upper(Trim(text)), "WEEK") ? "WEEKS" : "MONTHS";
}

// The checks run in order, so text naming both a mobile and a bank mode gives M-Pesa. Unmatched or
// empty text gives Cash.
std::string TLoanBookDB::NormalizePaymentMode(std::string_view text) {
  std::string mode = Lower(Trim(text));
  if (Contains(mode, "mpesa") || Contains(mode, "m-pesa") || Contains(mode, "mobile"))
    return "M-Pesa";
  if (Contains(mode, "bank") || Contains(mode, "eft") || Contains(mode, "cheque") ||
      Contains(mode, "rtgs"))
    return "Bank";
  return "Cash";
}

// The first match wins: "logbook and title" gives Logbook. Unmatched text keeps its trimmed
// original, and empty text defaults to Guarantor.
std::string TLoanBookDB::NormalizeCollateralType(std::string_view text) {
  std::string_view trimmed = Trim(text);
  std::string type = Lower(trimmed);
  if (Contains(type, "logbook")) return "Logbook";
  if (Contains(type, "title")) return "Title Deed";
  if (Contains(type, "electr")) return "Electronics";
  if (Contains(type, "guarant")) return "Guarantor";
  if (Contains(type, "stock") || Contains(type, "house")) return "Household/Stock";
  return trimmed.empty() ? "Guarantor" : std::string(trimmed);
}

std::string TLoanBookDB::SanitizeReference(std::string_view text, bool allow_dash_underscore) {
  std::string out;
  for (char raw : text) {
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (allow_dash_underscore && (c == '-' || c == '_'));
    if (keep) out += c;
  }
  // Only dashes are trimmed from the ends; underscores stay. With dashes allowed, "--ab-12--"
  // gives AB-12, and a string of dashes alone gives empty.
  size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

TDate TLoanBookDB::ParseDate(std::string_view text, TDate today) {
  std::string_view t = Trim(text);
  if (t.size() < 10) return today;
  // Only the first ten characters are read, so the time part of a timestamp is ignored.
  t = t.substr(0, 10);
  if (t[4] != '-' || t[7] != '-') return today;
  int y = DigitsValue(t.substr(0, 4));
  int m = DigitsValue(t.substr(5, 2));
  int d = DigitsValue(t.substr(8, 2));
  // Out-of-range or non-digit fields fall back to today instead of failing.
  if (y < 1990 || y > 2100 || m < 1 || m > 12 || d < 1 || d > 31) return today;
  TDate date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // A day that passes the 1–31 check but not its month, such as February 30, throws TDateError
  // instead of falling back.
  if (!date.ok()) throw TDateError(fmt::format("{}-{}-{} is not a valid date specification", y, m, d));
  return date;
}

std::string TLoanBookDB::FormatDate(TDate date) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

TDate TLoanBookDB::AddPeriods(TDate date, int32_t n, std::string_view unit) {
  if (NormalizeTermUnit(unit) == "WEEKS") return TDate{sys_days{date} + days{7LL * n}};
  year_month_day moved = date + months{n};
  // A month step that lands past the month's end clamps to its last day. The 31st plus one month
  // gives the 30th of a 30-day month, or the last day of February.
  if (!moved.ok()) moved = year_month_day_last{moved.year(), month_day_last{moved.month()}};
  return moved;
}

int32_t TLoanBookDB::DaysPastDue(std::string_view next_due_date, std::string_view status,
                                 double balance_due, TDate today) {
  if (IsClosed(status, balance_due)) return 0;
  // An unreadable due date falls back to today and so yields 0 days.
  TDate due = ParseDate(next_due_date, today);
  auto late = (sys_days{today} - sys_days{due}).count();
  return late > 0 ? static_cast<int32_t>(late) : 0;
}

std::string TLoanBookDB::ParBucket(int32_t days_past_due, std::string_view status,
                                   double balance_due) {
  // The bucket edges match GetPortfolioStats: 1–30, 31–90 and over 90 days.
  if (IsClosed(status, balance_due)) return "Closed";
  if (days_past_due > 90) return "PAR 90+ Days";
  if (days_past_due >= 31) return "PAR 31-90 Days";
  if (days_past_due >= 1) return "PAR 1-30 Days";
  return "Current";
}

}  // namespace zendra::store
