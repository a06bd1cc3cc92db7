// bare_server: the least a cpp-httplib server can be, linked with the program's libraries.
// It is the ceiling the program's start-up time and memory are compared with. Like the
// program it takes the first free port of 19025 to 19040 and, for the benchmarks' sake,
// refuses (403) requests whose Host header does not name ZENDRA_ALLOWED_HOSTS, so a client
// never mistakes another server of that range for it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <httplib.h>

int main() {
  // SIGTERM ends the accept loop, so the benchmarks can stop it as they stop the program.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const char* allowed = std::getenv("ZENDRA_ALLOWED_HOSTS");
  const std::string host = allowed ? allowed : "";
  httplib::Server server;
  server.set_pre_routing_handler([&host](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_header_value("Host");
    if (host.empty() || name.substr(0, name.find(':')) == host)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.Post("/api/repayment", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body.empty() ? "{\"ok\":false}" : "{\"ok\":true}", "application/json");
  });
  for (int port = 19025; port < 19025 + 16; ++port) {
    if (!server.bind_to_port("0.0.0.0", port)) continue;
    std::printf("[bare] listening at http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);
    std::thread([&server, term] {
      int signal = 0;
      sigwait(&term, &signal);
      server.stop();
    }).detach();
    return server.listen_after_bind() ? 0 : 1;
  }
  std::fprintf(stderr, "bare_server: no free port from 19025 to 19040\n");
  return 1;
}
