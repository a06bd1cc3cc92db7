// The normalisers that turn free input into the words the book stores: each gives one of its
// words (or its documented pass-through), keeps to its alphabet, and is stable when applied
// to its own output.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "store/loan_book_db.h"

using zendra::fuzz::Require;
using zendra::store::TLoanBookDB;

namespace {

// Strips bytes 0 to 32 (controls and space) from both ends, so " \t0722\n" gives "0722"; bytes
// above 127 are kept.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

// The stored form of a Kenyan mobile: "+254" and nine digits, 13 bytes, e.g. "+254722000000".
bool IsKenyanMobile(std::string_view phone) {
  return phone.size() == 13 && phone.starts_with("+254") &&
         phone.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// Empty text counts as trimmed.
bool IsTrimmed(std::string_view text) {
  return text.empty() || (static_cast<unsigned char>(text.front()) > 32 &&
                          static_cast<unsigned char>(text.back()) > 32);
}

// Runs once with dashes and underscores allowed and once without, checking the alphabet, the dash
// rule, the length and stability for each.
void CheckReference(std::string_view text, bool dash_underscore) {
  const std::string ref = TLoanBookDB::SanitizeReference(text, dash_underscore);
  for (char c : ref)
    Require((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (dash_underscore && (c == '-' || c == '_')),
            "a reference holds A-Z, 0-9 and, when allowed, - and _", ref);
  Require(ref.empty() || (ref.front() != '-' && ref.back() != '-'),
          "a reference neither starts nor ends with a dash", ref);
  // Sanitising may drop characters but never adds any.
  Require(ref.size() <= text.size(), "a reference is never longer than its input", ref);
  Require(TLoanBookDB::SanitizeReference(ref, dash_underscore) == ref,
          "a sanitised reference is stable", ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string phone = TLoanBookDB::NormalizePhone(text);
  Require(IsTrimmed(phone), "a phone number is trimmed", phone);
  Require(TLoanBookDB::NormalizePhone(phone) == phone, "a normalised phone is stable", phone);
  // NormalizePhone has just two outcomes: a Kenyan mobile, or the input trimmed.
  Require(IsKenyanMobile(phone) || phone == Trimmed(text),
          "a phone is +254 and nine digits, or the input trimmed", phone);

  const std::string mode = TLoanBookDB::NormalizeInterestMode(text);
  // Every input, empty included, maps to one of the two words, so there is no failure value to
  // handle.
  Require(mode == "FLAT" || mode == "REDUCING", "interest mode is FLAT or REDUCING", mode);
  Require(TLoanBookDB::NormalizeInterestMode(mode) == mode, "interest mode is stable", mode);

  const std::string unit = TLoanBookDB::NormalizeTermUnit(text);
  Require(unit == "WEEKS" || unit == "MONTHS", "term unit is WEEKS or MONTHS", unit);
  Require(TLoanBookDB::NormalizeTermUnit(unit) == unit, "term unit is stable", unit);

  const std::string channel = TLoanBookDB::NormalizePaymentMode(text);
  Require(channel == "M-Pesa" || channel == "Bank" || channel == "Cash",
          "payment mode is M-Pesa, Bank or Cash", channel);
  Require(TLoanBookDB::NormalizePaymentMode(channel) == channel, "payment mode is stable", channel);

  const std::string collateral = TLoanBookDB::NormalizeCollateralType(text);
  // Even empty or blank input gives a non-empty type.
  Require(!collateral.empty() && IsTrimmed(collateral), "a collateral type is trimmed text",
          collateral);
  Require(TLoanBookDB::NormalizeCollateralType(collateral) == collateral,
          "a collateral type is stable", collateral);

  CheckReference(text, true);
  CheckReference(text, false);
  return 0;
}
