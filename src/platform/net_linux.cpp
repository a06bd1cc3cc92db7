/*
 * Linux socket helpers: an SO_REUSEADDR setting, a second listen() to raise the backlog, a
 * time-limited non-blocking connect probe of a loopback port, the lower-cased host name, and an
 * inet_pton test for address literals.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zendra::platform {

void ConfigureListenSocket(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void RaiseListenBacklog(int fd, int backlog) { ::listen(fd, backlog); }

bool IsLocalPortOpen(uint16_t port, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = false;
  // A refused connection fails at once with an errno other than EINPROGRESS and gives false.
  // Otherwise poll waits for the socket to become writable, and an SO_ERROR of 0 then means
  // connected; a poll timeout leaves false.
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (rc == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) == 1) {
      int error = 0;
      socklen_t len = sizeof(error);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      open = error == 0;
    }
  }
  ::close(fd);
  return open;
}

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is cut
  // short.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsIpAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace zendra::platform
