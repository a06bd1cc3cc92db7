/*
 * Small text helpers the document builders share: escaped money, locale-free fixed-point numbers,
 * UTF-8-aware truncation and the settled test.
 */
#include "documents/document_text.h"

#include <fmt/format.h>

#include "documents/receipt_formatter.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::documents::detail {

std::string MoneyHtml(double kes) {
  return TReceiptFormatter::HtmlEscape(store::TLoanBookDB::FormatKES(kes));
}

std::string Fixed(double value, int decimals) {
  // Adding +0.0 turns -0.0 into +0.0; a settled balance read back as -0.0 must not print
  // with a minus sign.
  return fmt::format("{:.{}f}", value + 0.0, decimals);
}

size_t Utf8CharLength(std::string_view text, size_t i) {
  // Lead bytes 0xC2-0xDF, 0xE0-0xEF and 0xF0-0xF4 start 2-, 3- and 4-byte characters; any other
  // byte counts as 1, as does a sequence cut off by the end of text or with a bad continuation
  // byte. `i` must be below text.size().
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

size_t Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // Walks whole characters until the next would pass the limit. Example: "aé" is 3 bytes, so
  // max_bytes 2 returns 1 rather than splitting é.
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + Utf8CharLength(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return end;
}

bool IsSettled(const store::TLoanRecord& loan) {
  return store::text::Upper(loan.status) == "CLOSED";
}

}  // namespace zendra::documents::detail
