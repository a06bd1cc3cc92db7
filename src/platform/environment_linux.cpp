/*
 * Reads the real process environment and the machine's name for the environment interface.
 * NewSystemEnvironment returns a new instance on each call.
 */
#include "platform/environment.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace zendra::platform {
namespace {

class TSystemEnvironment final : public TEnvironment {
 public:
  std::string Get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
  }

  std::string HostName() const override {
    std::string name = Get("HOSTNAME");
    if (!name.empty()) return name;
    char buffer[HOST_NAME_MAX + 1] = {};
    // gethostname is given one byte less than the zeroed buffer, so the last byte always ends the
    // string. A failure gives an empty name.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return buffer;
  }

  std::filesystem::path UserProfile() const override {
    std::string folder = Get("USERPROFILE");
    if (folder.empty()) folder = Get("HOME");
    return folder;
  }
};

}  // namespace

std::unique_ptr<TEnvironment> NewSystemEnvironment() {
  return std::make_unique<TSystemEnvironment>();
}

}  // namespace zendra::platform
