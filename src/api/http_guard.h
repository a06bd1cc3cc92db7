#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendra::api {

// Defences of a server that listens on every interface of a PC whose user browses the web.
class THttpGuard {
 public:
  // `machine_host`: this machine's host name; `extra_hosts`: the comma-separated names of
  // ZENDRA_ALLOWED_HOSTS.
  THttpGuard(std::string machine_host, std::string_view extra_hosts);

  // DNS rebinding: a Host header must name an IP address, localhost, this machine (with or
  // without ".local") or an extra allowed name. A request without Host is not a browser's.
  bool IsAllowedHost(std::string_view host_header) const;

  // Cross-site writes: a state-changing method with an Origin whose host and port differ
  // from the Host header is refused. GET, HEAD and OPTIONS, and requests without Origin,
  // pass.
  static bool IsCrossSiteWrite(std::string_view method, std::string_view origin_header,
                               bool has_origin, std::string_view host_header);

 private:
  std::vector<std::string> names_;
};

}  // namespace zendra::api
