/*
 * Reads JSON request bodies into ordered objects, pulls typed members out with defaults, and
 * writes JSON answers. ParseJsonObject parses once and, if an overflowing number stops it, retries
 * with such numbers nulled. The Json* readers all go through Member, so a null member and an
 * absent one read alike. DumpJson feeds TCompactWriter, which escapes strings itself and hands
 * other values to the library serialiser writing into the same output string.
 */
#include "api/json_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "store/text.h"

namespace zendra::api {
namespace {

using store::text::Trim;

// Gives null for a null or non-object argument, an absent key or a JSON null member, so each
// reader falls back the same way in every one of these cases.
const TJson* Member(const TJson* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  if (it == object->end() || it->is_null()) return nullptr;
  return &*it;
}

// The parser refuses a number too large for a double ("1e999"). Such a member must read as
// missing instead, so its literal is replaced by null and the text parsed again.
std::string NullOverflowingNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // String contents are copied untouched, skipping the byte after each backslash so an escaped
    // quote does not end the string; an unterminated string runs to the end of the text.
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The token takes every following digit, '.', 'e', 'E', '+' or '-', so "1e999" is one token;
      // strtod gives infinity for it and it becomes null, while a finite token such as "12.5" is
      // copied as it was.
      size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                                 text[j] == '.' || text[j] == 'e' || text[j] == 'E' ||
                                 text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string token(text.substr(i, j - i));
      // strtod reads "." as the decimal point: the program never changes the C locale.
      const double value = std::strtod(token.c_str(), nullptr);
      out += std::isinf(value) ? std::string("null") : token;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF): the same rule the JSON library's own serialiser applies.
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and leave length 0. The second-byte
    // limits reject overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and code points
    // above U+10FFFF after 0xF4.
    size_t length = 0;
    const unsigned char c = *p;
    if (c >= 0xC2 && c <= 0xDF) {
      length = cont(1) ? 2 : 0;
    } else if (c == 0xE0) {
      length = cont(1, 0xA0) && cont(2) ? 3 : 0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      length = cont(1) && cont(2) ? 3 : 0;
    } else if (c == 0xED) {
      length = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (c == 0xF0) {
      length = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (c == 0xF4) {
      length = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// Compact serialisation that gives exactly the library's own text, but copies the runs of a
// string that need no escape in one go: the answers carry whole HTML documents, and escaping
// them byte by byte was the largest share of a posting's CPU outside SQLite. Numbers and
// text that is not valid UTF-8 go through the library's serialiser unchanged.
class TCompactWriter {
 public:
  // The library serialiser writes into the same string as out_, so its output and the writer's own
  // appends land in call order; its error handler replaces invalid UTF-8 rather than throwing.
  explicit TCompactWriter(std::string& out)
      : out_(out),
        library_(nlohmann::detail::output_adapter<char>(out), ' ',
                 nlohmann::json::error_handler_t::replace) {}

  void Write(const TJson& value) {
    switch (value.type()) {
      case TJson::value_t::object: {
        out_ += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          WriteString(it.key());
          out_ += ':';
          Write(it.value());
        }
        out_ += '}';
        break;
      }
      case TJson::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const TJson& item : value) {
          if (!first) out_ += ',';
          first = false;
          Write(item);
        }
        out_ += ']';
        break;
      }
      case TJson::value_t::string:
        WriteString(value.get_ref<const std::string&>());
        break;
      default:
        // Numbers, booleans and null use the library's own text, written with no pretty printing,
        // no ASCII-only escaping and an indent of 0.
        library_.dump(value, false, false, 0);
    }
  }

 private:
  void WriteString(const std::string& text) {
    // Text that is not valid UTF-8 is wrapped in a temporary TJson, so the library applies its
    // replacement rule to it.
    if (!IsValidUtf8(text)) {
      library_.dump(TJson(text), false, false, 0);
      return;
    }
    out_ += '"';
    size_t run = 0;
    // Bytes from `run` up to a byte that needs escaping are copied in one append. For a"b, "a" is
    // copied, then \" is written and run moves past the quote; the final append copies "b".
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text, run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: out_ += fmt::format("\\u{:04x}", c);
      }
    }
    out_.append(text, run, std::string::npos);
    out_ += '"';
  }

  std::string& out_;
  nlohmann::detail::serializer<TJson> library_;
};

}  // namespace

std::optional<TJson> ParseJsonObject(std::string_view body) {
  std::string_view text = Trim(body);
  if (text.empty()) return std::nullopt;
  TJson parsed;
  try {
    // A syntax error propagates to the caller; only out_of_range from an overflowing number
    // triggers the repaired second parse, and that parse can still throw.
    parsed = TJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::out_of_range&) {
    const std::string repaired = NullOverflowingNumbers(text);
    parsed = TJson::parse(repaired.begin(), repaired.end());
  }
  // Valid JSON that is an array, number or string gives nothing, just as blank text does.
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string JsonStr(const TJson* object, const char* key, std::string_view fallback) {
  const TJson* value = Member(object, key);
  if (!value) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  // Numbers and flags come back as their JSON text, e.g. 12.5 as "12.5" and true as "true"; arrays
  // and objects give the fallback.
  if (value->is_number() || value->is_boolean()) return DumpJson(*value);
  return std::string(fallback);
}

int32_t JsonInt(const TJson* object, const char* key, int32_t fallback) {
  const TJson* value = Member(object, key);
  if (!value) return fallback;
  if (value->is_number_integer()) {
    // The parser stores only non-negative integers as unsigned, so each branch checks the int32
    // range before narrowing.
    if (value->is_number_unsigned()) {
      auto u = value->get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                 ? static_cast<int32_t>(u)
                 : fallback;
    }
    auto i = value->get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
      return fallback;
    return static_cast<int32_t>(i);
  }
  if (value->is_number_float()) {
    // The value is rounded before the range check, so 7.6 reads as 8 and 3e9 gives the fallback.
    double rounded = std::nearbyint(value->get<double>());  // ties to even
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max())
      return fallback;
    return static_cast<int32_t>(rounded);
  }
  // Quoted numbers such as " 42 " or "+7" are read as integers, while "4.0" is not wholly an
  // integer and gives the fallback.
  if (value->is_string()) return ParseInt32(value->get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

double JsonFloat(const TJson* object, const char* key, double fallback) {
  const TJson* value = Member(object, key);
  if (!value) return fallback;
  if (value->is_number()) {
    double number = value->get<double>();
    return std::isfinite(number) ? number : fallback;
  }
  if (value->is_string())
    return ParseFiniteDouble(value->get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

std::string DumpJson(const TJson& value) {
  std::string out;
  TCompactWriter(out).Write(value);
  return out;
}

// TJson keeps insertion order, so "ok" is always written before "error".
std::string ErrorEnvelope(std::string_view message) {
  TJson envelope;
  envelope["ok"] = false;
  envelope["error"] = std::string(message);
  return DumpJson(envelope);
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Trim(text);
  // std::from_chars does not accept a leading '+', so one is removed first; a value outside the
  // int32 range gives result_out_of_range and so nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseFiniteDouble(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which the finiteness test turns into nothing; the
  // general format does not read hexadecimal.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace zendra::api
