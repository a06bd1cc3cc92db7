/*
 * Exercises TZendraManager through its request handler, using the fixture's fakes. The tests cover
 * private folder creation, machine id derivation, the info and ping payloads, choosing the service
 * base from the environment, restart, URL opening, routing of unknown and unbuilt routes, and
 * serving icon and shell files. Most tests drive the manager with Call or Post and compare exact
 * JSON text, so key order and spacing are part of what is checked. The fake runner records
 * launches, so tests assert which programs would start without starting any.
 */
#include "suite/zendra_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "suite/helpers.h"
#include "suite_fixture.h"

namespace zendra::suite {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The exact body every unbuilt route must return with status 501; it is compared as text, so its
// key order matters.
constexpr const char* kNotYet =
    R"({"ok":false,"error":"This feature is not available in this version yet."})";

class ManagerTest : public testing::SuiteTest {};

TEST_F(ManagerTest, CreatesPrivateFolders) {
  Manager();
  for (const char* folder : {"data", "updates", "backups"}) {
    ASSERT_TRUE(fs::is_directory(App() / folder)) << folder;
    // Masking with perms::all compares only permission bits: each folder must be owner
    // read/write/execute with nothing for group or others.
    EXPECT_EQ(fs::status(App() / folder).permissions() & fs::perms::all, fs::perms::owner_all)
        << folder;
  }
  EXPECT_EQ(Manager().SuiteDataPath("zendra_rbac.json"), App() / "data" / "zendra_rbac.json");
}

TEST_F(ManagerTest, MachineIdComesFromNamesUserAndFolder) {
  testing::TFakeEnvironment env;
  env.vars["USER"] = "teller";
  // sha256("ZendraMID||counter-pc|teller||/opt/zendra/"), worked out with sha256sum.
  EXPECT_EQ(TZendraManager::ComputeMachineId(env, "/opt/zendra"), "ZNM-37FAE049FB5C");
  // A trailing slash on the folder must give the same id, while a different folder or host name
  // must give a different one.
  EXPECT_EQ(TZendraManager::ComputeMachineId(env, "/opt/zendra/"), "ZNM-37FAE049FB5C");
  EXPECT_NE(TZendraManager::ComputeMachineId(env, "/opt/zendra2"), "ZNM-37FAE049FB5C");
  env.host_name = "other-pc";
  EXPECT_NE(TZendraManager::ComputeMachineId(env, "/opt/zendra"), "ZNM-37FAE049FB5C");
}

TEST_F(ManagerTest, InfoListsIdentityAboutAndUpdateInOrder) {
  services_.suite_api_base = "https://suite.example.test";
  services_.vendor.company = "Vendor Co";
  TSuiteResponse response = Call("GET", "/api/zendra/info");
  ASSERT_TRUE(response.handled);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/json; charset=utf-8");
  TJson info = Parse(response);
  std::string keys;
  // Concatenating keys in iteration order checks the exact order the info object lists them, not
  // just that they are present.
  for (const auto& [key, value] : info.items()) keys += key + " ";
  EXPECT_EQ(keys,
            "ok appSlug appName version platform machineId lanPhoneURL productPageURL about "
            "update integrations businessProfile notifications hardware smsLogs tickets ");
  EXPECT_EQ(info["appSlug"], "zendra-loan-book");
  EXPECT_EQ(info["appName"], "Zendra Loan: Credit & EMI");
  EXPECT_EQ(info["version"], "1.2.0");
  EXPECT_EQ(info["platform"], "linux64");
  EXPECT_EQ(info["machineId"], Manager().MachineId());
  // The LAN URL joins the fixture's detected address with port_, which starts at 19025.
  EXPECT_EQ(info["lanPhoneURL"], "http://192.168.1.40:19025/");
  EXPECT_EQ(info["productPageURL"], "https://suite.example.test/apps/zendra-loan-book");
  EXPECT_EQ(info["about"]["company"], "Vendor Co");
  // The about block must hold exactly ten keys, one of them the company taken from services_.
  EXPECT_EQ(info["about"].size(), 10u);
  EXPECT_EQ(info["update"].dump(),
            R"({"status":"up_to_date","currentVersion":"1.2.0","latestVersion":"1.2.0",)"
            R"("releaseNotes":"","readyToRestart":false})");
  EXPECT_EQ(info["hardware"].dump(), R"({"printers":[],"modems":[]})");
  EXPECT_EQ(info["smsLogs"], TJson::array());
  EXPECT_EQ(info["tickets"], TJson::array());
}

TEST_F(ManagerTest, InfoReadsSmsLogAndTicketsFromTheirFiles) {
  WriteStore("zendra_sms_log.json",
             R"J([{"createdAt":"2025-02-01 10:00:00","channel":"MSpace Bulk SMS v2",)J"
             R"J("recipients":2,"status":"Sent (111)","summary":"2/2"}])J");
  // A tickets file holding an object instead of an array is reported as no tickets, while a valid
  // SMS log array is passed through as stored.
  WriteStore("zendra_tickets.json", R"({"not":"an array"})");
  TJson info = Parse(Call("GET", "/api/zendra/info"));
  ASSERT_EQ(info["smsLogs"].size(), 1u);
  EXPECT_EQ(info["smsLogs"][0]["recipients"], 2);
  EXPECT_EQ(info["tickets"], TJson::array());
  WriteStore("zendra_tickets.json", R"([{"ticketRef":"TCK-LOCAL-090000","synced":false}])");
  EXPECT_EQ(Parse(Call("GET", "/api/zendra/info"))["tickets"][0]["ticketRef"], "TCK-LOCAL-090000");
}

TEST_F(ManagerTest, ServiceBaseOverrideFromTheEnvironment) {
  // Surrounding spaces and the trailing slash must be stripped, and a loopback plain-http base is
  // accepted.
  env_.vars["ZENDRA_API_BASE"] = " http://127.0.0.1:8081/ ";
  EXPECT_EQ(Manager().ServiceBase(), "http://127.0.0.1:8081");
  EXPECT_EQ(Parse(Post("/api/zendra/check-update", TJson::object())).dump(),
            R"({"ok":true,"message":"Checking 127.0.0.1 for latest updates in background..."})");

  // Dropping the manager makes the next Manager() call build a new one that sees the changed
  // variable.
  manager_.reset();
  env_.vars["ZENDRA_API_BASE"] = "http://updates.example.org";  // plain http off the machine
  // A plain-http base that is not on this machine is refused, and the built-in default is used
  // instead.
  EXPECT_EQ(Manager().ServiceBase(), "https://api.zendrasuite.co.ke");
  EXPECT_EQ(Parse(Post("/api/zendra/check-update", TJson::object()))["message"],
            "Checking api.zendrasuite.co.ke for latest updates in background...");
}

TEST_F(ManagerTest, SyncPingNamesThePortActuallyListenedOn) {
  Manager();
  port_ = 19027;  // the server moved on after 19025 and 19026 were taken
  TSuiteResponse ping = Call("GET", "/api/zendra/sync/ping");
  // fmt::format needs doubled braces for the literal JSON braces; both the port and the LAN URL
  // must follow the current port_ value.
  EXPECT_EQ(ping.body, fmt::format(R"({{"ok":true,"appSlug":"zendra-loan-book",)"
                                   R"("appName":"Zendra Loan: Credit & EMI","version":"1.2.0",)"
                                   R"("machineId":"{}","port":19027,)"
                                   R"("lanPhoneURL":"http://192.168.1.40:19027/"}})",
                                   Manager().MachineId()));
  EXPECT_EQ(Parse(Call("GET", "/api/zendra/info"))["lanPhoneURL"], "http://192.168.1.40:19027/");
}

TEST_F(ManagerTest, RestartAnswersThenAsksForShutdown) {
  TSuiteResponse response = Post("/api/zendra/restart-update", TJson::object());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true,"restarting":true})");
  // shutdowns_ reaching 1 shows that request_shutdown ran during the POST; the GET below must
  // neither be handled nor trigger another shutdown.
  EXPECT_EQ(shutdowns_.load(), 1);
  EXPECT_EQ(Call("GET", "/api/zendra/restart-update").status, 404);  // POST only
  EXPECT_EQ(shutdowns_.load(), 1);
}

TEST_F(ManagerTest, OpenUrlOnlyHandsCleanWebAddressesToTheLauncher) {
  // DISPLAY is set so the launcher is tried for valid URLs; the last checks remove it again.
  env_.vars["DISPLAY"] = ":0";
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"HTTPS://Example.com/Pay?x=1&y=2", true},
      {"  http://192.168.1.40:19025/  ", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://x.test/\"quoted\"", false},
      {"https://x.test/it's", false},
      {"https://x.test/`id`", false},
      {"https://x.test/$HOME", false},
      {"https://x.test/a\nb", false},
      {"https://x.test/\x01"
       "a",
       false},  // a control character inside (at the ends it is trimmed)
      {"", false},
  };
  // Only http and https pass, with any letter case, after trimming outer whitespace; quotes,
  // apostrophes, backticks, $, newlines and inner control characters are rejected, and nothing is
  // launched for a rejected URL.
  for (const auto& c : cases) {
    runner_.detached.clear();
    TSuiteResponse response = Post("/api/zendra/open-url", TJson{{"url", c.url}});
    if (c.opened) {
      EXPECT_EQ(response.body, R"({"ok":true,"opened":true})") << c.url;
      ASSERT_EQ(runner_.detached.size(), 1u) << c.url;
      // The launcher receives the trimmed URL as its own argv element, not as part of a shell
      // string.
      EXPECT_EQ(runner_.detached[0],
                (std::vector<std::string>{"xdg-open", std::string(suite::Trim(c.url))}));
    } else {
      EXPECT_EQ(response.status, 422) << c.url;
      EXPECT_EQ(response.body,
                R"({"ok":false,"opened":false,"error":"Invalid or unsupported browser URL."})");
      EXPECT_TRUE(runner_.detached.empty()) << c.url;
    }
  }
  // A launcher that cannot start, or no display at all: not opened.
  runner_.detach_ok = false;
  // StartDetached returning false makes the request fail with 422 even for a valid URL.
  EXPECT_EQ(Post("/api/zendra/open-url", TJson{{"url", "https://x.test"}}).status, 422);
  runner_.detach_ok = true;
  env_.vars.erase("DISPLAY");
  runner_.detached.clear();
  // Without DISPLAY, no launch is attempted at all and the request still fails.
  EXPECT_EQ(Post("/api/zendra/open-url", TJson{{"url", "https://x.test"}}).status, 422);
  EXPECT_TRUE(runner_.detached.empty());
}

TEST_F(ManagerTest, UnknownPathsAndRoutesNotBuiltYet) {
  EXPECT_EQ(Call("GET", "/api/zendra/nothing-here").body,
            R"({"ok":false,"error":"Requested action is not available."})");
  EXPECT_EQ(Call("GET", "/api/zendra/nothing-here").status, 404);
  EXPECT_EQ(Call("GET", "/api/zendra/Info").status, 404);  // paths are case-sensitive
  // Only paths under /api/zendra/ are claimed; other paths come back with handled false, so
  // another handler can serve them.
  EXPECT_FALSE(Call("GET", "/api/nothing-here").handled);
  EXPECT_FALSE(Call("GET", "/index.html").handled);

  const std::pair<const char*, const char*> not_yet[] = {
      {"GET", "backup/status"},
      {"GET", "backup/download"},
      {"GET", "sync/export"},
      {"GET", "customer-paystack/verify"},
      {"GET", "customer-paypal/verify"},
      {"GET", "hardware/scan"},
      {"POST", "hardware/scan"},
      {"POST", "hardware/print"},
      {"POST", "hardware/cash-drawer"},
      {"POST", "sms/send"},
      {"POST", "messaging/send"},
      {"POST", "support-ticket"},
      {"POST", "provider-request"},
      {"POST", "error-report"},
      {"POST", "customer-paystack/charge"},
      {"POST", "customer-paypal/create"},
      {"POST", "sync/import"},
      {"POST", "sync/cloud-now"},
      {"POST", "backup/config"},
      {"POST", "backup/pick-folder"},
      {"POST", "backup/run-now"},
      {"POST", "backup/restore"},
      {"POST", "backup/cloud/status"},
      {"POST", "backup/cloud/restore"},
      {"POST", "backup/cloud/delete"},
  };
  // Every listed route answers 501 with the same body; the body {} is sent so that POST routes
  // receive a valid object.
  for (const auto& [method, path] : not_yet) {
    TSuiteResponse response = Call(method, std::string("/api/zendra/") + path, "{}");
    EXPECT_EQ(response.status, 501) << path;
    EXPECT_EQ(response.body, kNotYet) << path;
  }
}

TEST_F(ManagerTest, IconFallsBackToBuiltInSvg) {
  // Without an icon file in the app's ui folder, /favicon.ico gets a built-in SVG and
  // /app-icon.png gets an empty 404.
  TSuiteResponse icon = Call("GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.content_type, "image/svg+xml");
  EXPECT_THAT(icon.body, HasSubstr(R"(viewBox="0 0 64 64")"));
  EXPECT_THAT(icon.body, HasSubstr(R"(rx="16" fill="#047857")"));
  EXPECT_THAT(icon.body, HasSubstr(R"(font-weight="900">Z</text>)"));
  TSuiteResponse png = Call("GET", "/app-icon.png");
  EXPECT_EQ(png.status, 404);
  EXPECT_EQ(png.content_type, "text/plain");
  EXPECT_EQ(png.body, "");

  fs::create_directories(App() / "ui");
  // The explicit length of 16 keeps the embedded NUL bytes, which checks that the file is served
  // byte for byte.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0binary", 16);
  support::WriteFile(App() / "ui" / "app-icon.png", bytes);
  // Once ui/app-icon.png exists, both paths serve it as PNG.
  for (const char* path : {"/favicon.ico", "/app-icon.png"}) {
    TSuiteResponse served = Call("GET", path);
    EXPECT_EQ(served.status, 200) << path;
    EXPECT_EQ(served.content_type, "image/png") << path;
    EXPECT_EQ(served.body, bytes) << path;
  }
}

TEST_F(ManagerTest, ShellFilesFromUiThenCommonFolder) {
  // With no file in either folder, the manager answers with a CSS or JS comment as the body rather
  // than an error.
  TSuiteResponse css = Call("GET", "/zendra-mobile-first.css");
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  EXPECT_EQ(css.body, "/* zendra-mobile-first.css not found */");
  EXPECT_EQ(Call("GET", "/zendra-shell.js").body, "/* zendra-shell not found */");

  fs::create_directories(dir_ / "common");
  // Mixed line endings are written so the test can show every line served with CRLF, including a
  // CRLF added after the last line.
  support::WriteFile(dir_ / "common" / "zendra-shell.js", "a();\nb();\r\nc();");
  TSuiteResponse shared = Call("GET", "/zendra-shell.js");
  EXPECT_EQ(shared.status, 200);
  EXPECT_EQ(shared.content_type, "application/javascript; charset=utf-8");
  EXPECT_EQ(shared.body, "a();\r\nb();\r\nc();\r\n");

  fs::create_directories(App() / "ui");
  support::WriteFile(App() / "ui" / "zendra-shell.js", "own();\n");
  // A file in the app's own ui folder takes precedence over the one in the shared common folder.
  EXPECT_EQ(Call("GET", "/zendra-shell.js").body, "own();\r\n");
  // Shell files are served for GET only; a POST is left unhandled.
  EXPECT_FALSE(Call("POST", "/zendra-shell.js").handled);
}

TEST_F(ManagerTest, BodyThatIsNotAnObjectActsAsEmpty) {
  // Invalid JSON, an array, whitespace and truncated JSON all act as an empty object, so the
  // missing-name validation error comes back each time.
  for (const char* body : {"not json", "[1,2]", "  ", "{\"name\":"}) {
    TSuiteResponse response = Call("POST", "/api/zendra/customers", body);
    EXPECT_EQ(response.status, 422) << body;
    EXPECT_EQ(response.body, R"({"ok":false,"error":"Enter customer name."})") << body;
  }
}

}  // namespace
}  // namespace zendra::suite
