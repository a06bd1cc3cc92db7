#pragma once

#include <string>

namespace zendra::suite {

// One HTTP request as the suite sees it: the raw query string is not decoded.
struct TSuiteRequest {
  std::string method, path, query, body;
};

// What the suite answers. When `handled` is false the loan book routes take over.
// `body` is a byte string; image and octet-stream bodies are sent byte for byte.
struct TSuiteResponse {
  bool handled = false;
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
};

// The hand-off point of every request: the server offers each request here before any loan
// book route sees it. Called on several connection threads at once, never with the loan
// book's lock held.
class TSuiteHook {
 public:
  virtual ~TSuiteHook() = default;
  virtual TSuiteResponse HandleSuiteRequest(const TSuiteRequest& request) = 0;
};

}  // namespace zendra::suite
