#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Small text helpers for the document tests.
namespace zendra::documents::testing {

// Fills a printf-style format text of a document: each "%s" or "%d" takes the next
// argument as written, "%%" is a percent sign, and any other "%" stays as it is.
inline std::string Fill(std::string_view format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char kind = format[i + 1];
      if (kind == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (kind == 's' || kind == 'd') {
        out += next == args.end() ? std::string("<missing>") : *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

inline size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The text between the first `open` and the next `close` after it; empty when absent.
inline std::string Between(std::string_view text, std::string_view open, std::string_view close) {
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const size_t from = start + open.size();
  const size_t end = text.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(from, end - from));
}

}  // namespace zendra::documents::testing
