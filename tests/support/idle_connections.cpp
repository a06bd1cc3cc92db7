/*
 * Opens `count` loopback connections that each send `opening` once, then counts how many the
 * server has answered or closed by polling each one without waiting.
 */
#include "support/idle_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zendra::support {

TIdleConnections::TIdleConnections(uint16_t port, int count, const std::string& opening) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket or connection that fails is skipped, so Open() can be lower than count.
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      continue;
    }
    // With MSG_NOSIGNAL, a peer that already closed gives an error instead of SIGPIPE. A short
    // send is not retried.
    if (!opening.empty()) ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
    fds_.push_back(fd);
  }
}

TIdleConnections::~TIdleConnections() {
  for (int fd : fds_) ::close(fd);
}

int TIdleConnections::EndedByServer() const {
  int ended = 0;
  for (int fd : fds_) {
    pollfd p{fd, POLLIN, 0};
    // Readable means the server wrote something (an answer) or closed its end.
    if (::poll(&p, 1, 0) > 0) ++ended;
  }
  return ended;
}

}  // namespace zendra::support
