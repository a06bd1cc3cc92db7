#pragma once

#include <filesystem>

namespace zendra::host {

// The folder of the running program; the data, ui, exports, backups and updates folders
// lie beside it.
std::filesystem::path AppDir();
std::filesystem::path DataDir();  // AppDir() / "data"

}  // namespace zendra::host
