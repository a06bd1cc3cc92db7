#include "api/json_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "store/text.h"

namespace zendra::api {
namespace {

using store::text::Trim;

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
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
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

}  // namespace

std::optional<TJson> ParseJsonObject(std::string_view body) {
  std::string_view text = Trim(body);
  if (text.empty()) return std::nullopt;
  TJson parsed;
  try {
    parsed = TJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::out_of_range&) {
    const std::string repaired = NullOverflowingNumbers(text);
    parsed = TJson::parse(repaired.begin(), repaired.end());
  }
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string JsonStr(const TJson* object, const char* key, std::string_view fallback) {
  const TJson* value = Member(object, key);
  if (!value) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return DumpJson(*value);
  return std::string(fallback);
}

int32_t JsonInt(const TJson* object, const char* key, int32_t fallback) {
  const TJson* value = Member(object, key);
  if (!value) return fallback;
  if (value->is_number_integer()) {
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
    double rounded = std::nearbyint(value->get<double>());  // ties to even
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max())
      return fallback;
    return static_cast<int32_t>(rounded);
  }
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
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorEnvelope(std::string_view message) {
  TJson envelope;
  envelope["ok"] = false;
  envelope["error"] = std::string(message);
  return DumpJson(envelope);
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Trim(text);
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
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace zendra::api
