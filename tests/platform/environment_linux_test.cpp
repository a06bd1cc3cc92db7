/*
 * Checks the Linux system environment: HostName follows HOSTNAME and still gives a name without
 * it, UserProfile prefers USERPROFILE over HOME, and Get gives an empty string for an unset
 * variable. TScopedVariable restores each variable when its block ends.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zendra::platform {
namespace {

// Sets a variable for one test and puts the old value back afterwards.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals are used here.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemEnvironmentTest, HostNameAndProfileFallBack) {
  auto env = NewSystemEnvironment();
  {
    TScopedVariable host("HOSTNAME", "counter-pc");
    EXPECT_EQ(env->HostName(), "counter-pc");
  }
  {
    TScopedVariable host("HOSTNAME", nullptr);
    EXPECT_FALSE(env->HostName().empty());  // the kernel always has a name
  }
  TScopedVariable home("HOME", "/home/teller");
  {
    TScopedVariable profile("USERPROFILE", "/srv/profile");
    EXPECT_EQ(env->UserProfile(), "/srv/profile");
  }
  // Declared after `home`, so it is destroyed first and USERPROFILE is restored before HOME.
  TScopedVariable profile("USERPROFILE", nullptr);
  EXPECT_EQ(env->UserProfile(), "/home/teller");
  EXPECT_EQ(env->Get("ZENDRA_SURELY_UNSET_VARIABLE"), "");
}

}  // namespace
}  // namespace zendra::platform
