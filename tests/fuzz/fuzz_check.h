#pragma once

// What the fuzz targets share: a broken contract stops the run loudly, with the input saved
// by libFuzzer as a crash artifact.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zendra::fuzz {

[[noreturn]] inline void Broken(const char* contract, std::string_view detail = {}) {
  std::fprintf(stderr, "CONTRACT BROKEN: %s [%.*s]\n", contract, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void Require(bool holds, const char* contract, std::string_view detail = {}) {
  if (!holds) Broken(contract, detail);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
inline bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned min;
    unsigned code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace zendra::fuzz
