#pragma once

#include <cstdint>
#include <string>

namespace zendra::support {

// Sends `bytes` to 127.0.0.1:port as they are and returns everything answered until the
// server closes (or 10 s pass). For requests no well-behaved client would send.
std::string RawHttpExchange(uint16_t port, const std::string& bytes);

}  // namespace zendra::support
