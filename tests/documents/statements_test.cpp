/*
 * Checks the HTML portfolio statements that TReceiptFormatter renders from a loan book: the
 * summary, the repayment register, the overdue watchlist and the income statement, plus the writer
 * that saves one statement as a whole page. StatementTest builds a fresh database file in a
 * temporary directory with a clock fixed at 2025-03-01 09:00, saves institution settings and one
 * borrower, and offers helpers that disburse loans, post repayments and render a report by kind.
 * PortfolioBookTest adds five loans at known stages of lateness, so aging, the PAR ratio and row
 * order can be asserted with exact money figures. Tests search the rendered HTML for exact
 * fragments and compare their offsets to prove ordering.
 */
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "documents/document_test_util.h"
#include "documents/receipt_formatter.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/temp_dir.h"

namespace zendra::documents {
namespace {

using F = TReceiptFormatter;
using store::TLoanBookDB;
using store::TLoanRecord;
using testing::Count;

// The four statement titles; tests look for them right after the document box's margin-top:6px
// style to see which statement a kind selected.
constexpr const char* kSummaryTitle = "LOAN PORTFOLIO SUMMARY & PORTFOLIO-AT-RISK (PAR) STATEMENT";
constexpr const char* kRegisterTitle = "REPAYMENT REGISTER & ALLOCATION WATERFALL STATEMENT";
constexpr const char* kWatchlistTitle =
    "OVERDUE WATCHLIST & PORTFOLIO-AT-RISK (PAR) RECOVERY SHEET";
constexpr const char* kIncomeTitle = "INTEREST, PROCESSING FEES & PENALTY INCOME STATEMENT";
// Opening of the small grey second line that table cells put under their bold first line; row
// expectations splice it between the two.
constexpr const char* kGrey = "<br><span style=\"font-size:11px;color:#64748b\">";

// Fixture shared by every test here; each test gets its own temporary directory and database, so
// loan numbers, receipt ids and counts start fresh.
class StatementTest : public ::testing::Test {
 protected:
  // Saves settings before anything renders, so headers, signature lines and footer carry these
  // texts; the & in the institution name checks that the title is escaped.
  StatementTest() {
    store::TLoanSettings s = db_.LoadSettings();
    s.institution_name = "Zendra Credit & Microfinance";
    s.address_line = "Biashara Plaza, Nairobi";
    s.phone_email = "+254 700 000 000";
    s.license_info = "Registered Credit Facility";
    s.paybill_till_info = "M-Pesa Paybill: 000000";
    s.receipt_footer = "Thank you";
    s.sign1_title = "Loan Officer";
    s.sign2_title = "Credit Manager";
    s.sign3_title = "Managing Director";
    EXPECT_TRUE(db_.SaveSettings(s).ok);
    // This one registration is why even the empty-book summary reports 1 registered borrower.
    jane_ = Borrower("Jane Doe", "11111111", "0712345678");
  }

  // Adds a borrower with fixed filler details, passing 0 as the first argument, and returns the id
  // the store reports; a failed save is recorded as a test failure.
  int32_t Borrower(const std::string& name, const std::string& national_id,
                   const std::string& phone) {
    const auto r = db_.SaveBorrower(0, name, national_id, phone, "Shop", 0, "Guarantor", "", 0, "");
    EXPECT_TRUE(r.ok) << r.message;
    return r.borrower_id;
  }

  // Flat rate at 10 % a month over 4 months: interest is 40 % of the principal.
  TLoanRecord Loan(int32_t borrower_id, double principal, const std::string& disbursed,
                   const std::string& guarantor = "", double fee = 0) {
    // Every loan shares the same collateral text, guarantor phone and the name printed beside the
    // rate in the summary, so row expectations can hard-code them; only amount, date, guarantor
    // and fee vary. The watchlist shows a due date one month after the disbursement date.
    const auto r =
        db_.DisburseLoan(borrower_id, principal, 10, "FLAT", 4, "MONTHS", fee, "Logbook KDA 123A",
                         0, guarantor, "0711000000", "Mary Wanjiru", disbursed);
    EXPECT_TRUE(r.ok) << r.message;
    return r.loan;
  }

  void Pay(const TLoanRecord& loan, double amount, const std::string& mode,
           const std::string& reference, const std::string& date) {
    // Posts with a fixed teller name and an empty last argument; an empty reference shows as
    // Counter under the channel in the register.
    const auto r = db_.PostRepayment(loan.id, amount, mode, reference, "Teller", date, "");
    EXPECT_TRUE(r.ok) << r.message;
  }

  // Renders straight from the live database, so each call reflects every change made so far.
  std::string Report(const std::string& kind) { return F::PortfolioReportHtml(db_, kind); }

  // Declaration order matters: db_ is built from dir_ and clock_, so both must be declared, and
  // thus constructed, before it.
  support::TTempDir dir_;
  // Every generated date, stamp date and day-late count is measured from this fixed moment.
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  TLoanBookDB db_{dir_ / "book.sqlite3", clock_};
  int32_t jane_ = 0;
};

TEST_F(StatementTest, EmptyBookSummaryIsAssembledInOrder) {
  const store::TLoanSettings s = db_.LoadSettings();
  // Expected document for an empty book, built from the formatter's own StyleSheet, CrestHtml and
  // StampSvg so only the assembly is checked: header with the escaped name, document box, key
  // figures, PAR section, one empty table row, three signature lines, then footer and stamp. The
  // header prints PAR to one decimal, the section to two.
  const std::string expected =
      F::StyleSheet("#4f46e5") + "<div class=\"jr-paper\">" + "  <div class=\"jr-hdr\">" +
      "    <div class=\"jr-brand\">" + F::CrestHtml(s, 56) + "<div>" +
      "      <h2 class=\"jr-title\">" + "Zendra Credit &amp; Microfinance" + "</h2>" +
      "      <div class=\"jr-sub\">" + "Biashara Plaza, Nairobi" + " &bull; " + "+254 700 000 000" +
      "</div>" + "      <div class=\"jr-sub\">" + "Registered Credit Facility" + "</div>" +
      "    </div></div>" +
      // document box
      "    <div class=\"jr-docbox\">" +
      "      <span class=\"jr-badge\">OFFICIAL CREDIT PORTFOLIO REPORT</span>" +
      "      <div style=\"font-size:12.5px;font-weight:900;margin-top:6px\">" + kSummaryTitle +
      "</div>" + "      <div class=\"jr-sub\">Generated: " + "2025-03-01" + "</div>" +
      "    </div>" + "  </div>" +
      // key figures
      "  <div class=\"jr-grid\">" +
      "    <div class=\"jr-kv\"><strong>Total Principal Disbursed:</strong> " + "KES 0.00" + " (" +
      "0" + " Active / " + "0" + " Closed)</div>" +
      "    <div class=\"jr-kv\"><strong>Outstanding Portfolio:</strong> " + "KES 0.00" + " (" +
      "0" + " Overdue &bull; PAR " + "0.0%" + ")</div>" +
      "    <div class=\"jr-kv\"><strong>Total Repayments Collected:</strong> " + "KES 0.00" + " (" +
      "0" + " Receipts)</div>" +
      "    <div class=\"jr-kv\"><strong>Registered Borrowers:</strong> " + "1" +
      " &bull; <strong>Fees Earned:</strong> " + "KES 0.00" + "</div>" + "  </div>" +
      // summary section
      "<div class=\"jr-grid\">  <div class=\"jr-kv\"><strong>Current On-Time Book:</strong> " +
      "KES 0.00" + " &bull; <strong>Overdue Book (PAR):</strong> " + "KES 0.00" + " (" + "0.00%" +
      ")</div>" + "  <div class=\"jr-kv\"><strong>PAR Aging:</strong> 1-30d " + "KES 0.00" +
      " | 31-90d " + "KES 0.00" + " | 90+d " + "KES 0.00" + "</div>" + "</div>" +
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\">" +
      "<thead><tr><th>Loan &amp; Date</th><th>Borrower &amp; Terms</th><th class=\"jr-num\">"
      "Principal</th>" +
      "<th class=\"jr-num\">Total Payable</th><th class=\"jr-num\">Paid to Date</th>" +
      "<th class=\"jr-num\">Balance Due</th><th>Portfolio Status</th></tr></thead>" + "<tbody>" +
      "<tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">No loans disbursed yet."
      "</td></tr>" +
      "</tbody></table></div>" +
      // signatures and footer
      "  <div class=\"jr-signs\">" + "    <div><div class=\"jr-sign-line\">" + "Loan Officer" +
      "</div></div>" + "    <div><div class=\"jr-sign-line\">" + "Credit Manager" + "</div></div>" +
      "    <div><div class=\"jr-sign-line\">" + "Managing Director" + "</div></div>" + "  </div>" +
      "  <div class=\"jr-foot\"><div><div class=\"jr-sub\">" + "M-Pesa Paybill: 000000" + "</div>" +
      "    <div class=\"jr-sub\">" + "Thank you" + "</div></div>" +
      F::StampSvg(s, "2025-03-01", "VERIFIED") + "</div>" + "</div>";
  EXPECT_EQ(Report("summary"), expected);
}

// Each empty row spans its table's column count: 8 for the register, 6 for the watchlist and 7 for
// the income and summary tables; an empty kind falls back to the summary.
TEST_F(StatementTest, EmptyBookShowsEachStatementsEmptyRow) {
  const struct {
    const char *kind, *empty_row;
  } cases[] = {
      {"repayments",
       "<tbody><tr><td colspan=\"8\" style=\"text-align:center;color:#64748b\">No repayments "
       "collected yet.</td></tr></tbody>"},
      {"overdue",
       "<tbody><tr><td colspan=\"6\" style=\"text-align:center;color:#065f46;font-weight:700\">"
       "Zero overdue loans \u2014 100% of active portfolio is current!</td></tr></tbody>"},
      {"interest_income",
       "<tbody><tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">No loan income "
       "recorded yet.</td></tr></tbody>"},
      {"",
       "<tbody><tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">No loans "
       "disbursed yet.</td></tr></tbody>"}};
  for (const auto& c : cases) {
    const std::string html = Report(c.kind);
    EXPECT_NE(html.find(c.empty_row), std::string::npos) << c.kind;
    // The key-figure grid appears whatever the kind, so every statement opens with the same
    // portfolio totals.
    EXPECT_NE(html.find("KES 0.00 (0 Active / 0 Closed)"), std::string::npos) << c.kind;
  }
}

TEST_F(StatementTest, KindIsTrimmedAndLowerCased) {
  const struct {
    const char *kind, *title;
  } cases[] = {{"Repayments ", kRegisterTitle},
               {" OVERDUE", kWatchlistTitle},
               {"interest_income", kIncomeTitle},
               {"summary", kSummaryTitle},
               {"", kSummaryTitle},
               {"xyz", kSummaryTitle},
               {"interest income", kSummaryTitle}};
  // Surrounding spaces and upper case are ignored, while any unknown kind, including interest
  // income written with a space, renders the summary.
  for (const auto& c : cases)
    EXPECT_NE(Report(c.kind).find(std::string("margin-top:6px\">") + c.title + "</div>"),
              std::string::npos)
        << c.kind;
}

// A book as of 2025-03-01: two overdue loans, one due today, one with a cent left, one closed.
class PortfolioBookTest : public StatementTest {
 protected:
  PortfolioBookTest() {
    // The angle brackets in this name check that borrower names are escaped in table rows.
    const int32_t peter = Borrower("Peter <Otieno>", "22222222", "0722000000");
    due_feb20_ = Loan(jane_, 10000, "2025-01-20");                  // 9 days late
    due_dec01_ = Loan(peter, 20000, "2024-11-01", "Grace Akinyi");  // 90 days late
    due_today_ = Loan(jane_, 5000, "2025-02-01");                   // due 2025-03-01
    one_cent_ = Loan(jane_, 2000, "2024-10-01");                    // 0.01 left
    closed_ = Loan(jane_, 1000, "2024-09-01");
    // Principal 1,000 plus 40 % interest is 1,400, so this payment settles the loan, giving the
    // one Closed loan and the one receipt.
    Pay(closed_, 1400, "Cash", "", "2024-10-01");
    // Writes the balance directly in the database to leave 0.01 owing; the summary still counts
    // the loan as active and adds the cent to the outstanding book, yet shows its status as
    // Closed, and the watchlist leaves it out.
    support::ExecOn(db_.Path(), "UPDATE loans SET balance_due_kes = 0.01 WHERE id = " +
                                    std::to_string(one_cent_.id));
  }

  TLoanRecord due_feb20_, due_dec01_, due_today_, one_cent_, closed_;
};

TEST_F(PortfolioBookTest, WatchlistListsOnlyLateLoansOldestDueFirst) {
  const std::string html = Report("overdue");
  // Outstanding 14,000 + 28,000 + 7,000 + 0.01; at risk 42,000: 85.71 %.
  EXPECT_NE(html.find("<strong>PAR 1\u201330 Days:</strong> KES 14,000.00 &bull; <strong>PAR "
                      "31\u201390 Days:</strong> KES 28,000.00</div>  <div class=\"jr-kv\">"
                      "<strong>PAR 90+ Days:</strong> KES 0.00 &bull; <strong>Overall PAR "
                      "Ratio:</strong> 85.71%</div>"),
            std::string::npos);
  // Ninety days late, from 2024-12-01 to 2025-03-01, still falls in the 31-90 bucket, so 90+ stays
  // at zero; the stored phone 0722000000 is shown with +254 in place of its leading zero.
  const std::string dec01_row =
      "<tr><td><strong>" + due_dec01_.loan_no +
      "</strong><br><span style=\"font-size:11px;color:#64748b\">Due: 2024-12-01</span></td>"
      "<td><strong>Peter &lt;Otieno&gt;</strong>" +
      kGrey +
      "+254722000000</span></td><td><strong>90 Days</strong><br><span style=\"font-size:11px;"
      "color:#991b1b\">PAR 31-90 Days</span></td><td>Logbook KDA 123A" +
      kGrey +
      "Guarantor: Grace Akinyi</span></td><td class=\"jr-num\">KES 0.00</td><td "
      "class=\"jr-num\"><strong>KES 28,000.00</strong></td></tr>";
  const size_t dec01_at = html.find(dec01_row);
  EXPECT_NE(dec01_at, std::string::npos) << html;
  const size_t feb20_at = html.find("<tr><td><strong>" + due_feb20_.loan_no + "</strong>");
  ASSERT_NE(feb20_at, std::string::npos);
  // Ordering by oldest due date is proven by comparing the two rows' offsets.
  EXPECT_LT(dec01_at, feb20_at) << "oldest due date first";
  EXPECT_NE(html.find("<strong>9 Days</strong><br><span style=\"font-size:11px;color:#991b1b\">"
                      "PAR 1-30 Days</span>",
                      feb20_at),
            std::string::npos);
  // An empty guarantor is shown as N/A.
  EXPECT_NE(html.find("Guarantor: N/A</span>", feb20_at), std::string::npos);
  // Loan numbers start with LN-, so this counts the listed rows: only the two late loans.
  EXPECT_EQ(Count(html, "<tr><td><strong>LN-"), 2u);
  // A loan due today is not late, the one-cent loan counts as settled and the closed loan owes
  // nothing; none may appear anywhere in the page.
  for (const TLoanRecord* absent : {&due_today_, &one_cent_, &closed_})
    EXPECT_EQ(html.find(absent->loan_no), std::string::npos) << absent->loan_no;
}

TEST_F(PortfolioBookTest, SummaryListsNewestFirstWithEachLoansStatus) {
  const std::string html = Report("summary");
  // Principals 10,000 + 20,000 + 5,000 + 2,000 + 1,000 make 38,000; the one-cent loan still counts
  // among the 4 active.
  EXPECT_NE(html.find("<strong>Total Principal Disbursed:</strong> KES 38,000.00 (4 Active / 1 "
                      "Closed)</div>"),
            std::string::npos);
  // Outstanding is 14,000 + 28,000 + 7,000 + 0.01; the 42,000 at risk over 49,000.01 is 85.714 %,
  // shown as 85.7 here and 85.71 in the PAR section.
  EXPECT_NE(html.find("<strong>Outstanding Portfolio:</strong> KES 49,000.01 (2 Overdue &bull; "
                      "PAR 85.7%)</div>"),
            std::string::npos);
  EXPECT_NE(html.find("<strong>Total Repayments Collected:</strong> KES 1,400.00 (1 Receipts)"),
            std::string::npos);
  EXPECT_NE(html.find("<strong>Registered Borrowers:</strong> 2 &bull;"), std::string::npos);
  // The on-time book, 7,000.01, is the loan due today plus the leftover cent.
  EXPECT_NE(html.find("<strong>Current On-Time Book:</strong> KES 7,000.01 &bull; <strong>"
                      "Overdue Book (PAR):</strong> KES 42,000.00 (85.71%)</div>  <div "
                      "class=\"jr-kv\"><strong>PAR Aging:</strong> 1-30d KES 14,000.00 | 31-90d "
                      "KES 28,000.00 | 90+d KES 0.00</div>"),
            std::string::npos);

  // With nothing paid, total payable is principal plus 40 % and the balance equals it.
  const std::string feb20_row =
      "<tr><td><strong>" + due_feb20_.loan_no + "</strong>" + kGrey +
      "2025-01-20</span></td><td><strong>Jane Doe</strong>" + kGrey +
      "Mary Wanjiru &bull; 10.0% Flat</span></td><td class=\"jr-num\">KES 10,000.00</td><td "
      "class=\"jr-num\">KES 14,000.00</td><td class=\"jr-num\">KES 0.00</td><td "
      "class=\"jr-num\"><strong>KES 14,000.00</strong></td><td><strong>PAR 1-30 Days</strong>"
      "</td></tr>";
  EXPECT_NE(html.find(feb20_row), std::string::npos) << html;

  // Newest first, each with its status.
  const struct {
    const TLoanRecord* loan;
    const char* status;
  } order[] = {{&closed_, "Closed"},
               {&one_cent_, "Closed"},
               {&due_today_, "Current"},
               {&due_dec01_, "PAR 31-90 Days"},
               {&due_feb20_, "PAR 1-30 Days"}};
  // Each search starts where the previous row ended, so finding every row in turn proves the
  // order, and each status is looked for only inside its own row.
  size_t from = 0;
  for (const auto& o : order) {
    const size_t at = html.find("<tr><td><strong>" + o.loan->loan_no + "</strong>", from);
    ASSERT_NE(at, std::string::npos) << o.loan->loan_no;
    const size_t end = html.find("</tr>", at);
    EXPECT_NE(
        html.substr(at, end - at).find(std::string("<td><strong>") + o.status + "</strong></td>"),
        std::string::npos)
        << o.loan->loan_no;
    from = end;
  }
}

TEST_F(StatementTest, RepaymentRegisterShowsAllocationAndChannel) {
  // Each loan owes principal plus 40 %: 14,000 and 7,000.
  const TLoanRecord a = Loan(jane_, 10000, "2025-01-20");
  const TLoanRecord b = Loan(jane_, 5000, "2025-01-20");
  ASSERT_TRUE(db_.ApplyPenalty(a.id, 200, "Late", "Teller", "2025-02-25").ok);
  Pay(a, 1000, "Cash", "", "2025-02-26");
  // 2,500 on loan b covers its 2,000 interest first and puts the remaining 500 on principal.
  Pay(b, 2500, "M-Pesa", "QAB12CD34", "2025-02-27");
  const std::string html = Report("repayments");
  // Every channel is listed, a zero one too; the allocation sums both payments: interest 800 +
  // 2,000, principal 500, penalties 200.
  EXPECT_NE(html.find("<strong>Collection Channels:</strong> M-Pesa KES 2,500.00 &bull; Cash "
                      "KES 1,000.00 &bull; Bank KES 0.00</div>  <div class=\"jr-kv\"><strong>"
                      "Allocation Mix:</strong> Principal KES 500.00 &bull; Interest KES "
                      "2,800.00 &bull; Penalties KES 200.00</div>"),
            std::string::npos);
  // 200 clears the penalty, the other 800 goes to interest; 14,200 owed before.
  const std::string cash_row =
      "<tr><td><strong>" + db_.GetRepayment(1)->receipt_no + "</strong>" + kGrey +
      "2025-02-26</span></td><td><strong>" + a.loan_no + "</strong>" + kGrey +
      "Jane Doe</span></td><td>Cash" + kGrey +
      "Counter</span></td><td class=\"jr-num\">KES 200.00</td><td class=\"jr-num\">KES 800.00"
      "</td><td class=\"jr-num\">KES 0.00</td><td class=\"jr-num\"><strong>KES 1,000.00"
      "</strong></td><td class=\"jr-num\">KES 13,200.00</td></tr>";
  const size_t cash_at = html.find(cash_row);
  EXPECT_NE(cash_at, std::string::npos) << html;
  // A payment with a reference shows it under the channel in place of Counter.
  const size_t mpesa_at = html.find("<td>M-Pesa" + std::string(kGrey) + "QAB12CD34</span></td>");
  EXPECT_NE(mpesa_at, std::string::npos);
  // Receipts are listed in reverse posting order.
  EXPECT_LT(mpesa_at, cash_at) << "newest receipt first";
}

TEST_F(StatementTest, IncomeStatementAddsFeesInterestAndPenalties) {
  // Cash-basis income adds fee 300 + collected interest 800 + penalty 200 = 1,300; the projected
  // interest, 40 % of 10,000 = 4,000, is shown but not added.
  const TLoanRecord a = Loan(jane_, 10000, "2025-01-20", "", 300);
  ASSERT_TRUE(db_.ApplyPenalty(a.id, 200, "Late", "Teller", "2025-02-25").ok);
  Pay(a, 1000, "Cash", "", "2025-02-26");
  const std::string html = Report("interest_income");
  EXPECT_NE(html.find("<strong>Collected Interest:</strong> KES 800.00 (Projected: KES 4,000.00)"
                      "</div>  <div class=\"jr-kv\"><strong>Processing Fees:</strong> KES 300.00 "
                      "&bull; <strong>Penalties Collected:</strong> KES 200.00</div>"),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"jr-sub\">Cash-basis revenue recognized across 1 disbursed "
                      "credit facilities</div></div><div style=\"font-size:21px;font-weight:900;"
                      "color:#4f46e5\">KES 1,300.00</div></div>"),
            std::string::npos);
  const std::string row = "<tr><td><strong>" + a.loan_no + "</strong>" + kGrey +
                          "2025-01-20</span></td><td>Jane Doe" + kGrey +
                          "10.0% Flat (4 months)</span></td><td class=\"jr-num\">KES 10,000.00"
                          "</td><td class=\"jr-num\">KES 300.00</td><td class=\"jr-num\">KES "
                          "4,000.00</td><td class=\"jr-num\">KES 800.00</td><td class=\"jr-num\">"
                          "<strong>KES 1,300.00</strong></td></tr>";
  EXPECT_NE(html.find(row), std::string::npos) << html;
}

TEST_F(StatementTest, TablesListThe150NewestLoansWhileFiguresCoverAll) {
  // Sized 201 so loans[i] is the i-th loan created; slot 0 stays unused.
  TLoanRecord loans[201];
  for (int i = 1; i <= 200; ++i) loans[i] = Loan(jane_, 100, "2025-02-15");
  for (const char* kind : {"summary", "interest_income"}) {
    const std::string html = Report(kind);
    // The table keeps the newest 150, so loans 51 to 200 appear and 1 to 50 do not, while the
    // totals still cover all 200 loans of 100: 20,000.
    EXPECT_EQ(Count(html, "<tr><td><strong>LN-"), 150u) << kind;
    EXPECT_NE(html.find("<strong>" + loans[200].loan_no + "</strong>"), std::string::npos);
    EXPECT_NE(html.find("<strong>" + loans[51].loan_no + "</strong>"), std::string::npos);
    EXPECT_EQ(html.find("<strong>" + loans[50].loan_no + "</strong>"), std::string::npos);
    EXPECT_NE(html.find("KES 20,000.00 (200 Active / 0 Closed)"), std::string::npos) << kind;
  }
  EXPECT_NE(Report("interest_income").find("across 200 disbursed"), std::string::npos);
}

TEST_F(StatementTest, RegisterListsThe150NewestReceiptsWhileFiguresCoverAll) {
  const TLoanRecord loan = Loan(jane_, 10000, "2025-01-20");
  // 151 receipts of 10 against 14,000 owed; the register drops only receipt 1, the oldest, while
  // channel and collection totals cover all 151: 1,510.
  for (int i = 0; i < 151; ++i) Pay(loan, 10, "Cash", "", "2025-02-26");
  const std::string html = Report("repayments");
  EXPECT_EQ(Count(html, "<tr><td><strong>RPY-"), 150u);
  EXPECT_EQ(html.find("<strong>" + db_.GetRepayment(1)->receipt_no + "</strong>"),
            std::string::npos)
      << "the oldest receipt is the one left out";
  EXPECT_NE(html.find("<strong>" + db_.GetRepayment(151)->receipt_no + "</strong>"),
            std::string::npos);
  EXPECT_NE(html.find("Cash KES 1,510.00 &bull;"), std::string::npos);
  EXPECT_NE(html.find("KES 1,510.00 (151 Receipts)"), std::string::npos);
}

TEST_F(StatementTest, ReportPageWrapsOneStatementInAWholePage) {
  Loan(jane_, 10000, "2025-01-20");
  const auto file = dir_ / "report.html";
  // Pre-filled with longer text so the exact comparison fails if the writer leaves old bytes after
  // its output.
  support::WriteFile(file, "an older report, longer than nothing");
  EXPECT_TRUE(F::ReportPage(db_, "overdue", file));
  // The page is a fixed wrapper around the same HTML that Report returns, with print rules that
  // drop the page margin and the paper's shadow and border.
  EXPECT_EQ(support::ReadFile(file),
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zendra Loan "
            "Report</title><style>body{margin:20px;background:#f8fafc}@media print{body{margin:0;"
            "background:#fff}.jr-paper{box-shadow:none;border:none}}</style></head><body>" +
                Report("overdue") + "</body></html>");
  // A directory that does not exist makes the write throw std::system_error rather than return
  // false.
  EXPECT_THROW(F::ReportPage(db_, "overdue", dir_ / "missing" / "report.html"), std::system_error);
}

}  // namespace
}  // namespace zendra::documents
