#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zendra::api {

// Members keep the order in which they are added: the API's answers list them in a fixed
// order that clients and tests rely on.
using TJson = nlohmann::ordered_json;

// The body as a JSON object; nothing when it is blank or not an object. Text that is not
// JSON at all raises the parser's error (nlohmann::json::parse_error).
std::optional<TJson> ParseJsonObject(std::string_view body);

// Member readers with defaults. Keys are case-sensitive; a missing member or JSON null gives
// the default. JsonInt and JsonFloat also treat flags, arrays, objects, text that is not a
// number, and numbers that are not finite or do not fit the target type as missing.
std::string JsonStr(const TJson* object, const char* key, std::string_view fallback);
int32_t JsonInt(const TJson* object, const char* key, int32_t fallback);
double JsonFloat(const TJson* object, const char* key, double fallback);

// Serialises compactly; text that is not valid UTF-8 is replaced rather than failing.
std::string DumpJson(const TJson& value);
// {"ok":false,"error":"..."} with the message escaped as JSON string content.
std::string ErrorEnvelope(std::string_view message);

// Integer and decimal parsing of query and member texts: trimmed, "." as the decimal point
// whatever the locale; nothing when the text is not wholly a finite number in range.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<double> ParseFiniteDouble(std::string_view text);

}  // namespace zendra::api
