/*
 * Chooses the suite cloud base URL. An environment value wins over the configured one only when it
 * is https, or when it is http to a loopback host.
 */
#include "suite/suite_config.h"

#include "suite/helpers.h"

namespace zendra::suite {
namespace {

// 127.x.x.x written as four numbers: "127.evil.example" is a name, not a loopback address.
bool IsLoopbackIpv4(const std::string& host) {
  if (!StartsWith(host, "127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3 && host.back() != '.' && host.find("..") == std::string::npos;
}

bool IsLoopbackHost(const std::string& host) {
  const std::string lower = Lower(host);
  return lower == "localhost" || lower == "[::1]" || IsLoopbackIpv4(lower);
}

}  // namespace

std::string SuiteServiceBase(const std::string& configured, const std::string& env_value) {
  std::string base = Trim(env_value);
  if (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.empty()) return configured;
  const std::string lower = Lower(base);
  const std::string host = UrlHost(base);
  // When UrlHost finds no host, the configured base is kept.
  if (host.empty()) return configured;
  if (StartsWith(lower, "https://")) return base;
  if (StartsWith(lower, "http://") && IsLoopbackHost(host)) return base;
  return configured;
}

}  // namespace zendra::suite
