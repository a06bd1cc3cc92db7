#pragma once

#include <cstdint>
#include <string>

namespace zendra::platform {

// Socket options of the listening socket, applied before bind: SO_REUSEADDR only, so a
// restart can rebind at once while a port that another program listens on stays taken.
void ConfigureListenSocket(int fd);

// A deeper accept queue than the HTTP library's own; Linux honours a second listen().
void RaiseListenBacklog(int fd, int backlog);

// Whether something accepts a TCP connection on 127.0.0.1:port within `timeout_ms`.
bool IsLocalPortOpen(uint16_t port, int timeout_ms);

// This machine's host name (gethostname), lower-cased; empty when unknown.
std::string HostName();

// Whether `text` is a literal IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

}  // namespace zendra::platform
