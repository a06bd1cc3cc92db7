// NormalizeMsisdn, the suite's form of a mobile number for SMS and mobile money: empty when
// the text has no digit, otherwise "+" and digits only, stable, and the same +254 number as
// the loan book's phone rule wherever that rule finds a Kenyan mobile.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "store/loan_book_db.h"
#include "suite/helpers.h"

using zendra::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string msisdn = zendra::suite::NormalizeMsisdn(text);
  const std::string digits = zendra::suite::DigitsOnly(text);
  if (digits.empty()) {
    Require(msisdn.empty(), "no digits give the empty text", msisdn);
    return 0;
  }
  Require(msisdn.size() >= 2 && msisdn[0] == '+' &&
              msisdn.find_first_not_of("0123456789", 1) == std::string::npos,
          "a number is + and digits", msisdn);
  Require(msisdn.starts_with("+254") || msisdn.substr(1) == digits,
          "a number that is not Kenyan keeps every digit", msisdn);
  Require(zendra::suite::NormalizeMsisdn(msisdn) == msisdn, "a normalised number is stable",
          msisdn);
  const std::string phone = zendra::store::TLoanBookDB::NormalizePhone(text);
  if (phone.size() == 13 && phone.starts_with("+254") &&
      phone.find_first_not_of("0123456789", 1) == std::string::npos)
    Require(msisdn == phone, "the suite and the loan book agree on a Kenyan mobile", msisdn);
  return 0;
}
