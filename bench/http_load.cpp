// A small HTTP/1.1 load client over plain blocking sockets: one connection per request, so
// every request pays the connect and accept that the program's clients pay.
#include "bench/http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace zendra::bench {

using namespace std::chrono;

// Builds the full request text; Connection: close makes the server end the connection, which is
// what ends the read loop in Exchange. The JSON content headers go only on methods other than GET
// and HEAD, but the body is appended either way.
std::string HttpRequest(const std::string& method, const std::string& path, const std::string& host,
                        uint16_t port, const std::string& body) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n", method,
                                 path, host, port);
  if (method != "GET" && method != "HEAD")
    text += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
  text += "\r\n";
  text += body;
  return text;
}

// Returns status 0 when no HTTP status line comes back. seconds is set only after a connection,
// and it covers socket setup, connect, send and the whole read until the peer closes.
THttpAnswer Exchange(uint16_t port, const std::string& request, bool keep_body) {
  THttpAnswer answer;
  const auto started = steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  // The 30-second send and receive limits make a stalled server end the loops below instead of
  // hanging the client.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return answer;
  }
  answer.connected = true;
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string& head = answer.start;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    // Only the first 1024 bytes are kept in start, enough for the status line, headers and a short
    // refusal body.
    if (head.size() < 1024)
      head.append(buffer, std::min<size_t>(static_cast<size_t>(n), 1024 - head.size()));
    if (keep_body) answer.body.append(buffer, static_cast<size_t>(n));
    answer.bytes += static_cast<size_t>(n);
  }
  ::close(fd);
  answer.seconds = duration<double>(steady_clock::now() - started).count();
  // In "HTTP/1.1 200 OK" the code begins at offset 9, and a length of at least 12 ensures three
  // digits are present for atoi.
  if (head.rfind("HTTP/1.", 0) == 0 && head.size() >= 12)
    answer.status = std::atoi(head.c_str() + 9);
  if (keep_body) {
    // Drops the headers; if no blank line ever arrived, the body is empty.
    const size_t end = answer.body.find("\r\n\r\n");
    answer.body = end == std::string::npos ? std::string() : answer.body.substr(end + 4);
  }
  return answer;
}

// Needs latency_ms sorted ascending, as RunLoad leaves it. With 10 values and p = 95, ceil(9.5) =
// 10 gives index 9, the largest; p = 0 clamps to rank 1, the smallest.
double TLoadResult::Percentile(double p) const {
  if (latency_ms.empty()) return 0;
  // Nearest rank: the smallest value at or above p percent of the answers.
  const auto rank =
      static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(latency_ms.size())));
  return latency_ms[std::clamp<size_t>(rank, 1, latency_ms.size()) - 1];
}

// Counts latencies strictly greater than ms; it also needs the sorted order.
int64_t TLoadResult::SlowerThan(double ms) const {
  return static_cast<int64_t>(latency_ms.end() -
                              std::upper_bound(latency_ms.begin(), latency_ms.end(), ms));
}

TLoadResult RunLoad(uint16_t port, int clients, int64_t requests,
                    const std::function<std::string(int64_t)>& request_for) {
  // Requests are written out first, so building them costs nothing while the clock runs.
  std::vector<std::string> texts(static_cast<size_t>(requests));
  for (int64_t i = 0; i < requests; ++i) texts[static_cast<size_t>(i)] = request_for(i);

  TLoadResult result;
  // The shared counter hands each request index to exactly one client thread.
  std::atomic<int64_t> next{0};
  std::mutex mutex;  // guards result while the clients run
  std::vector<std::thread> threads;
  const auto started = steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> latency;
      int64_t ok = 0, refused = 0, failed = 0;
      std::string first_refusal;
      for (int64_t i; (i = next.fetch_add(1)) < requests;) {
        THttpAnswer a = Exchange(port, texts[static_cast<size_t>(i)], false);
        // Failed exchanges record no latency, so percentiles cover only answered requests.
        if (!a.connected || a.status == 0) {
          ++failed;
          continue;
        }
        latency.push_back(a.seconds * 1000.0);
        if (a.status == 200) {
          ++ok;
        } else {
          ++refused;
          if (first_refusal.empty()) {
            const size_t end = a.start.find("\r\n\r\n");
            first_refusal = fmt::format("{} {}", a.status,
                                        end == std::string::npos ? "" : a.start.substr(end + 4));
          }
        }
      }
      // Each thread merges its local tallies once, at the end, so the lock is taken once per
      // client.
      std::lock_guard lock(mutex);
      result.ok += ok;
      result.refused += refused;
      result.failed += failed;
      result.latency_ms.insert(result.latency_ms.end(), latency.begin(), latency.end());
      // Which thread's refusal is kept depends on the order in which threads finish.
      if (result.first_refusal.empty()) result.first_refusal = first_refusal;
    });
  }
  for (auto& t : threads) t.join();
  result.seconds = duration<double>(steady_clock::now() - started).count();
  // Sorting here is what makes Percentile and SlowerThan valid.
  std::sort(result.latency_ms.begin(), result.latency_ms.end());
  return result;
}

}  // namespace zendra::bench
