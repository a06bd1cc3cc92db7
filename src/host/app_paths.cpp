/*
 * Finds the running program's own folder and the data folder inside it.
 */
#include "host/app_paths.h"

#include "platform/paths.h"

namespace zendra::host {

std::filesystem::path AppDir() { return platform::ExecutableDir(); }

std::filesystem::path DataDir() { return AppDir() / "data"; }

}  // namespace zendra::host
