#pragma once

#include <string>
#include <vector>

namespace zendra::platform {

// One IPv4 address of a network interface, as the operating system lists it.
struct TInterfaceAddress {
  std::string interface_name;
  std::string address;  // dotted quad
  bool up = false;
  bool loopback = false;
};

// The address at which phones on the same network reach this PC: the private address of the
// interface that carries the IPv4 default route; else the first private address of an up
// interface that is neither loopback nor a container, bridge, virtual-machine or tunnel
// interface (phones cannot reach those); else "127.0.0.1". Private means beginning with
// "192.168.", "10." or "172." (any second number). Pure, so the choice can be tested.
std::string ChooseLanAddress(const std::vector<TInterfaceAddress>& addresses,
                             const std::string& default_route_interface);

// The interfaces' IPv4 addresses (getifaddrs) and the name of the interface of the IPv4
// default route ("" when there is none); network_linux.cpp.
std::vector<TInterfaceAddress> ListIpv4Addresses();
std::string DefaultRouteInterface();

// ChooseLanAddress over the machine's own interfaces.
std::string DetectLanAddress();

}  // namespace zendra::platform
