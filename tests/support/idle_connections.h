#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendra::support {

// Connections to 127.0.0.1:port that send `opening` (possibly nothing, possibly half a
// request) and then stay silent, as a stalled phone or a browser's spare connection does.
// Closed when destroyed.
class TIdleConnections {
 public:
  TIdleConnections(uint16_t port, int count, const std::string& opening);
  ~TIdleConnections();
  TIdleConnections(const TIdleConnections&) = delete;
  TIdleConnections& operator=(const TIdleConnections&) = delete;

  int Open() const { return static_cast<int>(fds_.size()); }
  // How many of them the server has closed (or answered) so far; does not wait.
  int EndedByServer() const;

 private:
  std::vector<int> fds_;
};

}  // namespace zendra::support
