/*
 * Tests staff access: first the plain helpers DefaultRbacConfig, PinHash and HasPermission, then
 * the /api/zendra/rbac routes and the gate that checks requests for the other routes. The
 * StaffAccessTest fixture turns staff access on with one user per default role and signs users in
 * for ZNDSESS- tokens. Its Gate helper sends a request with the token in the body and reduces the
 * answer to "pass" or the gate's "status message". Configuration and audit log live in
 * zendra_rbac.json, and the fixture clock is moved forward to walk through PIN lockout windows.
 */
#include "suite/staff_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "suite_fixture.h"

namespace zendra::suite {
namespace {

using ::testing::HasSubstr;

// Refusal texts compared as whole strings against route answers, so any change of wording must be
// made here too.
constexpr const char* kSignIn = "Please sign in with your staff account to perform this action.";
constexpr const char* kRestricted = "This action is restricted by your administrator.";
constexpr const char* kNoExport =
    "Your account does not have permission to export or download data.";
constexpr const char* kNoFinancials =
    "Your account does not have permission to view financial reports.";
constexpr const char* kReadOnly =
    "Your account has read-only access and cannot create or modify records.";
constexpr const char* kTooMany = "Too many incorrect PIN attempts. Try again in a few minutes.";

// A staff user for the save route, with username equal to id and a plain PIN, which the save
// replaces with a 64-character hash.
TJson User(const char* id, const char* name, const char* role, const char* pin) {
  return TJson{{"id", id},       {"name", name},   {"username", id},
               {"roleId", role}, {"active", true}, {"pin", pin}};
}

// Staff access switched on through the save route, with one user of every default role.
class StaffAccessTest : public testing::SuiteTest {
 protected:
  TJson StaffUsers() {
    // PINs 1111 to 5555 follow the order admin, manager, cashier, accountant, viewer, which the
    // tests' SignIn calls rely on.
    return TJson::array({User("usr-admin", "Admin / Owner", "admin", "1111"),
                         User("mary", "Mary Manager", "manager", "2222"),
                         User("carl", "Carl Cashier", "cashier", "3333"),
                         User("anne", "Anne Accountant", "accountant", "4444"),
                         User("vic", "Vic Viewer", "viewer", "5555")});
  }

  void TurnOn() {
    // Succeeds without any token only because staff access is still off; once it is on, a save
    // needs an administrator session or the Admin PIN.
    TSuiteResponse saved =
        Post("/api/zendra/rbac/save", TJson{{"enabled", true}, {"users", StaffUsers()}});
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  std::string SignIn(const std::string& user, const std::string& pin) {
    TSuiteResponse response = Post("/api/zendra/rbac/login", TJson{{"userId", user}, {"pin", pin}});
    // EXPECT rather than ASSERT: a failed sign-in returns an empty token and the test goes on to
    // fail at its later checks.
    EXPECT_EQ(response.status, 200) << response.body;
    return Parse(response).value("token", "");
  }

  // The gate's refusal as "status message", or "pass" when the request got through it.
  std::string Gate(const std::string& token, const std::string& method, const std::string& path,
                   TJson body = TJson::object()) {
    // The token travels as the body member _zndToken; a caller-supplied body is extended, not
    // replaced.
    body["_zndToken"] = token;
    TSuiteResponse response = Call(method, path, body.dump());
    // Nothing in the suite answered, so the request went past the gate to the routes behind it.
    if (!response.handled) return "pass";
    // Parses without throwing; a body that is not JSON is not an object and so counts as "pass".
    TJson answer = TJson::parse(response.body, nullptr, false);
    // Only answers marked rbacDenied or rbacRequired are gate refusals; any other error from a
    // route still counts as getting through.
    if (answer.is_object() && (answer.contains("rbacDenied") || answer.contains("rbacRequired")))
      return std::to_string(response.status) + " " + answer.value("error", "");
    return "pass";
  }

  // Newest entry first, as AuditLogKeepsTheNewestHundred shows.
  TJson AuditLog() { return ReadStore("zendra_rbac.json")["auditLog"]; }
};

TEST(StaffAccessRulesTest, DefaultConfigurationHasFiveSystemRolesAndOneAdmin) {
  TJson config = DefaultRbacConfig("2025-03-01 09:00:00");
  EXPECT_EQ(config["enabled"], false);
  EXPECT_EQ(config["requireLoginOnStart"], false);
  EXPECT_EQ(config["autoLockMinutes"], 0);
  EXPECT_EQ(config["auditLog"], TJson::array());

  // Actions in the order C E D X P F S U.
  const struct {
    const char* id;
    const char* name;
    bool full;
    // Eight characters, '1' meaning allowed, in the action order above: manager's "11011100"
    // grants create, edit, export, print and financials but not delete, settings or users.
    const char* flags;
    const char* views;
  } roles[] = {
      {"admin", "Owner / Administrator", true, "11111111", R"(["*"])"},
      {"manager", "Branch / Shift Manager", false, "11011100", R"(["*"])"},
      {"cashier", "Cashier / Front Desk", false, "10001000", R"(["__preset_frontdesk__"])"},
      {"accountant", "Accountant / Auditor", false, "00011100", R"(["__preset_finance__"])"},
      {"viewer", "Read-Only Viewer", false, "00001000", R"(["0"])"},
  };
  // Same order as the flag strings, so flags[a] lines up with actions[a].
  const char* actions[] = {"canCreate", "canEdit",           "canDelete",         "canExport",
                           "canPrint",  "canViewFinancials", "canManageSettings", "canManageUsers"};
  ASSERT_EQ(config["roles"].size(), 5u);
  for (size_t r = 0; r < 5; ++r) {
    const TJson& role = config["roles"][r];
    EXPECT_EQ(role["id"], roles[r].id);
    EXPECT_EQ(role["name"], roles[r].name);
    EXPECT_EQ(role["isSystem"], true);
    EXPECT_EQ(role["fullAccess"], roles[r].full);
    EXPECT_EQ(role["allowedViews"], TJson::parse(roles[r].views)) << roles[r].id;
    for (size_t a = 0; a < 8; ++a)
      EXPECT_EQ(role["actions"][actions[a]], roles[r].flags[a] == '1')
          << roles[r].id << " " << actions[a];
  }
  // Only the manager has a listed set of suite tabs; the viewer has none, and the admin user below
  // has "*".
  EXPECT_EQ(config["roles"][1]["allowedSuiteTabs"],
            TJson::parse(R"(["customers","hardware","backups","updates","support","about"])"));
  EXPECT_EQ(config["roles"][4]["allowedSuiteTabs"], TJson::array());

  ASSERT_EQ(config["users"].size(), 1u);
  const TJson& admin = config["users"][0];
  // The whole user is compared as dumped text, so member order matters too: empty pinHash, the
  // admin's full action set, and createdAt taken from the argument.
  EXPECT_EQ(
      admin.dump(),
      R"({"id":"usr-admin","name":"Admin / Owner","username":"admin","roleId":"admin",)"
      R"("pinHash":"","active":true,"useCustomPermissions":false,"allowedViews":["*"],)"
      R"("allowedSuiteTabs":["*"],"actions":{"canCreate":true,"canEdit":true,)"
      R"("canDelete":true,"canExport":true,"canPrint":true,"canViewFinancials":true,)"
      R"("canManageSettings":true,"canManageUsers":true},"createdAt":"2025-03-01 09:00:00"})");
}

TEST(StaffAccessRulesTest, PinHashUsesTheFixedPrefix) {
  // sha256("ZendraPIN|01zendra-loan-book|usr-admin|1234"), worked out with sha256sum.
  EXPECT_EQ(PinHash("zendra-loan-book", " usr-admin ", " 1234 "),
            "3e149743d97ed8e288cd1e20ff24ed6e1c5465694bad5a0b66d2bc74882c3a0b");
  // A PIN that is blank after trimming gives an empty hash, the same value the default admin
  // stores as having no PIN.
  EXPECT_EQ(PinHash("zendra-loan-book", "usr-admin", "  "), "");
}

TEST(StaffAccessRulesTest, HasPermissionFollowsRoleAdminIdAndCustomActions) {
  TJson config = DefaultRbacConfig("2025-03-01 09:00:00");
  // With the admin role removed, boss can still pass only because of its role id itself, not the
  // role table.
  config["roles"].erase(0);  // no "admin" role at all
  // Role ids match regardless of case: "Admin" and "CASHIER" both resolve.
  const TJson boss = {{"id", "b"}, {"roleId", "Admin"}};
  const TJson cashier = {{"id", "c"}, {"roleId", "CASHIER"}};
  // An inactive user is refused every action, even with the admin role id.
  const TJson suspended = {{"id", "s"}, {"roleId", "Admin"}, {"active", false}};
  // With custom permissions on, the user's own actions replace the role's: viewer's print right is
  // lost, and the text "yes" is not a grant.
  const TJson custom = {{"id", "u"},
                        {"roleId", "viewer"},
                        {"useCustomPermissions", true},
                        {"actions", {{"canDelete", true}, {"canPrint", "yes"}}}};
  // With custom permissions off, the stored actions are ignored and the viewer role decides.
  const TJson custom_off = {{"id", "o"},
                            {"roleId", "viewer"},
                            {"useCustomPermissions", false},
                            {"actions", {{"canDelete", true}}}};
  // An unknown role id and a null user both give false for every case here.
  const TJson orphan = {{"id", "x"}, {"roleId", "ghost"}};
  const struct {
    const TJson* user;
    const char* action;
    bool allowed;
  } cases[] = {
      {&boss, "canManageUsers", true}, {&cashier, "canCreate", true},
      {&cashier, "canEdit", false},    {&suspended, "canPrint", false},
      {&custom, "canDelete", true},    {&custom, "canPrint", false},  // text is no flag
      {&custom, "canCreate", false},   {&custom_off, "canDelete", false},
      {&custom_off, "canPrint", true}, {&orphan, "canPrint", false},
      {nullptr, "canPrint", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasPermission(config, c.user, c.action), c.allowed)
        << (c.user ? c.user->dump() : "null") << " " << c.action;
}

TEST_F(StaffAccessTest, FreshInstallShowsDefaultsAndWritesNothing) {
  // Staff access is off, so the config route answers without a session and names the default admin
  // as current user.
  TJson view = Parse(Call("GET", "/api/zendra/rbac/config"));
  EXPECT_EQ(view["ok"], true);
  EXPECT_EQ(view["enabled"], false);
  EXPECT_EQ(view["roles"].size(), 5u);
  ASSERT_EQ(view["users"].size(), 1u);
  // The view replaces pinHash with a hasPin flag.
  EXPECT_FALSE(view["users"][0].contains("pinHash"));
  EXPECT_EQ(view["users"][0]["hasPin"], false);
  EXPECT_EQ(view["currentUser"]["id"], "usr-admin");
  EXPECT_FALSE(view.contains("token"));
  // Reading the config writes nothing.
  EXPECT_FALSE(std::filesystem::exists(Data("zendra_rbac.json")));
  // With staff access off the book is open: a loan reaches the loan book routes.
  EXPECT_FALSE(Call("POST", "/api/loan", "{}").handled);
}

TEST_F(StaffAccessTest, GateTableEachRulePassesOneRoleAndRefusesAnother) {
  // Rule letters only label the groups in failure output.
  TurnOn();
  std::map<std::string, std::string> token;
  for (auto [user, pin] : {std::pair{"usr-admin", "1111"},
                           {"mary", "2222"},
                           {"carl", "3333"},
                           {"anne", "4444"},
                           {"vic", "5555"}})
    token[user] = SignIn(user, pin);
  // The expected-refusal shorthands: R restricted, X no export, F no financials, W read-only.
  const std::string R = std::string("403 ") + kRestricted;
  const std::string X = std::string("403 ") + kNoExport;
  const std::string F = std::string("403 ") + kNoFinancials;
  const std::string W = std::string("403 ") + kReadOnly;
  // Each group pairs a role that passes with one that is refused. A delete is recognised from the
  // method or from a body action that is trimmed and matched regardless of case. Settings,
  // integrations, business-profile writes and backup run or restore refuse the manager. Report
  // preview needs financials. Writes refuse the accountant and viewer, except the listed status,
  // notify and update-check posts. Plain reads pass for the viewer.
  const struct {
    const char* rule;
    const char* user;
    const char* method;
    const char* path;
    TJson body;
    std::string expected;
  } cases[] = {
      {"a", "usr-admin", "DELETE", "/api/zendra/customers", {}, "pass"},
      {"a", "mary", "DELETE", "/api/zendra/customers", {}, R},
      {"a", "mary", "POST", "/api/zendra/customers", {{"action", "  DELETE "}, {"id", "C1"}}, R},
      {"a", "usr-admin", "POST", "/api/zendra/customers", {{"action", "delete"}}, "pass"},
      {"a", "carl", "POST", "/api/zendra/customers", {{"action", "save"}, {"name", "Jo"}}, "pass"},
      {"b", "usr-admin", "POST", "/api/settings", {}, "pass"},
      {"b", "mary", "POST", "/api/settings", {}, R},
      {"b", "mary", "POST", "/api/preset", {}, R},
      {"b", "mary", "POST", "/api/zendra/integrations", {}, R},
      {"c", "usr-admin", "POST", "/api/zendra/business-profile", {}, "pass"},
      {"c", "mary", "POST", "/api/zendra/business-profile", {}, R},
      {"c", "vic", "GET", "/api/zendra/business-profile", {}, "pass"},
      {"d", "usr-admin", "POST", "/api/zendra/backup/run-now", {}, "pass"},
      {"d", "mary", "POST", "/api/zendra/backup/restore", {}, R},
      {"e", "anne", "POST", "/api/export-reports", {}, "pass"},
      {"e", "carl", "POST", "/api/export-reports", {}, X},
      {"e", "mary", "GET", "/api/zendra/backup/download", {}, "pass"},
      {"e", "vic", "GET", "/api/zendra/sync/export", {}, X},
      {"e", "carl", "GET", "/api/report-preview", {}, F},
      {"e", "anne", "GET", "/api/report-preview", {}, "pass"},
      {"f", "carl", "POST", "/api/repayment", {}, "pass"},
      {"f", "vic", "POST", "/api/repayment", {}, W},
      {"f", "anne", "PUT", "/api/borrower", {}, W},
      {"f", "vic", "POST", "/api/zendra/backup/cloud/status", {}, "pass"},
      {"f", "vic", "POST", "/api/zendra/notify", {}, "pass"},
      {"f", "vic", "POST", "/api/zendra/check-update", {}, "pass"},
      {"g", "vic", "GET", "/api/state", {}, "pass"},
      {"g", "vic", "GET", "/api/zendra/customers", {}, "pass"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Gate(token[c.user], c.method, c.path, c.body), c.expected)
        << "rule " << c.rule << ": " << c.user << " " << c.method << " " << c.path;
}

TEST_F(StaffAccessTest, ExportNeedsFinancialsEvenWithExportRight) {
  TJson users = StaffUsers();
  // A custom user with the export right but no financials right.
  users.push_back(TJson{{"id", "exp"},
                        {"name", "Exporter"},
                        {"roleId", "viewer"},
                        {"pin", "6666"},
                        {"useCustomPermissions", true},
                        {"actions", {{"canExport", true}, {"canViewFinancials", false}}}});
  ASSERT_EQ(Post("/api/zendra/rbac/save", TJson{{"enabled", true}, {"users", users}}).status, 200);
  const std::string token = SignIn("exp", "6666");
  // Report export needs the financials right on top of the export right; the backup download route
  // does not.
  EXPECT_EQ(Gate(token, "POST", "/api/export-reports"), std::string("403 ") + kNoFinancials);
  EXPECT_EQ(Gate(token, "GET", "/api/zendra/backup/download"), "pass");
}

TEST_F(StaffAccessTest, WithoutSessionOnlyTheSignInEssentialsAnswer) {
  TurnOn();
  const std::string required = std::string("401 ") + kSignIn;
  // With staff access on and no session, everything answers 401 except the sign-in routes, the
  // sync ping, the error report, info, the shell's static files and OPTIONS requests.
  const struct {
    const char* method;
    const char* path;
    std::string expected;
  } cases[] = {
      {"GET", "/api/state", required},
      {"POST", "/api/repayment", required},
      {"GET", "/api/zendra/backup/status", required},
      {"GET", "/api/zendra/customers", required},
      {"GET", "/api/zendra/business-profile", required},
      {"GET", "/api/zendra/status", required},
      {"GET", "/api/loan-view", required},
      {"GET", "/api/zendra/rbac/config", "pass"},
      {"POST", "/api/zendra/rbac/login", "pass"},
      {"POST", "/api/zendra/rbac/logout", "pass"},
      {"GET", "/api/zendra/sync/ping", "pass"},
      {"POST", "/api/zendra/error-report", "pass"},
      {"GET", "/api/zendra/info", "pass"},
      {"GET", "/", "pass"},
      {"GET", "/zendra-shell.js", "pass"},
      {"OPTIONS", "/api/repayment", "pass"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Gate("", c.method, c.path), c.expected) << c.method << " " << c.path;
  // A token that no sign-in issued is treated like no token at all.
  EXPECT_EQ(Gate("ZNDSESS-000000000000000000000000", "GET", "/api/state"), required);

  // Info answers without a session but keeps the business members back; any signed-in user, even
  // the viewer, gets them all.
  TJson info = Parse(Call("GET", "/api/zendra/info"));
  EXPECT_EQ(info["ok"], true);
  EXPECT_TRUE(info.contains("machineId"));
  for (const char* hidden :
       {"integrations", "businessProfile", "notifications", "hardware", "smsLogs", "tickets"})
    EXPECT_FALSE(info.contains(hidden)) << hidden;

  const std::string token = SignIn("vic", "5555");
  // Here the token goes in the _znd_tok query parameter instead of the body.
  TJson full = Parse(Call("GET", "/api/zendra/info", "", "_znd_tok=" + token));
  for (const char* shown :
       {"integrations", "businessProfile", "notifications", "hardware", "smsLogs", "tickets"})
    EXPECT_TRUE(full.contains(shown)) << shown;
}

// The configuration is kept between requests, but a change to the file on disk counts at
// the very next request, as a save through the route does.
TEST_F(StaffAccessTest, AnEditOfTheFileOnDiskCountsAtTheNextRequest) {
  TurnOn();
  EXPECT_EQ(Gate("", "POST", "/api/repayment"), std::string("401 ") + kSignIn);
  TJson config = ReadStore("zendra_rbac.json");
  config["enabled"] = false;
  WriteStore("zendra_rbac.json", config.dump(2));
  // The configuration is read again from disk before this request, so the change made straight to
  // the file takes effect at once.
  EXPECT_EQ(Gate("", "POST", "/api/repayment"), "pass");
  WriteStore("zendra_rbac.json", "[1, 2");  // unreadable: the default, staff access off
  EXPECT_EQ(Gate("", "POST", "/api/repayment"), "pass");
  config["enabled"] = true;
  WriteStore("zendra_rbac.json", config.dump(2));
  EXPECT_EQ(Gate("", "POST", "/api/repayment"), std::string("401 ") + kSignIn);
}

TEST_F(StaffAccessTest, TokenWorksInQueryAndBodyUntilSignOut) {
  TurnOn();
  const std::string token = SignIn("carl", "3333");
  // "ZNDSESS-" followed by 24 upper-case hex digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("ZNDSESS-[0-9A-F]{24}"))) << token;
  EXPECT_NE(SignIn("carl", "3333"), token);  // every sign-in draws a new token

  // The token is accepted as the _znd_tok query parameter among others, and in the body with
  // surrounding spaces trimmed.
  EXPECT_FALSE(Call("POST", "/api/repayment", "{}", "x=1&_znd_tok=" + token).handled);
  EXPECT_FALSE(
      Call("POST", "/api/repayment", TJson{{"_zndToken", " " + token + " "}}.dump()).handled);
  EXPECT_EQ(Call("POST", "/api/repayment", "{}").status, 401);
  // A body that is not JSON carries no token and so gets 401, not a parse error.
  EXPECT_EQ(Call("POST", "/api/repayment", "not json").status, 401);

  // The config route also takes the token under the query name "token" and echoes it with its
  // user.
  TJson view = Parse(Call("GET", "/api/zendra/rbac/config", "", "token=" + token));
  EXPECT_EQ(view["currentUser"]["id"], "carl");
  EXPECT_EQ(view["token"], token);

  // Sign-out names the token in the body; afterwards that token is refused and the event is logged
  // under the user's display name.
  ASSERT_EQ(Post("/api/zendra/rbac/logout", TJson{{"token", token}}).status, 200);
  EXPECT_EQ(Call("POST", "/api/repayment", "{}", "_znd_tok=" + token).status, 401);
  EXPECT_EQ(AuditLog()[0]["event"], "Signed out / locked workstation");
  EXPECT_EQ(AuditLog()[0]["actor"], "Carl Cashier");
}

TEST_F(StaffAccessTest, SignInWithRightWrongAndMissingPin) {
  // Staff access off, default admin without a PIN: sign-in is refused all the same.
  TSuiteResponse no_pin = Post("/api/zendra/rbac/login", TJson{{"username", "admin"}, {"pin", ""}});
  EXPECT_EQ(no_pin.status, 401);
  EXPECT_EQ(no_pin.body, R"({"ok":false,"error":"Incorrect PIN. Please try again."})");
  EXPECT_EQ(AuditLog()[0]["event"], "Failed PIN sign-in attempt blocked");
  EXPECT_EQ(AuditLog()[0]["actor"], "Admin / Owner");

  TurnOn();
  TSuiteResponse wrong = Post("/api/zendra/rbac/login", TJson{{"userId", "carl"}, {"pin", "9999"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, R"({"ok":false,"error":"Incorrect PIN. Please try again."})");
  EXPECT_EQ(AuditLog()[0]["actor"], "Carl Cashier");
  // Audit times come from the fixture clock.
  EXPECT_EQ(AuditLog()[0]["ts"], "2025-03-01 09:00:00");

  TSuiteResponse right =
      Post("/api/zendra/rbac/login", TJson{{"userId", "CARL"}, {"pin", " 3333 "}});
  ASSERT_EQ(right.status, 200);
  TJson answer = Parse(right);
  EXPECT_EQ(answer["user"]["id"], "carl");
  EXPECT_EQ(answer["user"]["hasPin"], true);
  EXPECT_FALSE(answer["user"].contains("pinHash"));
  EXPECT_EQ(answer["config"]["currentUser"]["id"], "carl");
  EXPECT_EQ(answer["config"]["token"], answer["token"]);
  // The raw body is checked too, so no nested copy of the user may carry a hash.
  EXPECT_THAT(right.body, ::testing::Not(HasSubstr("pinHash")));
  EXPECT_EQ(AuditLog()[0]["event"], "Signed in (cashier)");

  EXPECT_EQ(Post("/api/zendra/rbac/login", TJson{{"userId", "nobody"}, {"pin", "1"}}).body,
            R"({"ok":false,"error":"User account not found."})");
}

TEST_F(StaffAccessTest, SuspendedUserCannotSignInAndLosesSession) {
  TurnOn();
  const std::string admin = SignIn("usr-admin", "1111");
  const std::string carl = SignIn("carl", "3333");
  TJson users = StaffUsers();
  users[2]["active"] = false;
  // The admin's token authorises the save; suspending a user in it both blocks sign-in and ends
  // sessions already issued to that user.
  ASSERT_EQ(Post("/api/zendra/rbac/save", TJson{{"token", admin}, {"users", users}}).status, 200);
  TSuiteResponse login = Post("/api/zendra/rbac/login", TJson{{"userId", "carl"}, {"pin", "3333"}});
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(Parse(login)["error"],
            "This staff account is currently suspended. Contact your administrator.");
  EXPECT_EQ(Call("POST", "/api/repayment", "{}", "_znd_tok=" + carl).status, 401);
}

TEST_F(StaffAccessTest, FiveWrongPinsLockSignInForFiveMinutes) {
  TurnOn();
  auto attempt = [&](const char* pin) {
    return Post("/api/zendra/rbac/login", TJson{{"userId", "carl"}, {"pin", pin}}).status;
  };
  // Failures come at t = 0, 60, 120, 180 and 240 s, all inside the 15-minute window; the fifth
  // starts a five-minute lock ending at 540 s, and the loop leaves the clock at 300 s.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(attempt("0000"), 401) << i;
    clock_.AdvanceSeconds(60);
  }
  TSuiteResponse locked =
      Post("/api/zendra/rbac/login", TJson{{"userId", "carl"}, {"pin", "3333"}});
  // While locked, even the right PIN is refused with 429.
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(
      locked.body,
      R"({"ok":false,"error":"Too many incorrect PIN attempts. Try again in a few minutes."})");
  EXPECT_EQ(AuditLog()[0]["actor"], "Carl Cashier");
  EXPECT_THAT(AuditLog()[0]["event"].get<std::string>(), HasSubstr("locked"));
  // Another user is not locked out by Carl's mistakes.
  EXPECT_FALSE(SignIn("vic", "5555").empty());

  // The lock began with the fifth wrong PIN, 60 s ago: 239 s more still refuse, 240 s do not.
  clock_.AdvanceSeconds(239);
  EXPECT_EQ(attempt("3333"), 429);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(attempt("3333"), 200);
}

TEST_F(StaffAccessTest, WrongPinsOutsideFifteenMinutesDoNotAddUp) {
  TurnOn();
  auto attempt = [&](const char* pin) {
    return Post("/api/zendra/rbac/login", TJson{{"userId", "carl"}, {"pin", pin}}).status;
  };
  // Four failures at t = 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("0000"), 401);
  // The clock moves exactly 900 s, so a failure that old already falls outside the window.
  clock_.AdvanceSeconds(15 * 60);
  EXPECT_EQ(attempt("0000"), 401);  // the first four have left the window
  EXPECT_EQ(attempt("3333"), 200);
  // A successful sign-in starts the count again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("0000"), 401);
  EXPECT_EQ(attempt("3333"), 200);
}

TEST_F(StaffAccessTest, AdminPinOfSaveIsThrottledAndAudited) {
  TurnOn();
  const TJson body = {{"users", StaffUsers()}, {"auditNote", "via PIN"}};
  auto save_with = [&](const char* pin) {
    TJson request = body;
    request["adminPin"] = pin;
    return Post("/api/zendra/rbac/save", request);
  };
  TSuiteResponse none = Post("/api/zendra/rbac/save", body);
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body,
            R"({"ok":false,"rbacDenied":true,"error":"Administrator permission or Admin PIN is )"
            R"(required to update users and roles."})");
  // Mary has a PIN but no right to manage users: her PIN is no administrator PIN.
  EXPECT_EQ(save_with("2222").status, 403);
  // Mary's refused PIN counted as a failure too, so these four make five failed Admin PIN attempts
  // and start the lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(save_with("0000").status, 403);
  const TJson log = AuditLog();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i]["actor"], "Admin PIN");
    EXPECT_EQ(log[i]["event"], "Failed Admin PIN on staff access save");
  }
  TSuiteResponse locked = save_with("1111");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(Parse(locked)["error"], kTooMany);

  // No time passed during the failures, so five minutes from the fifth one ends the lock exactly.
  clock_.AdvanceSeconds(5 * 60);
  TSuiteResponse saved = save_with("1111");
  ASSERT_EQ(saved.status, 200) << saved.body;
  TJson view = Parse(saved);
  EXPECT_EQ(view["currentUser"]["id"], "usr-admin");  // the PIN's owner got a session
  EXPECT_EQ(view["auditLog"][0]["actor"], "Admin / Owner");
  // auditNote becomes the logged event, with the PIN owner's display name as actor.
  EXPECT_EQ(view["auditLog"][0]["event"], "via PIN");
}

TEST_F(StaffAccessTest, SaveRefusesToLoseTheLastAdministratorOrItsPin) {
  TJson users = TJson::array({User("usr-admin", "Admin / Owner", "admin", ""),
                              User("carl", "Carl Cashier", "cashier", "3333")});
  users[0]["active"] = false;
  // Checked even while staff access is off: the saved users must keep at least one active
  // administrator.
  TSuiteResponse inactive = Post("/api/zendra/rbac/save", TJson{{"users", users}});
  EXPECT_EQ(inactive.status, 422);
  EXPECT_EQ(inactive.body,
            R"({"ok":false,"error":"At least one active Owner / Administrator account must )"
            R"(remain enabled."})");

  users[0]["active"] = true;
  TSuiteResponse no_pin = Post("/api/zendra/rbac/save", TJson{{"enabled", true}, {"users", users}});
  EXPECT_EQ(no_pin.status, 422);
  EXPECT_EQ(Parse(no_pin)["error"],
            "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff "
            "Access.");
  // Either refusal leaves the store unwritten.
  EXPECT_FALSE(std::filesystem::exists(Data("zendra_rbac.json")));

  users[0]["pin"] = "1111";
  TSuiteResponse ok = Post("/api/zendra/rbac/save", TJson{{"enabled", true}, {"users", users}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  TJson stored = ReadStore("zendra_rbac.json");
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["roles"].size(), 5u);  // kept from the defaults
  for (const TJson& user : stored["users"]) {
    EXPECT_FALSE(user.contains("pin"));
    EXPECT_FALSE(user.contains("hasPin"));
    // Each plain PIN is replaced by a 64-character hash, and neither pin nor hasPin is stored.
    EXPECT_EQ(user["pinHash"].get<std::string>().size(), 64u);
  }
  EXPECT_EQ(stored["auditLog"][0]["event"], "Updated staff users, roles & screen permissions");
  // The request carried no token: the new configuration's administrator is signed in.
  EXPECT_EQ(Parse(ok)["currentUser"]["id"], "usr-admin");
  EXPECT_THAT(Parse(ok)["token"].get<std::string>(), HasSubstr("ZNDSESS-"));
}

TEST_F(StaffAccessTest, SaveKeepsStoredPinsAndNamesNewUsers) {
  TurnOn();
  const std::string admin = SignIn("usr-admin", "1111");
  TJson view = Parse(Call("GET", "/api/zendra/rbac/config", "", "_znd_tok=" + admin));
  // Users as the screen got them carry hasPin but no hashes, so the save must keep each stored
  // hash when no new PIN is sent.
  TJson users = view["users"];  // as the screen got them: no hashes
  users.push_back(TJson{{"name", "New Teller"}, {"roleId", "cashier"}, {"pin", "7777"}});
  TSuiteResponse saved = Post("/api/zendra/rbac/save", TJson{{"token", admin}, {"users", users}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Parse(saved)["token"], admin);       // the signed-in admin keeps the same session
  EXPECT_FALSE(SignIn("carl", "3333").empty());  // old PIN still works
  TJson stored = ReadStore("zendra_rbac.json");
  // Index 5: the new teller follows the five default users.
  const std::string new_id = stored["users"][5]["id"];
  // A new user without an id gets one ending in "-5", the same number as its index in the sent
  // list.
  EXPECT_TRUE(std::regex_match(new_id, std::regex("usr-[0-9]+-5"))) << new_id;
  EXPECT_FALSE(SignIn(new_id, "7777").empty());
}

TEST_F(StaffAccessTest, AuditLogKeepsTheNewestHundred) {
  // 101 entries, each put first; with the cap at 100 the first entry is dropped.
  for (int i = 1; i <= 101; ++i)
    ASSERT_EQ(Post("/api/zendra/rbac/audit",
                   TJson{{"event", "entry " + std::to_string(i)}, {"actor", "Till 1"}})
                  .status,
              200);
  TJson log = AuditLog();
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log[0]["event"], "entry 101");
  EXPECT_EQ(log[99]["event"], "entry 2");
  EXPECT_EQ(log[0]["actor"], "Till 1");

  // An empty event changes nothing; no actor and no session gives "System".
  EXPECT_EQ(Post("/api/zendra/rbac/audit", TJson{{"event", "  "}}).body, R"({"ok":true})");
  EXPECT_EQ(AuditLog()[0]["event"], "entry 101");
  Post("/api/zendra/rbac/audit", TJson{{"event", "drawer opened"}});
  // With staff access off and neither actor nor session, the actor is "System".
  EXPECT_EQ(AuditLog()[0]["actor"], "System");
}

TEST_F(StaffAccessTest, AuditNeedsASessionWhenOnAndNamesTheSessionUser) {
  TurnOn();
  // Once staff access is on, an audit entry needs a session: refused with rbacRequired, and
  // nothing is logged.
  TSuiteResponse anonymous =
      Post("/api/zendra/rbac/audit", TJson{{"event", "cash count"}, {"actor", "Boss"}});
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Parse(anonymous)["rbacRequired"], true);
  EXPECT_NE(AuditLog()[0]["event"], "cash count");

  const std::string token = SignIn("vic", "5555");
  TSuiteResponse signed_in =
      Post("/api/zendra/rbac/audit",
           TJson{{"token", token}, {"event", "cash count"}, {"actor", "Boss"}});
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_EQ(AuditLog()[0]["event"], "cash count");
  // With a session the actor comes from the signed-in user, and the body's actor is ignored.
  EXPECT_EQ(AuditLog()[0]["actor"], "Vic Viewer");
}

TEST_F(StaffAccessTest, MalformedConfigurationReadsAsDefault) {
  // Unreadable content makes the route use the defaults without rewriting the file.
  WriteStore("zendra_rbac.json", "[1, 2");
  TJson view = Parse(Call("GET", "/api/zendra/rbac/config"));
  EXPECT_EQ(view["enabled"], false);
  EXPECT_EQ(view["users"][0]["id"], "usr-admin");
  EXPECT_EQ(support::ReadFile(Data("zendra_rbac.json")), "[1, 2");  // left until a save
  // Any write, here an audit entry, replaces the bad file with a full configuration object.
  Post("/api/zendra/rbac/audit", TJson{{"event", "first"}});
  EXPECT_EQ(ReadStore("zendra_rbac.json")["auditLog"][0]["event"], "first");
}

}  // namespace
}  // namespace zendra::suite
