#pragma once

#include <string>
#include <string_view>

// Small text rules shared by the store and the documents. Upper- and lower-casing touch
// ASCII letters only, so UTF-8 names pass through unchanged.
namespace zendra::store::text {

// Removes every character with code 32 or below from both ends.
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

inline std::string TrimCopy(std::string_view text) { return std::string(Trim(text)); }

inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace zendra::store::text
