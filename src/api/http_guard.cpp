/*
 * Checks each request's Host and Origin headers against the names this machine answers to.
 * SplitHostPort turns header text into a lower-cased host and a port: -1 when there is no port and
 * -2 when the port is not all digits. IsAllowedHost and IsCrossSiteWrite both judge by its result.
 * The constructor builds the name list that IsAllowedHost compares against.
 */
#include "api/http_guard.h"

#include "platform/net.h"
#include "store/text.h"

namespace zendra::api {
namespace {

using store::text::Lower;
using store::text::Trim;

struct THostPort {
  std::string host;
  int port = -1;  // -1 when the text names none
};

// "name", "name:19025", "[::1]:19025", "10.0.0.5"; the host lower-cased, one trailing dot
// dropped.
THostPort SplitHostPort(std::string_view text) {
  THostPort out;
  text = Trim(text);
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // An unclosed bracket leaves the host empty, which both IsAllowedHost and IsCrossSiteWrite
    // refuse.
    if (close == std::string_view::npos) return out;
    out.host = std::string(text.substr(1, close - 1));
    if (close + 1 < text.size() && text[close + 1] == ':') port_text = text.substr(close + 2);
  } else {
    // Text with more than one colon and no brackets, such as a bare "::1", is taken whole as the
    // host, with no port.
    size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find(':') == colon) {
      out.host = std::string(text.substr(0, colon));
      port_text = text.substr(colon + 1);
    } else {
      out.host = std::string(text);
    }
  }
  out.host = Lower(out.host);
  if (!out.host.empty() && out.host.back() == '.') out.host.pop_back();
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      // Any non-digit marks the port as -2, so "name:8a" is unreadable, while "name:" has no port
      // text and keeps -1.
      if (c < '0' || c > '9' || port > 65535) return {out.host, -2};
      port = port * 10 + (c - '0');
    }
    out.port = port;
  }
  return out;
}

}  // namespace

THttpGuard::THttpGuard(std::string machine_host, std::string_view extra_hosts) {
  names_.push_back("localhost");
  machine_host = Lower(Trim(machine_host));
  if (!machine_host.empty()) {
    names_.push_back(machine_host);
    names_.push_back(machine_host + ".local");
  }
  size_t start = 0;
  // Splits on commas and skips blank pieces, such as those from "a,,b" or a trailing comma; an
  // empty list adds nothing.
  while (start <= extra_hosts.size()) {
    size_t comma = extra_hosts.find(',', start);
    if (comma == std::string_view::npos) comma = extra_hosts.size();
    std::string name = Lower(Trim(extra_hosts.substr(start, comma - start)));
    if (!name.empty()) names_.push_back(name);
    start = comma + 1;
  }
}

bool THttpGuard::IsAllowedHost(std::string_view host_header) const {
  if (Trim(host_header).empty()) return true;
  const THostPort hp = SplitHostPort(host_header);
  // A host that fails to split, or a port that is not all digits, is refused before any name is
  // compared.
  if (hp.host.empty() || hp.port == -2) return false;
  // An IP address passes without a name check, so requests to the machine's own addresses are
  // served.
  if (platform::IsIpAddress(hp.host)) return true;
  for (const auto& name : names_)
    if (hp.host == name) return true;
  return false;
}

bool THttpGuard::IsCrossSiteWrite(std::string_view method, std::string_view origin_header,
                                  bool has_origin, std::string_view host_header) {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS" || !has_origin) return false;
  std::string_view origin = Trim(origin_header);
  const size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return true;  // "null" and other opaque origins
  const std::string scheme = Lower(origin.substr(0, scheme_end));
  std::string_view authority = origin.substr(scheme_end + 3);
  if (size_t slash = authority.find('/'); slash != std::string_view::npos)
    authority = authority.substr(0, slash);
  THostPort from = SplitHostPort(authority);
  THostPort to = SplitHostPort(host_header);
  // An unreadable port on either side, or an origin with no host, counts as cross-site.
  if (from.port == -2 || to.port == -2 || from.host.empty()) return true;
  const int default_port = scheme == "https" ? 443 : 80;
  if (from.port < 0) from.port = default_port;
  if (to.port < 0) to.port = 80;
  return from.host != to.host || from.port != to.port;
}

}  // namespace zendra::api
