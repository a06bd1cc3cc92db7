#include "api/api_thread.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "api/connection_threads.h"
#include "api/json_request.h"
#include "platform/net.h"

namespace zendra::api {
namespace {

// Connections served at once, each on a thread of its own; each carries one request.
constexpr size_t kMaxConnectionThreads = 128;
constexpr int kListenBacklog = 1024;

void SendJsonError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(ErrorEnvelope(message), kJsonContentType);
}

std::string RawQuery(const httplib::Request& req) {
  const size_t mark = req.target.find('?');
  return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

}  // namespace

void TLoanBookApiThread::ServeFile(const std::filesystem::path& file, const std::string& content_type,
                                   const std::string& cache_control, httplib::Response& res) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  res.status = 200;
  res.set_header("Cache-Control", cache_control);
  res.set_content(content.str(), content_type.c_str());
}

void TLoanBookApiThread::SendJSON(const std::string& json, int status, httplib::Response& res,
                                  const std::string& content_type) {
  res.status = status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(json, content_type.c_str());
}

void TLoanBookApiThread::HandleRequest(const httplib::Request& req, httplib::Response& res,
                                       std::string body) {
  if (suite_) {
    suite::TSuiteRequest request{req.method == "HEAD" ? "GET" : req.method, req.path,
                                 RawQuery(req), body};
    suite::TSuiteResponse answer = suite_->HandleSuiteRequest(request);
    if (answer.handled) {
      SendJSON(answer.body, answer.status, res, answer.content_type);
      return;
    }
  }
  TApiRequest request;
  request.method = req.method;
  request.path = req.path;
  request.query = RawQuery(req);
  request.body = std::move(body);
  for (const auto& [name, value] : req.params) request.params.emplace(name, value);
  const TApiAnswer answer = routes_.Handle(request);
  if (!answer.file.empty())
    ServeFile(answer.file, answer.content_type, answer.cache_control, res);
  else
    SendJSON(answer.body, answer.status, res, answer.content_type);
}

TLoanBookApiThread::TLoanBookApiThread(store::TLoanBookDB& db, std::filesystem::path app_dir,
                                       uint16_t first_port,
                                       std::unique_ptr<suite::TSuiteHook> suite, THttpGuard guard)
    : routes_(db, std::move(app_dir)),
      suite_(std::move(suite)),
      guard_(std::move(guard)),
      port_(first_port) {}

TLoanBookApiThread::~TLoanBookApiThread() {
  StopServer();
  Join();
}

void TLoanBookApiThread::Start() {
  thread_ = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // Nothing may escape a thread; a server that cannot run simply is not listening.
    }
    listening_ = false;
    finished_ = true;
  });
}

void TLoanBookApiThread::StopServer() {
  std::lock_guard lock(server_mutex_);
  stopping_ = true;
  if (server_ && !stop_sent_ && server_->is_running()) {
    server_->stop();
    stop_sent_ = true;
  }
}

void TLoanBookApiThread::Join() {
  if (!thread_.joinable()) return;
  // The library only honours stop() once its accept loop runs; between bind and that
  // moment a stop request is repeated until it lands.
  while (!finished_) {
    {
      std::lock_guard lock(server_mutex_);
      if (stopping_ && server_ && !stop_sent_ && server_->is_running()) {
        server_->stop();
        stop_sent_ = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

std::unique_ptr<httplib::Server> TLoanBookApiThread::NewServer() {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new TConnectionThreads(kMaxConnectionThreads); };
  server->set_socket_options([this](socket_t fd) {
    platform::ConfigureListenSocket(fd);
    listen_fd_ = fd;
  });
  server->set_tcp_nodelay(true);
  // One request per connection: the server closes it itself and says so once.
  server->set_keep_alive_max_count(1);
  server->set_payload_max_length(kMaxBodyBytes);

  server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!guard_.IsAllowedHost(req.get_header_value("Host"))) {
      SendJsonError(res, 403, "Unknown host name.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (THttpGuard::IsCrossSiteWrite(req.method, req.get_header_value("Origin"),
                                     req.has_header("Origin"), req.get_header_value("Host"))) {
      SendJsonError(res, 403, "Cross-site request refused.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    HandleRequest(req, res, req.body);
  };
  // Bodies are read here, with the size limit applied while reading, so a body that is
  // too large is refused without being held in memory.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    if (req.has_header("Content-Length") &&
        req.get_header_value<uint64_t>("Content-Length") > kMaxBodyBytes) {
      SendJsonError(res, 413, "Request body too large.");
      return;
    }
    std::string body;
    bool too_large = false;
    const bool complete = reader([&](const char* data, size_t length) {
      if (body.size() + length > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (too_large) {
      SendJsonError(res, 413, "Request body too large.");
      return;
    }
    // A body that stopped short of its announced length is not a request: even when the
    // part that came is a whole JSON object, it is refused and nothing of it is acted on.
    if (!complete) {
      SendJsonError(res, 400, "Invalid request.");
      return;
    }
    HandleRequest(req, res, std::move(body));
  };
  server->Get(".*", plain);
  server->Options(".*", plain);
  server->Post(".*", with_body);
  server->Put(".*", with_body);
  server->Patch(".*", with_body);
  server->Delete(".*", with_body);

  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string message = "Unexpected error.";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          message = e.what();
        } catch (...) {
        }
        SendJsonError(res, 500, message);
      });
  // Errors the library raises itself (unreadable request line, body too large) get the
  // same JSON envelope as ours; answers that already carry a body are left alone.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* message = res.status == 413   ? "Request body too large."
                           : res.status == 404 ? "Requested action not found."
                                               : "Invalid request.";
    SendJsonError(res, res.status, message);
    return httplib::Server::HandlerResponse::Handled;
  }));
  return server;
}

void TLoanBookApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    httplib::Server* server = nullptr;
    {
      std::lock_guard lock(server_mutex_);
      if (stopping_) return;
      server_ = NewServer();
      server = server_.get();
      listen_fd_ = -1;
      if (!server->bind_to_port("0.0.0.0", port_.load())) {
        server_.reset();
        port_ = static_cast<uint16_t>(port_.load() + 1);
        continue;
      }
    }
    if (int fd = listen_fd_.load(); fd >= 0) platform::RaiseListenBacklog(fd, kListenBacklog);
    listening_ = true;
    server->listen_after_bind();
    listening_ = false;
    return;
  }
}

}  // namespace zendra::api
