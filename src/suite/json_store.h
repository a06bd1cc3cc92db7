#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zendra::suite {

// Members keep the order in which they are added, on the wire and in the stores.
using TJson = nlohmann::ordered_json;

// Reading members of request bodies and stores: a member that is missing or has another JSON
// type than expected gives the default. `object` may be any JSON value.
std::string JsonText(const TJson& object, const std::string& key, const std::string& fallback = "");
bool JsonFlag(const TJson& object, const std::string& key, bool fallback = false);
int64_t JsonInteger(const TJson& object, const std::string& key, int64_t fallback = 0);
bool HasMember(const TJson& object, const std::string& key);

// A POST body as the suite routes read it: a JSON object, or an empty object for an empty body,
// text that is not JSON, or JSON of another kind.
TJson ParseBodyObject(const std::string& body);

// Compact JSON for answers. Text that is not valid UTF-8 is replaced, never a reason to fail.
std::string DumpCompact(const TJson& value);

// The suite's JSON stores. Each is one file in the data folder holding an object or an array,
// rewritten whole on every change; there is no copy in memory between requests.
//
// The file's value when it exists, can be read, is valid JSON and is of `kind`; otherwise
// nothing (the caller's defaults apply, and the bad file stays until the next save).
std::optional<TJson> LoadStore(const std::filesystem::path& file, TJson::value_t kind);
TJson LoadArrayStore(const std::filesystem::path& file);   // [] when unusable
TJson LoadObjectStore(const std::filesystem::path& file);  // {} when unusable
// Writes the whole store, pretty-printed with two spaces, through a temporary file and a
// rename (0600, folder made 0700 when missing): a crash leaves the old file or the new one.
// Throws std::system_error when the disk refuses.
void SaveStore(const std::filesystem::path& file, const TJson& value);

}  // namespace zendra::suite
