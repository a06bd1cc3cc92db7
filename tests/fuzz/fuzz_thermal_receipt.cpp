// The 80 mm receipt layout: whatever the institution, borrower and payment texts, no printed
// line is wider than 42 bytes, valid UTF-8 stays valid (no character is cut in half), and
// wrapping loses no text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/receipt_formatter.h"
#include "fuzz/fuzz_check.h"

using zendra::documents::TReceiptFormatter;
using zendra::fuzz::IsValidUtf8;
using zendra::fuzz::Require;

namespace {

// The widest line, in bytes, that the 80 mm layout may print.
constexpr size_t kWidth = 42;

// The printed lines: a printer breaks at CR LF, and at a lone CR or LF too.
std::vector<std::string_view> PrintedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // i runs up to size() so the last piece is kept: "a\r\nb" gives "a" and "b", "a\n\rb" gives "a",
  // "" and "b", and a text ending in "\n" gives a final empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

// UTF-8 is only required of the output when the input was valid UTF-8.
void CheckLine(std::string_view line, bool utf8_in, const char* routine) {
  for (std::string_view printed : PrintedLines(line)) {
    Require(printed.size() <= kWidth, routine, printed);
    if (utf8_in) Require(IsValidUtf8(printed), routine, printed);
  }
}

// Printable ASCII 32 to 126, where one byte is one column, so exact layouts can be predicted.
bool IsPlainAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
  return true;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

// Drops every byte up to 32, so comparisons ignore where spaces moved or were added.
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 32) out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto text = [&in] { return in.ConsumeRandomLengthString(200); };
  const std::string label = text(), value = text(), wrapped = text();

  const std::string centred = TReceiptFormatter::CenterLine(wrapped);
  CheckLine(centred, IsValidUtf8(wrapped), "CenterLine: at most 42 bytes of valid UTF-8");
  const std::string trimmed = Trimmed(wrapped);
  // The exact layout is checked only for short printable ASCII: "PAID" leaves 38 bytes of room, so
  // 19 spaces then "PAID", with no padding on the right.
  if (IsPlainAscii(trimmed) && trimmed.size() < kWidth)
    Require(centred == std::string((kWidth - trimmed.size()) / 2, ' ') + trimmed,
            "CenterLine pads a short line on the left by half the room", centred);

  const std::string pair = TReceiptFormatter::LabelValueLine(label, value);
  CheckLine(pair, IsValidUtf8(label) && IsValidUtf8(value),
            "LabelValueLine: at most 42 bytes of valid UTF-8");
  const std::string l = Trimmed(label), v = Trimmed(value);
  // With a value of at most 22 bytes and at least one space of room, the value ends at column 42:
  // "Amount" and "1,500.00" get 28 spaces between them.
  if (IsPlainAscii(l) && IsPlainAscii(v) && v.size() <= 22 && l.size() + v.size() <= 41)
    Require(pair == l + std::string(kWidth - l.size() - v.size(), ' ') + v,
            "LabelValueLine ends the value at column 42", pair);

  // Both plain and centred wrapping must keep the width and lose no text.
  for (bool centre : {false, true}) {
    const std::vector<std::string> lines = TReceiptFormatter::WrapLines(wrapped, centre);
    std::string joined;
    for (const auto& line : lines) {
      CheckLine(line, IsValidUtf8(wrapped), "WrapLines: at most 42 bytes of valid UTF-8");
      joined += line;
    }
    if (IsValidUtf8(wrapped))
      Require(WithoutBlanks(joined) == WithoutBlanks(wrapped), "WrapLines loses no text", joined);
  }

  zendra::store::TLoanSettings settings;
  settings.institution_name = text();
  settings.address_line = text();
  settings.phone_email = text();
  settings.receipt_footer = text();
  zendra::store::TRepaymentRecord repayment;
  repayment.receipt_no = text();
  repayment.payment_date = text();
  repayment.loan_no = text();
  repayment.borrower_name = text();
  repayment.payment_mode = text();
  repayment.mpesa_ref = text();
  repayment.received_by = text();
  // Amounts the book can hold: whole cents up to its ceiling of ten trillion.
  auto kes = [&in] {
    // Zero to 10^15 cents, divided by 100, gives two-decimal amounts up to ten trillion KES.
    return static_cast<double>(in.ConsumeIntegralInRange<int64_t>(0, 1'000'000'000'000'000)) /
           100.0;
  };
  repayment.amount_paid_kes = kes();
  repayment.penalty_alloc_kes = kes();
  repayment.interest_alloc_kes = kes();
  repayment.principal_alloc_kes = kes();
  repayment.balance_after_kes = kes();
  zendra::store::TLoanRecord loan;
  // About half the runs take the fixed "CLOSED" status, so that branch is reached often.
  loan.status = in.ConsumeBool() ? "CLOSED" : text();
  loan.next_due_date = text();
  const bool all_utf8 = IsValidUtf8(settings.institution_name) &&
                        IsValidUtf8(settings.address_line) && IsValidUtf8(settings.phone_email) &&
                        IsValidUtf8(settings.receipt_footer) && IsValidUtf8(repayment.receipt_no) &&
                        IsValidUtf8(repayment.payment_date) && IsValidUtf8(repayment.loan_no) &&
                        IsValidUtf8(repayment.borrower_name) &&
                        IsValidUtf8(repayment.payment_mode) && IsValidUtf8(repayment.mpesa_ref) &&
                        IsValidUtf8(repayment.received_by) && IsValidUtf8(loan.next_due_date);
  const std::string receipt = TReceiptFormatter::ThermalReceiptText(repayment, loan, settings);
  CheckLine(receipt, all_utf8, "ThermalReceiptText: at most 42 bytes of valid UTF-8 a line");
  // The last byte must be above 32, so the receipt ends without a space or line break.
  Require(receipt.empty() || static_cast<unsigned char>(receipt.back()) > 32,
          "the receipt ends without white space", receipt.substr(receipt.size() - 1));
  return 0;
}
