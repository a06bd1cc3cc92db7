// The shared shell files that every page of the suite loads, served before any access check
// so that the sign-in screen itself can load them.
#include <string_view>

#include <fmt/format.h>

#include "platform/files.h"
#include "suite/helpers.h"
#include "suite/zendra_manager.h"

namespace zendra::suite {
namespace {

TSuiteResponse Asset(int status, const std::string& content_type, std::string body) {
  TSuiteResponse response;
  response.handled = true;
  response.status = status;
  response.content_type = content_type;
  response.body = std::move(body);
  return response;
}

// Every line ended by CR LF, the last one included, whatever the file used.
std::string WithCrLf(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(start, end - start));
    out += "\r\n";
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return out;
}

// The first character (a whole UTF-8 sequence) of the name, for the built-in icon.
std::string Initial(std::string_view name) {
  if (name.empty()) return "";
  size_t length = 1;
  while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
    ++length;
  return std::string(name.substr(0, length));
}

}  // namespace

std::optional<TSuiteResponse> TZendraManager::ServeShellAsset(const TSuiteRequest& request) const {
  if (request.method != "GET") return std::nullopt;
  const std::filesystem::path ui = app_dir_ / "ui";
  const std::string& path = request.path;

  if (path == "/favicon.ico" || path == "/app-icon.png") {
    std::string png;
    if (platform::ReadWholeFile(ui / "app-icon.png", png))
      return Asset(200, "image/png", std::move(png));
    if (path == "/app-icon.png") return Asset(404, "text/plain", "");
    return Asset(200, "image/svg+xml",
                 fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)"
                             R"(<rect width="64" height="64" rx="16" fill="#047857"/>)"
                             R"(<text x="32" y="42" text-anchor="middle" fill="#ffffff" )"
                             R"(font-family="sans-serif" font-size="28" font-weight="900">)"
                             R"({}</text></svg>)",
                             XmlEscape(Initial(app_name_))));
  }

  struct TShellFile {
    const char* name;
    const char* content_type;
    const char* missing;
  };
  static const TShellFile kShellFiles[] = {
      {"zendra-mobile-first.css", "text/css; charset=utf-8",
       "/* zendra-mobile-first.css not found */"},
      {"zendra-shell.js", "application/javascript; charset=utf-8", "/* zendra-shell not found */"},
  };
  for (const TShellFile& file : kShellFiles) {
    if (path != std::string("/") + file.name) continue;
    // Sibling applications share one copy in a "common" folder beside the program's folder.
    std::string text;
    if (platform::ReadWholeFile(ui / file.name, text) ||
        platform::ReadWholeFile(app_dir_ / ".." / "common" / file.name, text))
      return Asset(200, file.content_type, WithCrLf(text));
    return Asset(200, file.content_type, file.missing);
  }
  return std::nullopt;
}

}  // namespace zendra::suite
