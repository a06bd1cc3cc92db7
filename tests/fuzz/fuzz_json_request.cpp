// The readers of request bodies: ParseJsonObject and the member readers JsonStr, JsonInt and
// JsonFloat, plus the number parsers behind them and the error envelope.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_request.h"
#include "fuzz/fuzz_check.h"

using zendra::api::TJson;
using zendra::fuzz::Require;

namespace {

// The members the routes read, so that values of every type meet every reader.
const char* const kKeys[] = {"loanId",    "amountPaidKES", "paymentMode",
                             "mpesaRef",  "borrowerId",    "principalKES",
                             "termCount", "fullName",      "",
                             "id",        "penaltyPct",    "a"};

void ReadMember(const TJson& object, const char* key) {
  const std::string text = zendra::api::JsonStr(&object, key, "fallback");
  const double number = zendra::api::JsonFloat(&object, key, 12.5);
  Require(std::isfinite(number), "JsonFloat gives a finite number", key);
  (void)zendra::api::JsonInt(&object, key, -7);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    Require(text == "fallback", "JsonStr of a missing member is the default", key);
    Require(number == 12.5, "JsonFloat of a missing member is the default", key);
    Require(zendra::api::JsonInt(&object, key, -7) == -7, "JsonInt of a missing member", key);
  } else if (it->is_string()) {
    Require(text == it->get<std::string>(), "JsonStr of a string is the string", key);
  } else if (it->is_array() || it->is_object()) {
    Require(number == 12.5, "JsonFloat of an array or object is the default", key);
    Require(zendra::api::JsonInt(&object, key, -7) == -7, "JsonInt of an array or object", key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  // The number parsers take any text; what they give back is finite.
  if (auto d = zendra::api::ParseFiniteDouble(body))
    Require(std::isfinite(*d), "ParseFiniteDouble gives a finite number");
  (void)zendra::api::ParseInt32(body);

  // The error envelope carries any message, and stays JSON.
  const TJson envelope = TJson::parse(zendra::api::ErrorEnvelope(body), nullptr, false);
  Require(envelope.is_object() && envelope.size() == 2 && envelope["ok"] == false &&
              envelope["error"].is_string(),
          "ErrorEnvelope is {\"ok\":false,\"error\":...}");

  std::optional<TJson> object;
  try {
    object = zendra::api::ParseJsonObject(body);
  } catch (const nlohmann::json::parse_error&) {
    return 0;  // text that is not JSON: the parser's error, answered as a 500 envelope
  }
  if (!object) return 0;
  Require(object->is_object(), "ParseJsonObject gives an object");
  for (const char* key : kKeys) ReadMember(*object, key);
  std::vector<std::string> keys;
  for (auto it = object->begin(); it != object->end() && keys.size() < 32; ++it)
    keys.push_back(it.key());
  for (const auto& key : keys) ReadMember(*object, key.c_str());

  // What the program sends back is JSON again.
  const std::string dumped = zendra::api::DumpJson(*object);
  Require(zendra::fuzz::IsValidUtf8(dumped), "DumpJson writes UTF-8", dumped);
  Require(!TJson::parse(dumped, nullptr, false).is_discarded(), "DumpJson writes JSON", dumped);
  return 0;
}
