/*
 * Picks the IPv4 address at which other devices on the LAN can reach this machine.
 * ChooseLanAddress works only on the lists it is given: one pass over the default-route interface,
 * then one over every interface PhonesCanReach accepts. Each pass takes the first private address
 * in list order, and loopback is the last resort.
 */
#include "platform/network.h"

#include <array>
#include <string_view>

namespace zendra::platform {
namespace {

constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// Names of interfaces that lead into containers, bridges, virtual machines or tunnels.
constexpr std::array<std::string_view, 9> kUnreachablePrefixes = {
    "docker", "br-", "veth", "virbr", "vboxnet", "vmnet", "cni", "flannel", "tun"};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsPrivate(const std::string& address) {
  return StartsWith(address, "192.168.") || StartsWith(address, "10.") ||
         StartsWith(address, "172.");
}

// Prefixes match the start of the name, so "docker0", "br-1a2b" and "tun0" are refused while
// "wlan0" and "eth0" pass.
bool PhonesCanReach(const TInterfaceAddress& entry) {
  if (!entry.up || entry.loopback) return false;
  for (std::string_view prefix : kUnreachablePrefixes)
    if (StartsWith(entry.interface_name, prefix)) return false;
  return true;
}

}  // namespace

std::string ChooseLanAddress(const std::vector<TInterfaceAddress>& addresses,
                             const std::string& default_route_interface) {
  if (!default_route_interface.empty()) {
    // This pass ignores the up and loopback flags; only the interface name and a private address
    // count.
    for (const auto& entry : addresses)
      if (entry.interface_name == default_route_interface && IsPrivate(entry.address))
        return entry.address;
  }
  for (const auto& entry : addresses)
    if (PhonesCanReach(entry) && IsPrivate(entry.address)) return entry.address;
  return std::string(kLoopbackAddress);
}

std::string DetectLanAddress() {
  return ChooseLanAddress(ListIpv4Addresses(), DefaultRouteInterface());
}

}  // namespace zendra::platform
