/*
 * Reads, parses, loads and saves the suite's JSON. Each reader returns its fallback when the value
 * is not an object, lacks the member, or has the wrong type. Loaders return an empty value of the
 * expected kind when a file is unreadable or has the wrong shape, so callers never see a parse
 * error.
 */
#include "suite/json_store.h"

#include "platform/files.h"
#include "suite/helpers.h"

namespace zendra::suite {

std::string JsonText(const TJson& object, const std::string& key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool JsonFlag(const TJson& object, const std::string& key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

int64_t JsonInteger(const TJson& object, const std::string& key, int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_number_unsigned()) {
    uint64_t value = it->get<uint64_t>();
    // Values above INT64_MAX give the fallback instead of wrapping to a negative number;
    // floating-point numbers also give the fallback.
    return value > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return fallback;
}

bool HasMember(const TJson& object, const std::string& key) {
  return object.is_object() && object.contains(key);
}

TJson ParseBodyObject(const std::string& body) {
  const std::string text = Trim(body);
  if (text.empty()) return TJson::object();
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // falls through to the empty object.
  TJson parsed = TJson::parse(text, nullptr, false);
  if (parsed.is_object()) return parsed;
  return TJson::object();
}

std::string DumpCompact(const TJson& value) {
  // Indent -1 keeps the output on one line; replace turns invalid UTF-8 into replacement
  // characters instead of throwing.
  return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::optional<TJson> LoadStore(const std::filesystem::path& file, TJson::value_t kind) {
  std::string text;
  if (!platform::ReadWholeFile(file, text)) return std::nullopt;
  TJson parsed = TJson::parse(text, nullptr, false);
  if (parsed.is_discarded() || parsed.type() != kind) return std::nullopt;
  return parsed;
}

TJson LoadArrayStore(const std::filesystem::path& file) {
  return LoadStore(file, TJson::value_t::array).value_or(TJson::array());
}

TJson LoadObjectStore(const std::filesystem::path& file) {
  return LoadStore(file, TJson::value_t::object).value_or(TJson::object());
}

void SaveStore(const std::filesystem::path& file, const TJson& value) {
  platform::CreatePrivateDirectories(file.parent_path());
  // Written with two-space indentation.
  platform::AtomicWriteFile(file, value.dump(2, ' ', false, TJson::error_handler_t::replace));
}

}  // namespace zendra::suite
