#pragma once

#include <filesystem>

namespace zendra::platform {

// Folder of the running executable, absolute, symlinks resolved.
std::filesystem::path ExecutableDir();

}  // namespace zendra::platform
