/*
 * Reads the IPv4 interface list through getifaddrs, copying the name, the dotted address and the
 * up and loopback flags into plain records. It finds the default-route interface by parsing the
 * text of /proc/net/route. Both give empty results when their source cannot be read.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace zendra::platform {

std::vector<TInterfaceAddress> ListIpv4Addresses() {
  std::vector<TInterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // Interfaces without an address and non-IPv4 families are skipped; an interface with several
    // IPv4 addresses yields one record each.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    TInterfaceAddress entry;
    entry.interface_name = item->ifa_name ? item->ifa_name : "";
    entry.address = text;
    entry.up = (item->ifa_flags & IFF_UP) != 0;
    entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(entry);
  }
  ::freeifaddrs(list);
  return out;
}

// /proc/net/route lists the kernel's IPv4 routes; the default route has destination and mask
// 00000000 and is up.
std::string DefaultRouteInterface() {
  std::string text;
  if (!ReadWholeFile("/proc/net/route", text)) return "";
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags_hex, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags_hex >> refcnt >> use >> metric >> mask))
      continue;
    unsigned long flags = std::strtoul(flags_hex.c_str(), nullptr, 16);
    // Fields are hex text, so destination and mask are compared as the string 00000000 and only
    // flags is parsed; flags 0003, for example, has the RTF_UP bit set. The first matching line
    // wins.
    if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP) != 0) return name;
  }
  return "";
}

}  // namespace zendra::platform
