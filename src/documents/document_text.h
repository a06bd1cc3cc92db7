#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/records.h"

// Text pieces shared by the document files of this folder; not used outside it.
namespace zendra::documents::detail {

// A money figure as documents show it: FormatKES, then HTML-escaped.
std::string MoneyHtml(double kes);

// `value` with `decimals` places and a "." point whatever the locale. A negative zero
// prints as "0.00", never "-0.00".
std::string Fixed(double value, int decimals);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// UTF-8 character. Bytes that are not valid UTF-8 count as characters of their own.
size_t Utf8Prefix(std::string_view text, size_t max_bytes);

// Length in bytes of the UTF-8 character that starts at `text[i]` (1 for a stray byte).
size_t Utf8CharLength(std::string_view text, size_t i);

// A loan whose upper-cased status is "CLOSED".
bool IsSettled(const store::TLoanRecord& loan);

}  // namespace zendra::documents::detail
