/*
 * Drives the loan-book HTTP API end to end through the ApiTest fixture. Every test starts from an
 * empty book in its own temporary folder, so the first record of each kind gets number 0001. The
 * tests cover static files and their headers, not-found and invalid-body envelopes, the member
 * order of the state snapshot, and the money figures of a loan, a repayment and a penalty. They
 * also cover settings merging, document views, exports, quotes, concurrent reads during writes,
 * and loan search. Apart from HTTP, the tests touch only files in the temporary folder and a row
 * count in the database file.
 */
#include <fmt/format.h>
#include <thread>

#include "api_fixture.h"

namespace zendra::api {
namespace {

// The page answers at both paths with no-cache and exactly one Connection: close header, so
// clients never keep the socket open; a duplicated header would make the count 2.
TEST_F(ApiTest, ServesThePageAndFontWithTheirCacheRules) {
  for (const char* path : {"/", "/index.html"}) {
    auto res = Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<!doctype html><title>Zendra</title>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(res->get_header_value_count("Connection"), 1u);
    EXPECT_EQ(res->get_header_value("Connection"), "close");
    EXPECT_FALSE(res->has_header("Keep-Alive"));
  }
  // The /fonts/ URL is served from the fixture's ui/fontawesome.ttf and cached for one day (86400
  // = 24 × 3600 s). The size of 8 shows that the embedded zero bytes reach the client intact.
  auto font = Get("/fonts/fontawesome.ttf");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->get_header_value("Content-Type"), "font/ttf");
  EXPECT_EQ(font->get_header_value("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(font->body.size(), 8u);

  auto module = Get("/app.js");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->status, 200);
  EXPECT_EQ(module->get_header_value("Content-Type"), "application/javascript; charset=utf-8");

  // The JSON API follows the page's no-cache and single Connection header rules.
  auto state = Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(state->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(state->get_header_value_count("Connection"), 1u);
}

TEST_F(ApiTest, UnknownRoutesAndFilesAnswerNotFound) {
  const TJson not_found = {{"ok", false}, {"error", "Requested action not found."}};
  // A POST to the page path, a path that differs only in case, and an unknown API path all get the
  // same JSON envelope with status 404.
  EXPECT_EQ(PostJson("/", TJson::object(), 404), not_found);
  EXPECT_EQ(GetJson("/api/State", 404), not_found);
  EXPECT_EQ(GetJson("/api/nothing", 404), not_found);
  EXPECT_EQ(GetJson("/api/state?x=1").contains("kpis"), true);  // the query is not the path

  // Files outside the ui folder are never reachable, however the path is written.
  support::WriteFile(dir_ / "secret.txt", "secret");
  // Plain, percent-encoded and mixed parent-directory forms, a dot-file and an absent file must
  // all end in 404, and none may return the file written one level above ui.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                           "/ui/../secret.txt", "/.hidden", "/missing.js"}) {
    auto res = Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->body, "secret") << path;
    EXPECT_EQ(res->status, 404) << path;
  }

  // With the page file gone, the page route answers plain text rather than the JSON envelope.
  std::filesystem::remove(dir_ / "ui/index.html");
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
  EXPECT_EQ(page->body, "Not found");
}

// The empty book still lists every top-level member in a fixed order: 19 settings, 26 counters all
// at zero, four milestones with only the first unlocked, and an empty array for each list.
TEST_F(ApiTest, EmptyBookStateHasEveryMemberInOrder) {
  TJson state = GetJson("/api/state");
  EXPECT_EQ(Keys(state), (std::vector<std::string>{"settings", "kpis", "progress", "borrowers",
                                                   "loans", "repayments", "penalties",
                                                   "recentActivity"}));
  EXPECT_EQ(Keys(state["settings"]),
            (std::vector<std::string>{"institutionName", "presetType", "tagline", "addressLine",
                                      "phoneEmail", "licenseInfo", "paybillTillInfo",
                                      "defaultInterestRate", "defaultInterestMode",
                                      "defaultTermUnit", "defaultProcessingFeePct",
                                      "latePenaltyPct", "gracePeriodDays", "receiptFooter",
                                      "logoDataURI", "brandColor", "sign1Title", "sign2Title",
                                      "sign3Title"}));
  EXPECT_EQ(Keys(state["kpis"]).size(), 26u);
  EXPECT_EQ(Keys(state["kpis"]).front(), "borrowerCount");
  EXPECT_EQ(Keys(state["kpis"]).back(), "penaltyCount");
  for (const auto& [key, value] : state["kpis"].items()) EXPECT_EQ(value, 0) << key;
  EXPECT_EQ(state["progress"]["healthPct"], 0);
  EXPECT_EQ(state["progress"]["statusLabel"], "Register Borrowers");
  const TJson& milestones = state["progress"]["milestones"];
  ASSERT_EQ(milestones.size(), 4u);
  EXPECT_EQ(Keys(milestones[0]),
            (std::vector<std::string>{"code", "title", "desc", "icon", "unlocked"}));
  EXPECT_EQ(milestones[0]["unlocked"], true);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(milestones[i]["unlocked"], false);
  for (const char* list : {"borrowers", "loans", "repayments", "penalties", "recentActivity"})
    EXPECT_EQ(state[list], TJson::array()) << list;
}

// Each write route is tried with an empty body, a blank body, and JSON that is not an object. All
// three kinds give 400 with that route's own message.
TEST_F(ApiTest, InvalidBodiesAnswerTheRouteEnvelope) {
  const struct {
    const char* path;
    const char* message;
  } routes[] = {{"/api/preset", "Invalid preset request."},
                {"/api/settings", "Invalid settings request."},
                {"/api/borrower", "Invalid borrower request."},
                {"/api/loan", "Invalid loan disbursement request."},
                {"/api/repayment", "Invalid repayment request."},
                {"/api/penalty", "Invalid penalty request."}};
  for (const auto& route : routes) {
    for (const char* body : {"", "  ", "[1,2]", "\"text\"", "42"}) {
      auto res = Post(route.path, body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400) << route.path << " " << body;
      EXPECT_EQ(TJson::parse(res->body), (TJson{{"ok", false}, {"error", route.message}}));
    }
    // A body that cannot be parsed takes a different path: it gets 500 with the parser's text,
    // which contains "parse error".
    auto broken = Post(route.path, "{");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500) << route.path;
    TJson error = TJson::parse(broken->body);
    EXPECT_EQ(error["ok"], false);
    EXPECT_NE(error["error"].get<std::string>().find("parse error"), std::string::npos);
  }
}

// The borrower's name carries markup characters, the id and phone carry spaces, and the credit
// limit arrives as a string. The code is BRW-0001 because this is the first borrower.
TEST_F(ApiTest, DayOfBusinessAnswersWithMembersInOrder) {
  TJson borrower = PostJson("/api/borrower", {{"fullName", "Wanjiru <Njoroge> & Sons"},
                                              {"nationalId", " 12 345-678 "},
                                              {"phone", "0712 345 678"},
                                              {"creditLimitKES", "50000.00"}});
  EXPECT_EQ(Keys(borrower), (std::vector<std::string>{"ok", "borrowerId", "borrowerCode"}));
  EXPECT_EQ(borrower["borrowerCode"], "BRW-0001");

  // Lower-case mode and unit are accepted. The figures match 10 % per instalment period: 1000 / (1
  // − 1.1⁻⁴) ≈ 3154.71 per instalment, and 10000 + 2618.83 = 12618.83 payable. A start on the 31st
  // puts the first due date at the end of the shorter next month, and maturity four months on.
  TJson loan = PostJson("/api/loan", {{"borrowerId", borrower["borrowerId"]},
                                      {"principalKES", 10000},
                                      {"interestRatePct", 10},
                                      {"interestMode", "reducing"},
                                      {"termCount", 4},
                                      {"termUnit", "months"},
                                      {"disbursedDate", "2025-01-31"}});
  EXPECT_EQ(Keys(loan), (std::vector<std::string>{"ok", "loanId", "loanNo", "principalKES",
                                                  "interestMode", "totalInterestKES",
                                                  "totalPayableKES", "installmentKES",
                                                  "balanceDueKES", "nextDueDate", "maturityDate",
                                                  "loanHTML"}));
  EXPECT_EQ(loan["loanNo"], "LN-2025-0001");
  EXPECT_DOUBLE_EQ(loan["totalInterestKES"].get<double>(), 2618.83);
  EXPECT_DOUBLE_EQ(loan["totalPayableKES"].get<double>(), 12618.83);
  EXPECT_DOUBLE_EQ(loan["installmentKES"].get<double>(), 3154.71);
  EXPECT_EQ(loan["nextDueDate"], "2025-02-28");
  EXPECT_EQ(loan["maturityDate"], "2025-05-31");
  // The name is HTML-escaped in the agreement, so the raw tag text never appears.
  const std::string agreement = loan["loanHTML"];
  EXPECT_NE(agreement.find("Wanjiru &lt;Njoroge&gt; &amp; Sons"), std::string::npos);
  EXPECT_EQ(agreement.find("<Njoroge>"), std::string::npos);

  // The 5000 covers all 2618.83 of the loan's interest first and puts the remaining 5000 − 2618.83
  // = 2381.17 on principal. The balance falls to 12618.83 − 5000 = 7618.83, and the next due date
  // moves on one period. The lower-case reference appears upper-cased on the thermal receipt.
  TJson repayment = PostJson("/api/repayment", {{"loanId", loan["loanId"]},
                                                {"amountPaidKES", 5000},
                                                {"paymentMode", "M-Pesa"},
                                                {"mpesaRef", "qk71abc9"}});
  EXPECT_EQ(Keys(repayment),
            (std::vector<std::string>{"ok", "repaymentId", "receiptNo", "amountPaidKES",
                                      "penaltyAllocKES", "interestAllocKES",
                                      "principalAllocKES", "balanceAfterKES", "loanStatus",
                                      "nextDueDate", "receiptHTML", "thermal80mm"}));
  EXPECT_EQ(repayment["receiptNo"], "RPY-2025-0001");
  EXPECT_DOUBLE_EQ(repayment["interestAllocKES"].get<double>(), 2618.83);
  EXPECT_DOUBLE_EQ(repayment["principalAllocKES"].get<double>(), 2381.17);
  EXPECT_DOUBLE_EQ(repayment["balanceAfterKES"].get<double>(), 7618.83);
  EXPECT_EQ(repayment["loanStatus"], "ACTIVE");
  EXPECT_EQ(repayment["nextDueDate"], "2025-03-31");
  EXPECT_NE(repayment["thermal80mm"].get<std::string>().find("QK71ABC9"), std::string::npos);

  // Reusing the reference in upper case with a small amount is refused with 400, naming the
  // receipt that first used it. This shows that a reference entered in lower case still blocks its
  // upper-case form.
  TJson duplicate = PostJson("/api/repayment",
                             {{"loanId", loan["loanId"]}, {"amountPaidKES", 10}, {"mpesaRef", "QK71ABC9"}},
                             400);
  EXPECT_EQ(duplicate, (TJson{{"ok", false},
                              {"error",
                               "DUPLICATE M-PESA REF SHIELD: Reference QK71ABC9 was already used "
                               "on receipt RPY-2025-0001."}}));

  // The penalty adds straight onto the balance: 7618.83 + 250 = 7868.83.
  TJson penalty = PostJson("/api/penalty", {{"loanId", loan["loanId"]}, {"penaltyAmountKES", 250}});
  EXPECT_EQ(Keys(penalty), (std::vector<std::string>{"ok", "penaltyId", "penaltyNo",
                                                     "penaltyAmountKES", "newBalanceDueKES"}));
  EXPECT_EQ(penalty["penaltyNo"], "PNL-2025-0001");
  EXPECT_DOUBLE_EQ(penalty["newBalanceDueKES"].get<double>(), 7868.83);

  // After one repayment and a penalty the portfolio reads fully healthy. Each listed loan carries
  // 35 members, and the borrower row shows the penalised balance.
  TJson state = GetJson("/api/state");
  EXPECT_EQ(state["kpis"]["borrowerCount"], 1);
  EXPECT_EQ(state["kpis"]["repaymentCount"], 1);
  EXPECT_EQ(state["progress"]["healthPct"], 100);
  EXPECT_EQ(state["progress"]["statusLabel"], "Portfolio Performing");
  const TJson& listed = state["loans"][0];
  EXPECT_EQ(Keys(listed).size(), 35u);
  EXPECT_EQ(listed["parBucket"], "Current");
  EXPECT_EQ(state["borrowers"][0]["activeLoanCount"], 1);
  EXPECT_DOUBLE_EQ(state["borrowers"][0]["activeBalanceKES"].get<double>(), 7868.83);
  ASSERT_EQ(state["recentActivity"].size(), 2u);
  EXPECT_EQ(state["recentActivity"][0]["kind"], "Repayment");  // paid today, after the loan date
  // The loan's activity entry reports its interest mode as the channel and a fixed officer label
  // as the reference.
  EXPECT_EQ(state["recentActivity"][1]["channel"], "REDUCING");
  EXPECT_EQ(state["recentActivity"][1]["refCode"], "Loan Officer");
}

// businessName stands in for institutionName only when that member is absent. A present
// institutionName wins, and a null one leaves the name unchanged while still blocking
// businessName.
TEST_F(ApiTest, SettingsChangeOnlyWhatTheBodyNames) {
  PostJson("/api/settings", {{"businessName", "Mwangaza Credit"}});
  EXPECT_EQ(GetJson("/api/state")["settings"]["institutionName"], "Mwangaza Credit");
  PostJson("/api/settings", {{"institutionName", "Upendo SACCO"}, {"businessName", "Ignored"}});
  EXPECT_EQ(GetJson("/api/state")["settings"]["institutionName"], "Upendo SACCO");
  PostJson("/api/settings", {{"institutionName", nullptr}, {"businessName", "Ignored"}});
  EXPECT_EQ(GetJson("/api/state")["settings"]["institutionName"], "Upendo SACCO");

  // A presetType sent to the settings route is ignored; only brandColor differs between the two
  // snapshots.
  const TJson before = GetJson("/api/state")["settings"];
  PostJson("/api/settings", {{"brandColor", "teal"}, {"presetType", "logbook_asset"}});
  TJson after = GetJson("/api/state")["settings"];
  EXPECT_EQ(after["brandColor"], "teal");
  after["brandColor"] = before["brandColor"];
  EXPECT_EQ(after, before);

  // A whitespace-only name is refused with 400.
  EXPECT_EQ(PostJson("/api/settings", {{"institutionName", "  "}}, 400)["error"],
            "Institution name cannot be empty.");
  // A colour that would break out of the style sheet is not stored.
  PostJson("/api/settings", {{"brandColor", "#333;}body{background:url(https://x.example/t)}"}});
  // The answer is #4f46e5, not the earlier teal. So a refused colour replaces the stored one with
  // that value rather than keeping the previous colour.
  EXPECT_EQ(GetJson("/api/state")["settings"]["brandColor"], "#4f46e5");

  // A preset swaps the lending defaults (FLAT mode here) but keeps the institution name. An empty
  // preset body selects microfinance_office.
  PostJson("/api/preset", {{"presetType", "credit_emi_shop"}});
  TJson shop = GetJson("/api/state")["settings"];
  EXPECT_EQ(shop["presetType"], "credit_emi_shop");
  EXPECT_EQ(shop["defaultInterestMode"], "FLAT");
  EXPECT_EQ(shop["institutionName"], "Upendo SACCO");
  PostJson("/api/preset", TJson::object());
  EXPECT_EQ(GetJson("/api/state")["settings"]["presetType"], "microfinance_office");
}

// The lambda returns the saved borrowerId. A nonzero id or borrowerId updates that borrower, and
// id wins when both are present.
TEST_F(ApiTest, BorrowerIdComesFromIdThenBorrowerId) {
  auto save = [this](TJson body) { return PostJson("/api/borrower", body)["borrowerId"].get<int>(); };
  const int first = save({{"fullName", "A"}, {"nationalId", "N1"}, {"phone", "0711111111"}});
  const int second = save({{"fullName", "B"}, {"nationalId", "N2"}, {"phone", "0722222222"}});
  EXPECT_EQ(save({{"borrowerId", second}, {"fullName", "B2"}, {"nationalId", "N2"}, {"phone", "0722222222"}}),
            second);
  EXPECT_EQ(save({{"id", first}, {"borrowerId", second}, {"fullName", "A2"}, {"nationalId", "N1"},
                  {"phone", "0711111111"}}),
            first);
  // A present id of 0 means a new borrower even when borrowerId is set, so the third save creates
  // id 3 rather than updating the second borrower.
  const int third = save({{"id", 0}, {"borrowerId", second}, {"fullName", "C"}, {"nationalId", "N3"},
                          {"phone", "0733333333"}});
  EXPECT_EQ(third, 3);
  // The first two entries carry the updated names, so both updates changed their records in place.
  TJson borrowers = GetJson("/api/state")["borrowers"];
  ASSERT_EQ(borrowers.size(), 3u);
  EXPECT_EQ(borrowers[0]["fullName"], "A2");
  EXPECT_EQ(borrowers[1]["fullName"], "B2");
}

// With only a principal, given as the string "1500.50", the loan takes the settings defaults of 6
// monthly instalments at 12 %.
TEST_F(ApiTest, LoanDefaultsAndPenaltyPercentages) {
  TJson borrower = PostJson("/api/borrower", {{"fullName", "A"}, {"nationalId", "N1"}, {"phone", "0711111111"}});
  TJson loan = PostJson("/api/loan", {{"borrowerId", borrower["borrowerId"]}, {"principalKES", "1500.50"}});
  TJson listed = GetJson("/api/state")["loans"][0];
  EXPECT_EQ(listed["termCount"], 6);
  EXPECT_EQ(listed["termUnit"], "MONTHS");
  EXPECT_DOUBLE_EQ(listed["interestRatePct"].get<double>(), 12.0);
  EXPECT_DOUBLE_EQ(listed["principalKES"].get<double>(), 1500.5);
  const double installment = listed["installmentKES"];

  // Zero amount with zero percent, or an amount of 0.005, falls back to 5 % of the instalment. A
  // percent alone gives that share of the instalment, and an amount above zero wins over a
  // percent.
  const struct {
    TJson body;
    double expected;
  } cases[] = {
      {{{"penaltyAmountKES", 0}, {"penaltyPct", 0}}, store::TLoanBookDB::RoundMoney(installment * 0.05)},
      {{{"penaltyAmountKES", 0.005}}, store::TLoanBookDB::RoundMoney(installment * 0.05)},
      {{{"penaltyPct", 10}}, store::TLoanBookDB::RoundMoney(installment * 0.10)},
      {{{"penaltyAmountKES", 250}, {"penaltyPct", 10}}, 250.0},
  };
  for (const auto& c : cases) {
    TJson body = c.body;
    body["loanId"] = loan["loanId"];
    EXPECT_DOUBLE_EQ(PostJson("/api/penalty", body)["penaltyAmountKES"].get<double>(), c.expected)
        << body.dump();
  }
  // An unknown loan is refused with 400 rather than 404.
  EXPECT_EQ(PostJson("/api/penalty", {{"loanId", 999}, {"penaltyPct", 10}}, 400)["error"],
            "Selected loan account was not found.");
  // A repayment with no payment mode is held to the reference rule and refused when no reference
  // is given.
  EXPECT_EQ(PostJson("/api/repayment", {{"loanId", loan["loanId"]}, {"amountPaidKES", 100}}, 400)["error"],
            "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
            "characters).");
  // An amount of 1e999 sent as a string is refused with the same message as a zero amount.
  EXPECT_EQ(PostJson("/api/repayment",
                     {{"loanId", loan["loanId"]}, {"amountPaidKES", "1e999"}, {"paymentMode", "Cash"}},
                     400)["error"],
            "Repayment amount must be greater than KES 0.00.");
  // fmt's doubled braces produce literal JSON braces, so the body carries 1e999 as a bare number
  // literal too large for a double. It must be refused the same way as the string form.
  auto huge = Post("/api/repayment", fmt::format(R"({{"loanId":{},"amountPaidKES":1e999,"paymentMode":"Cash"}})",
                                                 loan["loanId"].get<int>()));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 400);
  EXPECT_EQ(TJson::parse(huge->body)["error"], "Repayment amount must be greater than KES 0.00.");
}

// Loan numbers match regardless of case. An id of 0 counts as absent, so the number decides. A
// nonzero id that matches nothing gives 404 even with a valid number, and so do a missing key and
// a non-numeric id.
TEST_F(ApiTest, DocumentViewsFindRecordsByIdOrNumber) {
  const int32_t loan_id = BookLoan();
  TJson paid = PostJson("/api/repayment", {{"loanId", loan_id}, {"amountPaidKES", 100},
                                           {"paymentMode", "Cash"}});
  TJson view = GetJson("/api/loan-view?no=ln-2025-0001");
  EXPECT_EQ(Keys(view), (std::vector<std::string>{"ok", "loanId", "loanNo", "loanHTML"}));
  EXPECT_EQ(view["loanId"], loan_id);
  EXPECT_EQ(GetJson("/api/loan-view?id=0&no=LN-2025-0001")["loanId"], loan_id);
  const TJson loan_missing = {{"ok", false}, {"error", "Loan account not found."}};
  EXPECT_EQ(GetJson("/api/loan-view?id=5&no=LN-2025-0001", 404), loan_missing);
  EXPECT_EQ(GetJson("/api/loan-view", 404), loan_missing);
  EXPECT_EQ(GetJson("/api/loan-view?id=abc", 404), loan_missing);

  // The receipt number is found after the encoded spaces are trimmed, and case is ignored.
  TJson receipt = GetJson("/api/receipt-view?no=%20rpy-2025-0001%20");
  EXPECT_EQ(Keys(receipt), (std::vector<std::string>{"ok", "repaymentId", "receiptNo",
                                                     "receiptHTML", "thermal80mm"}));
  EXPECT_EQ(receipt["repaymentId"], paid["repaymentId"]);
  EXPECT_EQ(GetJson("/api/receipt-view", 404),
            (TJson{{"ok", false}, {"error", "Repayment receipt not found."}}));

  // type picks the report and is echoed back after trimming. An empty or missing type falls back
  // to kind, then to portfolio. An unknown type is echoed as given but renders the portfolio
  // summary.
  const struct {
    const char* query;
    const char* type;
    const char* title;
  } previews[] = {
      {"", "portfolio", "LOAN PORTFOLIO SUMMARY"},
      {"?kind=overdue", "overdue", "OVERDUE WATCHLIST"},
      {"?type=&kind=overdue", "overdue", "OVERDUE WATCHLIST"},
      {"?type=Repayments%20", "Repayments", "REPAYMENT REGISTER"},
      {"?type=xyz", "xyz", "LOAN PORTFOLIO SUMMARY"},
  };
  for (const auto& p : previews) {
    TJson preview = GetJson(std::string("/api/report-preview") + p.query);
    EXPECT_EQ(Keys(preview), (std::vector<std::string>{"ok", "type", "html"}));
    EXPECT_EQ(preview["type"], p.type) << p.query;
    EXPECT_NE(preview["html"].get<std::string>().find(p.title), std::string::npos) << p.query;
  }
}

// Export writes four HTML reports and one CSV into exports/ inside the program folder, and the
// answer gives that folder with a trailing slash. The files are owner read-write only and the
// folder is owner-only. A second export rewrites the CSV, so the new loan appears in it.
TEST_F(ApiTest, ExportWritesFivePrivateFilesBesideTheProgram) {
  BookLoan();
  TJson first = PostJson("/api/export-reports", TJson::object());
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"ok", "exportDir"}));
  const std::filesystem::path folder = dir_.Path() / "exports";
  EXPECT_EQ(first["exportDir"], folder.generic_string() + "/");
  for (const char* name : {"1_portfolio_summary_par.html", "2_repayment_register.html",
                           "3_overdue_watchlist.html", "4_interest_and_fee_income.html",
                           "zendra_loan_portfolio.csv"}) {
    const auto file = folder / name;
    ASSERT_TRUE(std::filesystem::exists(file)) << name;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Loan numbers are quoted in the CSV.
  const std::string csv = support::ReadFile(folder / "zendra_loan_portfolio.csv");
  EXPECT_NE(csv.find("\"LN-2025-0001\""), std::string::npos);
  BookLoan("B7654321");
  PostJson("/api/export-reports", TJson::object());
  EXPECT_NE(support::ReadFile(folder / "zendra_loan_portfolio.csv").find("\"LN-2025-0002\""),
            std::string::npos);
}

// Flat interest is charged per instalment period on the full principal: 10000 × 10 % × 4 = 4000.
// Weekly terms put due dates seven days apart, so the second falls 14 days and maturity 28 days
// after the start.
TEST_F(ApiTest, QuotePreviewsWithoutWriting) {
  TJson quote = GetJson("/api/quote?principal=10000&rate=10&mode=FLAT&term=4&unit=weeks&start=2025-01-01");
  EXPECT_EQ(Keys(quote), (std::vector<std::string>{"ok", "quote", "schedule"}));
  EXPECT_EQ(Keys(quote["quote"]),
            (std::vector<std::string>{"principalKES", "interestRatePct", "interestMode",
                                      "termCount", "termUnit", "processingFeeKES",
                                      "netDisbursedKES", "totalInterestKES", "totalPayableKES",
                                      "installmentKES", "firstDueDate", "maturityDate"}));
  EXPECT_DOUBLE_EQ(quote["quote"]["totalInterestKES"].get<double>(), 4000.0);
  EXPECT_EQ(quote["quote"]["maturityDate"], "2025-01-29");
  ASSERT_EQ(quote["schedule"].size(), 4u);
  EXPECT_EQ(Keys(quote["schedule"][0]),
            (std::vector<std::string>{"number", "dueDate", "openingBalanceKES", "principalKES",
                                      "interestKES", "totalKES", "closingBalanceKES"}));
  EXPECT_EQ(quote["schedule"][1]["dueDate"], "2025-01-15");

  // Defaults come from the settings: 12 % reducing, monthly, 6 instalments.
  TJson defaults = GetJson("/api/quote?principal=1000&start=2025-01-31");
  EXPECT_EQ(defaults["quote"]["interestMode"], "REDUCING");
  EXPECT_EQ(defaults["quote"]["termCount"], 6);
  // A month-end start puts the first due date at the end of the shorter next month, as with the
  // loan above.
  EXPECT_EQ(defaults["schedule"][0]["dueDate"], "2025-02-28");

  // Each refusal is 400 with the message alone. A non-finite principal reads as below the minimum,
  // a huge term counts as out of range, a fee equal to the principal is refused, and an impossible
  // date reports the parser's message.
  const struct {
    const char* query;
    const char* message;
  } refusals[] = {
      {"principal=99.99", "Loan principal must be at least KES 100.00."},
      {"principal=1e999", "Loan principal must be at least KES 100.00."},
      {"principal=1000&rate=200.01", "Interest rate must be between 0% and 200%."},
      {"principal=1000&term=2000000000", "Loan term must be between 1 and 120 installments."},
      {"principal=1000&term=0", "Loan term must be between 1 and 120 installments."},
      {"principal=1000&fee=1000", "Processing fee cannot equal or exceed the loan principal."},
      {"principal=1000&start=2025-02-30", "2025-2-30 is not a valid date specification"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(GetJson(std::string("/api/quote?") + r.query, 400),
              (TJson{{"ok", false}, {"error", r.message}}))
        << r.query;
  }
  // Quotes, whether accepted or refused, leave the loans table empty.
  EXPECT_EQ(support::CountRows(dir_ / "data/loan_book.sqlite3", "loans"), 0);
}

// Four writers each post 15 repayments of 37.5 while a reader keeps fetching state. Each repayment
// has a distinct reference, so the duplicate check never fires.
TEST_F(ApiTest, SnapshotNeverShowsHalfARepayment) {
  std::vector<int32_t> loans;
  for (int i = 0; i < 4; ++i) loans.push_back(BookLoan("ID" + std::to_string(i)));
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i)
        PostJson("/api/repayment", {{"loanId", loans[t]}, {"amountPaidKES", 37.5},
                                    {"paymentMode", "Bank"}, {"mpesaRef", fmt::format("S{}X{}", t, i)}});
    });
  }
  int snapshots = 0;
  // In every snapshot, a loan's total paid must equal the sum of its listed repayments, and its
  // balance must equal 12618.83 (the fixture loan's payable) minus that sum. The counter must also
  // match the list length. All of this holds only if a repayment and its loan totals are read
  // together.
  std::thread reader([&] {
    while (!done) {
      TJson state = GetJson("/api/state");
      ++snapshots;
      for (const TJson& loan : state["loans"]) {
        double paid = 0;
        int count = 0;
        for (const TJson& r : state["repayments"])
          if (r["loanId"] == loan["id"]) {
            paid += r["amountPaidKES"].get<double>();
            ++count;
          }
        EXPECT_NEAR(loan["totalPaidKES"].get<double>(), paid, 0.001) << "loan " << loan["id"];
        EXPECT_NEAR(loan["balanceDueKES"].get<double>(), 12618.83 - paid, 0.001);
      }
      EXPECT_EQ(state["kpis"]["repaymentCount"], state["repayments"].size());
    }
  });
  for (auto& t : posters) t.join();
  // done is set only after every writer has finished, so the final state holds all 4 × 15 = 60
  // repayments.
  done = true;
  reader.join();
  EXPECT_GT(snapshots, 0);
  EXPECT_EQ(GetJson("/api/state")["kpis"]["repaymentCount"], 60);
}

}  // namespace
}  // namespace zendra::api

namespace zendra::api {
namespace {

// The second loan has one instalment at the default 12 %: 500 × 1.12 = 560. Paying 560 closes it,
// which leaves one open loan and one closed loan.
TEST_F(ApiTest, LoanSearchReachesLoansBeyondTheSnapshot) {
  const int32_t first = BookLoan("N100");
  TJson other = PostJson("/api/borrower", {{"fullName", "Otieno 100% Traders_Ltd"},
                                           {"nationalId", "N200"},
                                           {"phone", "0733 123 456"}});
  const int32_t second =
      PostJson("/api/loan", {{"borrowerId", other["borrowerId"]}, {"principalKES", 500}, {"termCount", 1}})["loanId"];
  PostJson("/api/repayment", {{"loanId", second}, {"amountPaidKES", 560}, {"paymentMode", "Cash"}});

  // Collects ids in answer order and checks that total equals the count returned when no limit
  // applies.
  auto ids = [this](const std::string& query) {
    TJson answer = GetJson("/api/loans" + query);
    std::vector<int32_t> found;
    for (const TJson& l : answer["loans"]) found.push_back(l["id"]);
    EXPECT_EQ(answer["total"], found.size()) << query;
    return found;
  };
  // With no filter the newest loan comes first. Searches match the loan number in any case, the
  // borrower's name, and the phone with its spaces removed.
  EXPECT_EQ(ids(""), (std::vector<int32_t>{second, first}));
  EXPECT_EQ(ids("?status=open"), (std::vector<int32_t>{first}));
  EXPECT_EQ(ids("?status=closed"), (std::vector<int32_t>{second}));
  EXPECT_EQ(ids("?q=ln-2025-0001"), (std::vector<int32_t>{first}));
  EXPECT_EQ(ids("?q=wanjiru"), (std::vector<int32_t>{first}));
  EXPECT_EQ(ids("?q=0733123456"), (std::vector<int32_t>{second}));
  EXPECT_EQ(ids("?q=100%25"), (std::vector<int32_t>{second}));  // "%" is text, not a wildcard
  EXPECT_EQ(ids("?q=1_0"), (std::vector<int32_t>{}));          // nor is "_" ("100" is there)
  EXPECT_EQ(ids(fmt::format("?borrowerId={}", other["borrowerId"].get<int>())),
            (std::vector<int32_t>{second}));
  EXPECT_EQ(ids(fmt::format("?id={}", first)), (std::vector<int32_t>{first}));
  // limit cuts the list, but total still counts every match. The first row equals the first loan
  // in the state snapshot, so both give the same row shape and order.
  TJson limited = GetJson("/api/loans?limit=1");
  EXPECT_EQ(limited["total"], 2);
  EXPECT_EQ(limited["loans"].size(), 1u);
  EXPECT_EQ(limited["loans"][0], GetJson("/api/state")["loans"][0]);
}

}  // namespace
}  // namespace zendra::api
