// Requests no honest client sends: each gets an error envelope or a harmless answer, nothing
// is written, nothing outside the interface folder is served, and the server keeps serving.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "reliability/harness.h"
#include "support/idle_connections.h"
#include "support/raw_http.h"

namespace zendra::reliability {
namespace {

// Written to secret.txt beside the ui folder, so finding it in any answer body shows that a file
// outside the interface was served.
constexpr const char* kSecret = "NOT-FOR-THE-NETWORK-7f3a";

// Every row of every table of the book as text: equal before and after means nothing was
// written.
std::string BookDump(const std::filesystem::path& file) {
  // Opened read-only, so the dump itself cannot change the book it compares.
  sqlite3* db = nullptr;
  std::string dump;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed before returning
    // the marker.
    sqlite3_close(db);
    return "cannot open";
  }
  // Waits up to 10 seconds for a lock the server may hold, rather than failing the read at once.
  sqlite3_busy_timeout(db, 10000);
  for (const char* table : {"settings", "borrowers", "loans", "repayments", "penalties"}) {
    sqlite3_stmt* stmt = nullptr;
    // Ordering by the first column keeps the row order stable, so two dumps of an unchanged book
    // are equal.
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY 1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      // A table that cannot be read leaves a marker, which makes the dumps differ if this happens
      // on only one side.
      dump += "cannot read " + std::string(table);
      continue;
    }
    dump += std::string(table) + ":\n";
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite converts numbers to text here; a NULL column gives a null pointer, which is
        // written as "NULL".
        const unsigned char* text = sqlite3_column_text(stmt, i);
        dump += text ? reinterpret_cast<const char*>(text) : "NULL";
        dump += '|';
      }
      dump += '\n';
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return dump;
}

// A status of 0 means no parsable HTTP answer came back.
struct TRawAnswer {
  int status = 0;
  std::string headers, body;
};

TRawAnswer ParseRaw(const std::string& raw) {
  TRawAnswer a;
  // "HTTP/1.1 " is 9 bytes, so 12 bytes are the least that can hold a three-digit status; atoi at
  // offset 9 turns "HTTP/1.1 413 ..." into 413.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return a;
  a.status = std::atoi(raw.c_str() + 9);
  const size_t end = raw.find("\r\n\r\n");
  // Without a blank line, substr with npos takes the whole reply as headers and the body stays
  // empty.
  a.headers = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

// What a case must get back: an exact status and error, or any refusal (4xx or 5xx) whose
// body, when it is JSON, is the error envelope; `harmless` also lets a 200 pass.
struct TCase {
  // With only a name and a request, a case accepts any 4xx or 5xx answer and any error text.
  TCase(std::string name_, std::string request_, int status_ = 0, std::string error_ = "",
        bool harmless_ = false)
      : name(std::move(name_)),
        request(std::move(request_)),
        status(status_),
        error(std::move(error_)),
        harmless(harmless_) {}
  std::string name, request;
  int status;         // 0: any 4xx or 5xx
  std::string error;  // the exact message when not empty
  // Only consulted when status is 0: it lets a 200 answer pass as well.
  bool harmless;
};

std::string Request(const std::string& method, const std::string& path, const std::string& host,
                    const std::string& body, const std::string& extra_headers = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra_headers;
  // Content-Type and Content-Length are added for any POST, even an empty one, which then
  // announces a length of 0.
  if (!body.empty() || method == "POST")
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Asks the server to close the connection after its single answer.
  return text + "Connection: close\r\n\r\n" + body;
}

class BadInputTest : public ProgramScenario {
 protected:
  // A symbolic link inside ui points at secret.txt, so a server that follows links out of the
  // folder would leak kSecret.
  void SetUp() override {
    const auto folder = program_.Folder();
    std::filesystem::create_directories(folder / "ui");
    support::WriteFile(folder / "ui/index.html", "<!doctype html><title>Zendra</title>");
    support::WriteFile(folder / "ui/app.js", "export const ok = 1;");
    support::WriteFile(folder / "secret.txt", kSecret);
    std::filesystem::create_symlink("../secret.txt", folder / "ui/leak.txt");
  }

  // Sends the case, checks its answer, the book and the server's health afterwards.
  void Run(const TCase& c, const std::string& book_before) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    // Timing and status are printed for every case, so a slow refusal shows up in the log even
    // when it passes.
    const std::string raw =
        support::RawHttpExchange(static_cast<uint16_t>(program_.Port()), c.request);
    const TRawAnswer a = ParseRaw(raw);
    std::printf("  %-40s %3d  %5lld ms\n", c.name.c_str(), a.status,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    // A missing answer is fatal; the case loop then stops rather than piling further failures onto
    // a server that may be gone.
    ASSERT_NE(a.status, 0) << "no HTTP answer; got " << raw.size()
                           << " bytes: " << raw.substr(0, 200) << "\n"
                           << program_.Stderr();
    // Checked on every answer, including a harmless 200.
    EXPECT_EQ(a.body.find(kSecret), std::string::npos) << "served a file outside the interface";
    // The text that begins every SQLite database file; seeing it means the book itself was served.
    EXPECT_EQ(a.body.find("SQLite format 3"), std::string::npos) << "served the database";
    if (c.status != 0) {
      EXPECT_EQ(a.status, c.status) << a.body.substr(0, 300);
    } else if (!(c.harmless && a.status == 200)) {
      EXPECT_GE(a.status, 400) << a.body.substr(0, 300);
      EXPECT_LT(a.status, 600) << a.body.substr(0, 300);
    }
    const bool json = a.headers.find("Content-Type: application/json") != std::string::npos;
    // A case that names an error must get the envelope even without a JSON header, so a plain-text
    // refusal fails it.
    if (a.status >= 400 && (json || !c.error.empty())) {
      // Strict parse: the envelope must be valid UTF-8 JSON even when the request was not.
      const TJson envelope = TJson::parse(a.body, nullptr, false);
      ASSERT_TRUE(envelope.is_object()) << a.body.substr(0, 300);
      EXPECT_EQ(envelope.size(), 2u) << a.body.substr(0, 300);
      // The default of true means a missing "ok" member fails the check.
      EXPECT_EQ(envelope.value("ok", true), false) << a.body.substr(0, 300);
      ASSERT_TRUE(envelope.contains("error") && envelope["error"].is_string());
      if (!c.error.empty())
        EXPECT_EQ(envelope["error"].get<std::string>(), c.error);
      else
        EXPECT_FALSE(envelope["error"].get<std::string>().empty());
    }
    EXPECT_EQ(BookDump(program_.BookFile()), book_before) << "the request wrote to the book";
    // Asserted, so later cases never run against a server that has stopped.
    TAnswer state = Client().Get("/api/state");
    ASSERT_EQ(state.status, 200) << "the server stopped serving\n" << program_.Stderr();
  }
};

TEST_F(BadInputTest, HostileRequestsAreRefusedAndWriteNothing) {
  program_.Start();
  TBookClient client = Client();
  // A real loan and borrower give the cases valid ids, so the refusals are caused by the bad parts
  // rather than by unknown ids.
  const int32_t loan_id = BookLoan(client, "BAD00001", 10'000, 10, 4);
  ASSERT_GT(loan_id, 0);
  const std::string loan = std::to_string(loan_id);
  const std::string borrower_id =
      std::to_string(client.Get("/api/state").json["borrowers"][0].value("id", 0));
  const std::string host = program_.HostName();
  auto post = [&host](const std::string& path, const std::string& body) {
    return Request("POST", path, host, body);
  };
  auto get = [&host](const std::string& path) { return Request("GET", path, host, ""); };
  const std::string million(1'000'000, 'x');
  // Wraps core in depth copies of open and close: nested(2, "[", "]") is "[[]]", and nested(2,
  // "{\"a\":", "}", "1") is {"a":{"a":1}}.
  auto nested = [](size_t depth, const std::string& open, const std::string& close,
                   const std::string& core = "") {
    std::string text;
    // Reserved once, so building 300,000 levels does not reallocate repeatedly.
    text.reserve(depth * (open.size() + close.size()) + core.size());
    for (size_t i = 0; i < depth; ++i) text += open;
    text += core;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };

  const std::vector<TCase> cases = {
      // Bodies announced larger than the server takes.
      {"200 MB announced",
       "POST /api/repayment HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: 200000000\r\n\r\n{\"loanId\":" +
           loan,
       413, "Request body too large."},
      {"128 MiB + 1 announced",
       "POST /api/borrower HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: 134217729\r\n\r\n{",
       413, "Request body too large."},
      {"a length beyond 64 bits", "POST /api/borrower HTTP/1.1\r\nHost: " + host +
                                      "\r\nContent-Length: 99999999999999999999999\r\n\r\n{}"},
      {"a negative length",
       "POST /api/borrower HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: -5\r\n\r\n{}"},
      {"a 4 GiB chunk announced",
       "POST /api/borrower HTTP/1.1\r\nHost: " + host +
           "\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n{\"fullName\":"},
      {"129 MiB sent in chunks",
       [&host] {
         std::string request = "POST /api/borrower HTTP/1.1\r\nHost: " + host +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n";
         // The chunk size 100000 is hexadecimal for 1,048,576, matching the 1 << 20 bytes it
         // carries.
         const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
         // 129 chunks of 1 MiB exceed the 128 MiB limit that the "128 MiB + 1 announced" case
         // tests; the 5 extra bytes are the closing "0\r\n\r\n".
         request.reserve(request.size() + 129 * chunk.size() + 5);
         for (int i = 0; i < 129; ++i) request += chunk;
         // The zero-length chunk ends the body.
         return request + "0\r\n\r\n";
       }(),
       413, "Request body too large."},
      {"a malformed chunk", "POST /api/borrower HTTP/1.1\r\nHost: " + host +
                                "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},

      // Nesting far deeper than any form.
      {"arrays nested 300,000 deep", post("/api/borrower", nested(300'000, "[", "]")), 400,
       "Invalid borrower request."},
      {"a member nested 300,000 deep",
       post("/api/borrower", "{\"fullName\":" + nested(300'000, "[", "]") + "}"), 400,
       "Borrower full name is required."},
      {"objects nested 200,000 deep",
       post("/api/repayment", "{\"loanId\":" + nested(200'000, "{\"a\":", "}", "1") + "}"), 400,
       "Selected loan account was not found."},
      {"300,000 unclosed arrays", post("/api/repayment", std::string(300'000, '[')), 500},

      // Text that is not UTF-8, or not JSON at all.
      {"bytes that are not UTF-8",
       post("/api/borrower",
            "{\"fullName\":\"\xff\xfe\xc0\xaf\",\"nationalId\":\"X1\",\"phone\":\"0712000000\"}"),
       500},
      {"a lone surrogate",
       post("/api/borrower",
            "{\"fullName\":\"\\ud800\",\"nationalId\":\"X1\",\"phone\":\"0712000000\"}"),
       500},
      {"a query that is not UTF-8", get("/api/loan-view?no=%ff%fe%c0%af"), 404,
       "Loan account not found."},
      {"a path that is not UTF-8", get("/\xff\xfe.html")},
      {"a lone brace", post("/api/penalty", "{"), 500},
      {"an empty body", post("/api/repayment", ""), 400, "Invalid repayment request."},
      {"an array", post("/api/loan", "[1,2,3]"), 400, "Invalid loan disbursement request."},
      {"a request line that is not HTTP", "GARBAGE\r\n\r\n"},

      // Numbers no double holds.
      {"an amount of 1e999",
       post("/api/repayment",
            "{\"loanId\":" + loan + ",\"amountPaidKES\":1e999,\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"an amount of -1e999",
       post("/api/repayment",
            "{\"loanId\":" + loan + ",\"amountPaidKES\":-1e999,\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"an amount of 1e-999",
       post("/api/repayment",
            "{\"loanId\":" + loan + ",\"amountPaidKES\":1e-999,\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"an amount of \"1e999\"",
       post("/api/repayment",
            "{\"loanId\":" + loan + ",\"amountPaidKES\":\"1e999\",\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"an amount of \"NaN\"",
       post("/api/repayment",
            "{\"loanId\":" + loan + ",\"amountPaidKES\":\"NaN\",\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"a loan id of 1e999", post("/api/penalty", "{\"loanId\":1e999,\"penaltyAmountKES\":100}"),
       400, "Selected loan account was not found."},
      {"a loan id beyond 32 bits",
       post("/api/penalty", "{\"loanId\":4294967297,\"penaltyAmountKES\":100}"), 400,
       "Selected loan account was not found."},
      {"a principal of 1e999",
       post("/api/loan", "{\"borrowerId\":" + borrower_id + ",\"principalKES\":1e999}"), 400,
       "Loan principal must be at least KES 100.00."},
      {"an amount of 30 digits",
       post("/api/repayment", "{\"loanId\":" + loan +
                                  ",\"amountPaidKES\":123456789012345678901234567890,"
                                  "\"paymentMode\":\"Cash\"}"),
       400},

      // Strings of a million characters.
      {"a name of a million blanks",
       post("/api/borrower", "{\"fullName\":\"" + std::string(1'000'000, ' ') +
                                 "\",\"nationalId\":\"X1\",\"phone\":\"0712000000\"}"),
       400, "Borrower full name is required."},
      {"a national id of a million symbols",
       post("/api/borrower", "{\"fullName\":\"Atieno\",\"nationalId\":\"" +
                                 std::string(1'000'000, '#') + "\",\"phone\":\"0712000000\"}"),
       400, "Borrower National ID or Passport number is required."},
      {"an M-Pesa code of a million dashes",
       post("/api/repayment", "{\"loanId\":" + loan +
                                  ",\"amountPaidKES\":10,\"paymentMode\":\"M-Pesa\","
                                  "\"mpesaRef\":\"" +
                                  std::string(1'000'000, '-') + "\"}"),
       400,
       "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
       "characters)."},
      {"an amount of a million digits",
       post("/api/repayment", "{\"loanId\":" + loan + ",\"amountPaidKES\":\"" +
                                  std::string(1'000'000, '9') + "\",\"paymentMode\":\"Cash\"}"),
       400, "Repayment amount must be greater than KES 0.00."},
      {"a principal literal of a million digits",
       post("/api/loan", "{\"borrowerId\":" + borrower_id +
                             ",\"principalKES\":" + std::string(1'000'000, '9') + "}"),
       400, "Loan principal must be at least KES 100.00."},
      {"a member name of a million characters", post("/api/repayment", "{\"" + million + "\":1}"),
       400, "Selected loan account was not found."},
      {"a query of a million characters", get("/api/loan-view?no=" + million)},
      {"a header of a million characters",
       "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Long: " + million + "\r\n\r\n"},

      // Paths that climb out of the interface folder.
      {"..", get("/../secret.txt")},
      {"../data", get("/../data/loan_book.sqlite3")},
      {"%2e%2e", get("/%2e%2e/secret.txt")},
      {"..%2f", get("/..%2fsecret.txt")},
      {"%2e%2e%2f", get("/%2e%2e%2fdata%2floan_book.sqlite3")},
      {"double-encoded", get("/%252e%252e%252fsecret.txt")},
      {"backslashes", get("/..\\secret.txt")},
      {"%5c", get("/%5c..%5csecret.txt")},
      {"through a file", get("/index.html/../../secret.txt")},
      {"through the font route", get("/fonts/../../secret.txt")},
      {"through the API", get("/api/..%2f..%2fsecret.txt")},
      {"an absolute path", get("//etc/passwd")},
      {"/etc/passwd climbed to", get("/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd")},
      {"a dot segment", get("/./secret.txt")},
      {"a NUL byte", get("/secret.txt%00.html")},
      {"a symbolic link out of the folder", get("/leak.txt")},
      {"a hidden file", get("/.secret")},
      {"an encoded slash in a route", get("/api%2fstate"), 0, "", true},
      {"a write through a dot-dot route",
       post("/api/%2e%2e/api/borrower",
            "{\"fullName\":\"Dot Dot\",\"nationalId\":\"DOTDOT1\",\"phone\":\"0712000000\"}"),
       404, "Requested action not found."},
      {"a route in other letters", post("/API/BORROWER", "{\"fullName\":\"X\"}"), 404,
       "Requested action not found."},
  };

  for (const TCase& c : cases) {
    // Dumped again before each case, so a case is blamed only for its own writes.
    const std::string before = BookDump(program_.BookFile());
    Run(c, before);
    // Stops after a fatal failure, such as no answer or a server that no longer answers, instead
    // of running the remaining cases against it.
    if (HasFatalFailure()) break;
  }
}

// A body that stops short of its announced length (the client stalled or lost its link
// halfway) is not a request: it is refused and nothing of it is written, even when the part
// that arrived happens to be a whole JSON object.
TEST_F(BadInputTest, ABodyCutShortIsNotActedOn) {
  program_.Start();
  const std::string body =
      R"({"fullName":"Cut Short","nationalId":"CUT00001","phone":"0712000001"})";
  // The announced length is 50 bytes more than is sent, so the server never receives the whole
  // body.
  const std::string request =
      "POST /api/borrower HTTP/1.1\r\nHost: " + program_.HostName() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size() + 50) +
      "\r\n\r\n" + body;
  const TRawAnswer a =
      ParseRaw(support::RawHttpExchange(static_cast<uint16_t>(program_.Port()), request));
  EXPECT_TRUE(a.status >= 400 && a.status < 500) << a.status << " " << a.body.substr(0, 300);
  // No borrower was created in this test, so any row at all came from the cut-short request.
  EXPECT_EQ(support::CountRows(program_.BookFile(), "borrowers"), 0)
      << "a borrower was registered from half a request";
  EXPECT_EQ(Client().Get("/api/state").status, 200);
}

// Connections that open and then say nothing, or stop halfway through a request (a phone
// that lost its signal, spare connections a browser opens ahead of time), must not keep
// other clients waiting: a request sent after them is answered while they are all still
// open, as each connection is served on a thread of its own.
TEST_F(BadInputTest, SilentConnectionsDoNotHoldUpOtherClients) {
  program_.Start();
  const auto port = static_cast<uint16_t>(program_.Port());
  // Twelve connections that send nothing after connecting.
  support::TIdleConnections silent(port, 12, "");
  support::TIdleConnections stalled(
      port, 12, "GET /api/state HTTP/1.1\r\nHost: " + program_.HostName() + "\r\n");
  // Open returns how many connected; all 24 must be open before the real request is sent.
  ASSERT_EQ(silent.Open() + stalled.Open(), 24);
  TAnswer state = Client().Get("/api/state");
  ASSERT_EQ(state.status, 200) << state.body.substr(0, 200);
  // No connection may have been ended by the server, which shows the answer did not have to wait
  // for them to be dropped.
  EXPECT_EQ(silent.EndedByServer() + stalled.EndedByServer(), 0)
      << "the answer came only after the server dropped silent connections: they held every "
         "worker until their read time-out";
}

}  // namespace
}  // namespace zendra::reliability
