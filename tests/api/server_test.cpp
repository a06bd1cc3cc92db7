// The server's own behaviour: ports, the suite hand-off, and its defences.
#include <fmt/format.h>

#include <thread>

#include "api_fixture.h"
#include "support/raw_http.h"

namespace zendra::api {
namespace {

TEST_F(ApiTest, UnknownHostNamesAreRefused) {
  httplib::Client client = Client();
  const struct {
    const char* host;
    int status;
  } cases[] = {{"evil.example", 403},          {"evil.example:19025", 403},
               {"localhost:19025", 200},       {"127.0.0.1", 200},
               {"[::1]:19025", 200},           {"192.168.1.20:19025", 200},
               {"zendra-till", 200},           {"ZENDRA-TILL.local:19025", 200},
               {"zendra-till.evil.example", 403}};
  for (const auto& c : cases) {
    auto res = client.Get("/api/state", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(TJson::parse(res->body), (TJson{{"ok", false}, {"error", "Unknown host name."}}));
    }
  }
}

// The second argument is a comma-separated list whose pieces are trimmed and compared without
// regard to case; empty pieces are skipped and a port is ignored. Matching is on the whole name,
// so example.org fails. The first name also matches with .local added, and a non-numeric port is
// refused.
TEST(HttpGuardTest, ExtraNamesComeFromTheAllowedList) {
  THttpGuard guard("till", " Loans.Example.ORG , ,backoffice ");
  EXPECT_TRUE(guard.IsAllowedHost("loans.example.org:8080"));
  EXPECT_TRUE(guard.IsAllowedHost("backoffice"));
  EXPECT_TRUE(guard.IsAllowedHost("till.local"));
  EXPECT_FALSE(guard.IsAllowedHost("example.org"));
  EXPECT_FALSE(guard.IsAllowedHost("till:port"));
}

TEST(HttpGuardTest, OnlyForeignOriginsOnWritesAreCrossSite) {
  const struct {
    const char* method;
    const char* origin;
    bool has_origin;
    const char* host;
    bool cross;
  } cases[] = {
      {"POST", "http://evil.example", true, "127.0.0.1:19025", true},
      {"POST", "http://127.0.0.1:19025", true, "127.0.0.1:19025", false},
      {"POST", "HTTP://LOCALHOST:19025", true, "localhost:19025", false},
      {"POST", "http://127.0.0.1:19026", true, "127.0.0.1:19025", true},
      {"POST", "http://127.0.0.1", true, "127.0.0.1:80", false},
      {"POST", "https://127.0.0.1", true, "127.0.0.1", true},
      {"POST", "null", true, "127.0.0.1:19025", true},
      {"DELETE", "http://evil.example", true, "127.0.0.1:19025", true},
      {"POST", "", false, "127.0.0.1:19025", false},
      {"GET", "http://evil.example", true, "127.0.0.1:19025", false},
      {"OPTIONS", "http://evil.example", true, "127.0.0.1:19025", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(THttpGuard::IsCrossSiteWrite(c.method, c.origin, c.has_origin, c.host), c.cross)
        << c.method << " " << c.origin << " -> " << c.host;
}

// The borrower count of zero shows the refusal came before any write. The same body succeeds when
// Origin names the server's own live address.
TEST_F(ApiTest, CrossSiteWritesChangeNothing) {
  httplib::Client client = Client();
  const std::string body = R"({"fullName":"A","nationalId":"N1","phone":"0711111111"})";
  auto refused = client.Post("/api/borrower", {{"Origin", "http://evil.example"}}, body,
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(TJson::parse(refused->body),
            (TJson{{"ok", false}, {"error", "Cross-site request refused."}}));
  EXPECT_EQ(support::CountRows(dir_ / "data/loan_book.sqlite3", "borrowers"), 0);

  // The port is read from the running server because the server can bind a later port when the
  // first is taken.
  const std::string own = fmt::format("http://127.0.0.1:{}", server_->Port());
  auto accepted = client.Post("/api/borrower", {{"Origin", own}}, body, "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
}

// Only a fragment follows a declared 200,000,000-byte length, so the 413 can only have come from
// the header. The later GET shows the server keeps serving.
TEST_F(ApiTest, OversizedBodiesAreRefusedWithoutBeingRead) {
  const std::string answer = support::RawHttpExchange(
      server_->Port(),
      "POST /api/borrower HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 200000000\r\n\r\n{\"fullName\":");
  EXPECT_NE(answer.find("HTTP/1.1 413"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"ok":false,"error":"Request body too large."})"), std::string::npos);
  // The server goes on serving.
  EXPECT_EQ(GetJson("/api/state")["kpis"]["borrowerCount"], 0);
}

// JsonInt gives 2 for 2.5 and 4 for 3.5, accepts padded integer text, and falls back outside int32
// or on non-integral text. JsonFloat also accepts 1500.50 but not a comma decimal, inf or an
// overflowing exponent. JsonStr returns text unchanged, spells numbers and booleans, and falls
// back for null, containers, missing keys and the overflowing literals.
TEST(JsonReaderTest, MembersFallBackToDefaults) {
  const TJson j = *ParseJsonObject(R"({
    "int": 7, "neg": -3, "half": 2.5, "odd": 3.5, "huge": 1e999, "big": 3000000000,
    "text_int": " 42 ", "text_dec": "1500.50", "text_comma": "1500,50", "text_inf": "inf",
    "text_e": "1e999", "flag": true, "null": null, "arr": [1], "obj": {}, "s": "hello",
    "neg_huge": -2E+999, "tiny": 1e-999
  })");
  const struct {
    const char* key;
    int32_t as_int;
    double as_float;
    const char* as_str;
  } cases[] = {
      {"int", 7, 7, "7"},          {"neg", -3, -3, "-3"},
      {"half", 2, 2.5, "2.5"},     {"odd", 4, 3.5, "3.5"},
      {"huge", -1, -1, "-"},       {"big", -1, 3e9, "3000000000"},
      {"neg_huge", -1, -1, "-"},   {"tiny", 0, 0, "0.0"},
      {"text_int", 42, 42, " 42 "}, {"text_dec", -1, 1500.5, "1500.50"},
      {"text_comma", -1, -1, "1500,50"}, {"text_inf", -1, -1, "inf"},
      {"text_e", -1, -1, "1e999"}, {"flag", -1, -1, "true"},
      {"null", -1, -1, "-"},       {"arr", -1, -1, "-"},
      {"obj", -1, -1, "-"},        {"missing", -1, -1, "-"},
      {"s", -1, -1, "hello"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonInt(&j, c.key, -1), c.as_int) << c.key;
    EXPECT_EQ(JsonFloat(&j, c.key, -1), c.as_float) << c.key;
    EXPECT_EQ(JsonStr(&j, c.key, "-"), c.as_str) << c.key;
  }
  // A null object yields the default, blank text or a non-object root yields an empty optional,
  // and malformed text throws.
  EXPECT_EQ(JsonStr(nullptr, "s", "d"), "d");
  EXPECT_FALSE(ParseJsonObject("  ").has_value());
  EXPECT_FALSE(ParseJsonObject("[]").has_value());
  EXPECT_THROW(ParseJsonObject("{"), nlohmann::json::parse_error);
}

// Bare httplib servers bound to ports hold them in use. With only base held, the API lands on base
// + 1, and it must release that port when its block ends, or block(base + 1) below fails.
TEST(ApiPortTest, MovesToTheNextPortWhenTakenAndGivesUpAfterSixteen) {
  support::TTempDir dir;
  platform::TSettableClock clock("2025-03-01 09:00:00");
  store::TLoanBookDB db(dir / "book.sqlite3", clock);
  const uint16_t base = static_cast<uint16_t>(30000 + std::random_device()() % 20000);
  std::vector<std::unique_ptr<httplib::Server>> blockers;
  auto block = [&blockers](uint16_t port) {
    auto server = std::make_unique<httplib::Server>();
    ASSERT_TRUE(server->bind_to_port("0.0.0.0", port)) << port;
    blockers.push_back(std::move(server));
  };
  block(base);
  {
    TLoanBookApiThread api(db, dir.Path(), base, nullptr, THttpGuard("", ""));
    api.Start();
    // Binding happens on the API thread, so Listening is polled for up to 500 x 5 ms.
    for (int i = 0; i < 500 && !api.Listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(api.Listening());
    EXPECT_EQ(api.Port(), base + 1);
  }
  // Ports base through base + 15 are now all held, so after sixteen failed binds the thread
  // returns and Join completes.
  for (int i = 1; i < 16; ++i) block(static_cast<uint16_t>(base + i));
  TLoanBookApiThread api(db, dir.Path(), base, nullptr, THttpGuard("", ""));
  api.Start();
  api.Join();  // ends by itself after sixteen failed binds
  EXPECT_FALSE(api.Listening());
}

// A stand-in for the suite: answers its own paths, throws on one, passes the rest on.
class TFakeSuite : public suite::TSuiteHook {
 public:
  // Every request is logged as METHOD path?query body before any branch, including the throwing
  // one. Requests on unmatched paths return without handled being set here, and the test shows
  // they reach the server's routes.
  suite::TSuiteResponse HandleSuiteRequest(const suite::TSuiteRequest& request) override {
    seen.push_back(request.method + " " + request.path + "?" + request.query + " " + request.body);
    suite::TSuiteResponse response;
    if (request.path == "/api/zendra/boom") throw std::runtime_error("store \"broken\"");
    if (request.path.starts_with("/api/zendra/")) {
      response.handled = true;
      response.status = 422;
      response.body = R"({"ok":false,"error":"suite"})";
    } else if (request.path == "/favicon.ico") {
      response.handled = true;
      response.content_type = "image/png";
      // The explicit length keeps the embedded zero byte, which the C-string constructor would
      // stop at.
      response.body = std::string("\x89PNG\0\1", 6);
    }
    return response;
  }
  std::vector<std::string> seen;
};

class SuiteHandOffTest : public ApiTest {
 protected:
  // The raw pointer is taken before ownership moves into the server, so tests can read seen.
  void SetUp() override {
    auto fake = std::make_unique<TFakeSuite>();
    suite_ = fake.get();
    StartServer(std::move(fake));
  }
  TFakeSuite* suite_ = nullptr;
};

TEST_F(SuiteHandOffTest, SuiteAnswersFirstAndPassesTheRestOn) {
  // The query arrives still percent-encoded and separate from the path, and a GET body is empty,
  // hence the trailing space.
  auto res = Client().Get("/api/zendra/x?_znd_tok=A%20B&y=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(res->body, R"({"ok":false,"error":"suite"})");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(suite_->seen.back(), "GET /api/zendra/x?_znd_tok=A%20B&y=1 ");

  auto icon = Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(icon->body, std::string("\x89PNG\0\1", 6));

  EXPECT_EQ(GetJson("/api/state")["kpis"]["loanCount"], nullptr);
  EXPECT_EQ(suite_->seen.back(), "GET /api/state? ");

  // The exception becomes a 500 whose JSON error is the exception's message.
  auto boom = Post("/api/zendra/boom", "{}");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(TJson::parse(boom->body), (TJson{{"ok", false}, {"error", "store \"broken\""}}));
}

}  // namespace
}  // namespace zendra::api

namespace zendra::api {
namespace {

// The output must equal the library's compact dump with non-ASCII kept and the replace handler,
// across control characters, raw bytes, -0.0, large integers, empty containers and an escaped key.
TEST(DumpJsonTest, WritesExactlyWhatTheLibraryWrites) {
  TJson value;
  value["ok"] = true;
  value["html"] = "<div class=\"jr-paper\">a\\b \t\n\r\b\f\x01\x1f\x7f / é 😀</div>";
  value["bad"] = std::string("ok \xff \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82 end");
  value["numbers"] = {1, -2, 12618.83, 0.1, 1e300, 100.0, 3000000000LL, -0.0};
  value["nested"] = {{"a", nullptr}, {"b", false}, {"c", TJson::array()}, {"d", TJson::object()}};
  value["é \"key\""] = "";
  EXPECT_EQ(DumpJson(value), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(DumpJson(TJson("plain")), "\"plain\"");
  EXPECT_EQ(DumpJson(TJson(7)), "7");
}

}  // namespace
}  // namespace zendra::api
