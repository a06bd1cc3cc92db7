/*
 * Finds the running executable's folder through /proc/self/exe; if that link cannot be read, it
 * returns the current working directory instead.
 */
#include "platform/paths.h"

#include <system_error>

namespace zendra::platform {

std::filesystem::path ExecutableDir() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return std::filesystem::weakly_canonical(exe, error).parent_path();
}

}  // namespace zendra::platform
