#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zendra::platform {

// The process environment and the machine's names. Tests pass a fake, so identities and
// service addresses derived from it are deterministic.
class TEnvironment {
 public:
  virtual ~TEnvironment() = default;
  // The variable's value; "" when it is not set.
  virtual std::string Get(const std::string& name) const = 0;
  // HOSTNAME when set (shells rarely export it), else the kernel's host name.
  virtual std::string HostName() const = 0;
  // USERPROFILE when set, else HOME; empty when neither is.
  virtual std::filesystem::path UserProfile() const = 0;
};

std::unique_ptr<TEnvironment> NewSystemEnvironment();  // environment_linux.cpp

}  // namespace zendra::platform
