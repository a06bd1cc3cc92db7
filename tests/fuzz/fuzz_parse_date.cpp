// ParseDate and the date rules built on it: any text gives a real date in the book's range
// or today, or the one documented error for a day its month does not have.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "store/loan_book_db.h"

using zendra::fuzz::Require;
using zendra::store::TDate;
using zendra::store::TDateError;
using zendra::store::TLoanBookDB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TDate today{year{2025}, month{3}, day{1}};
  TDate date;
  try {
    date = TLoanBookDB::ParseDate(text, today);
  } catch (const TDateError& e) {
    const std::string_view message = e.what();
    Require(message.ends_with(" is not a valid date specification"), "the date error's words",
            message);
    return 0;
  }
  Require(date.ok(), "ParseDate gives a real date", text);
  Require(date == today || (date.year() >= year{1990} && date.year() <= year{2100}),
          "ParseDate stays within 1990 to 2100", text);
  const std::string printed = TLoanBookDB::FormatDate(date);
  Require(printed.size() == 10 && TLoanBookDB::ParseDate(printed, TDate{}) == date,
          "a printed date reads back as itself", printed);

  // A schedule of up to ten years from any date that ParseDate accepts.
  const int32_t periods = size > 0 ? data[0] % 121 : 0;
  for (const char* unit : {"MONTHS", "WEEKS"}) {
    const TDate due = TLoanBookDB::AddPeriods(date, periods, unit);
    Require(due.ok() && due >= date, "AddPeriods gives a real date not before the start", text);
  }
  const int32_t late = TLoanBookDB::DaysPastDue(printed, "ACTIVE", 100.0, today);
  Require(late >= 0, "days past due are never negative", printed);
  Require(TLoanBookDB::DaysPastDue(printed, " closed ", 100.0, today) == 0,
          "a closed loan is never past due", printed);
  return 0;
}
