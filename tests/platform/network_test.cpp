/*
 * Tests how a LAN address is chosen. ChooseLanAddress is given interface entries and the name of
 * the default-route interface, and the cases show the order it applies. DetectLanAddress is
 * checked on the real machine against the entries that ListIpv4Addresses reports.
 */
#include "platform/network.h"

#include <gtest/gtest.h>

namespace zendra::platform {
namespace {

// Builds an entry with the first flag set and the second clear, the running, non-loopback pattern
// that the lo and eth1 entries below contrast with.
TInterfaceAddress Up(const std::string& name, const std::string& address) {
  return {name, address, true, false};
}

TEST(ChooseLanAddressTest, PrefersTheDefaultRouteThenAReachableInterface) {
  const TInterfaceAddress loopback{"lo", "127.0.0.1", true, true};
  const TInterfaceAddress docker = Up("docker0", "172.17.0.1");
  const TInterfaceAddress wifi = Up("wlan0", "192.168.1.40");
  const TInterfaceAddress wired = Up("eth0", "10.0.0.7");
  const TInterfaceAddress down{"eth1", "192.168.5.5", false, false};
  const TInterfaceAddress public_ip = Up("eth2", "41.90.1.2");
  const struct {
    const char* name;
    std::vector<TInterfaceAddress> addresses;
    const char* route;
    const char* expected;
  } cases[] = {
      {"default route wins over earlier interfaces",
       {loopback, docker, wifi, wired},
       "eth0",
       "10.0.0.7"},
      {"no route: container bridge passed over", {loopback, docker, wifi}, "", "192.168.1.40"},
      {"route on a public address: first reachable private one",
       {public_ip, wired},
       "eth2",
       "10.0.0.7"},
      {"interface that is down is passed over", {down, wired}, "", "10.0.0.7"},
      {"172 with any second number counts", {Up("eth0", "172.200.3.4")}, "", "172.200.3.4"},
      {"route on a docker interface with a private address still wins",
       {wifi, docker},
       "docker0",
       "172.17.0.1"},
      {"only virtual interfaces",
       {Up("br-1a2b", "172.18.0.1"), Up("veth9", "10.1.1.1"), Up("virbr0", "192.168.122.1"),
        Up("vboxnet0", "192.168.56.1"), Up("vmnet8", "192.168.8.1"), Up("cni0", "10.22.0.1"),
        Up("flannel.1", "10.244.0.0"), Up("tun0", "10.8.0.2")},
       "",
       "127.0.0.1"},
      {"nothing at all", {}, "", "127.0.0.1"},
      {"loopback only", {loopback}, "lo", "127.0.0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseLanAddress(c.addresses, c.route), c.expected) << c.name;
}

TEST(DetectLanAddressTest, GivesAPrivateOrTheLoopbackAddressOfThisMachine) {
  // Whatever network this machine has, the answer is one of its own IPv4 addresses that a
  // phone could use, or the loopback address.
  const std::string address = DetectLanAddress();
  // Starts true only for loopback; any other answer must match one of the machine's own entries.
  bool own = address == "127.0.0.1";
  for (const auto& entry : ListIpv4Addresses()) own = own || entry.address == address;
  EXPECT_TRUE(own) << address;
  // rfind(prefix, 0) == 0 is a starts-with test, so only the private prefixes or loopback pass.
  EXPECT_TRUE(address.rfind("192.168.", 0) == 0 || address.rfind("10.", 0) == 0 ||
              address.rfind("172.", 0) == 0 || address == "127.0.0.1")
      << address;
}

}  // namespace
}  // namespace zendra::platform
