#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zendra::bench {

// The answer to one request sent on a connection of its own and read until the server
// closed it, as the program answers every request.
struct THttpAnswer {
  bool connected = false;  // false: the connection was refused or failed
  int status = 0;          // 0 when no status line came back
  size_t bytes = 0;        // of the whole answer, headers included
  double seconds = 0;      // from connect to the server's close
  std::string start;       // the first kilobyte of the answer, status line first
  std::string body;        // only when asked for
};

// Request text for `host` (the Host header names it with the port).
std::string HttpRequest(const std::string& method, const std::string& path, const std::string& host,
                        uint16_t port, const std::string& body = "");

// Sends `request` to 127.0.0.1:`port` and reads the whole answer (30 s limit per read).
THttpAnswer Exchange(uint16_t port, const std::string& request, bool keep_body = false);

struct TLoadResult {
  int64_t ok = 0;                  // answered 200
  int64_t refused = 0;             // answered with another status
  int64_t failed = 0;              // no answer
  double seconds = 0;              // wall time of the whole run
  std::vector<double> latency_ms;  // of every answered request, sorted
  std::string first_refusal;       // status and body of the first answer that was not 200

  double Rate() const { return seconds > 0 ? static_cast<double>(ok) / seconds : 0; }
  double Percentile(double p) const;  // 0 to 100, of the answered requests
  double MaxMs() const { return latency_ms.empty() ? 0 : latency_ms.back(); }
  int64_t SlowerThan(double ms) const;
};

// `clients` threads share `requests` requests, each thread sending its next one as soon as
// the last was answered, one connection per request; `request_for(i)` gives request i.
TLoadResult RunLoad(uint16_t port, int clients, int64_t requests,
                    const std::function<std::string(int64_t)>& request_for);

}  // namespace zendra::bench
