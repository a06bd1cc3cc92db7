// The four portfolio statements. Rows are read column by column from the query rows; the
// key figures come from one GetPortfolioStats per call, so figures and rows agree.
#include <string>

#include <fmt/format.h>

#include "documents/document_text.h"
#include "documents/receipt_formatter.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::documents {
namespace {

using detail::Fixed;
using detail::MoneyHtml;
using store::TDate;
using store::TLoanBookDB;
using store::TPortfolioStats;
using store::TSqlStatement;

// Short form used by every section; all stored text in these tables passes through it.
std::string E(std::string_view text) { return TReceiptFormatter::HtmlEscape(text); }

// Exact, case-sensitive match: only "FLAT" reads as Flat, and every other value, empty included,
// reads as Reducing.
const char* ModeWord(std::string_view interest_mode) {
  return interest_mode == "FLAT" ? "Flat" : "Reducing";
}

// Each section appends its own thead and opens <tbody> after this, and kTableClose ends that
// tbody, so the two must stay paired around that header.
constexpr const char* kTableOpen = "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\">";
constexpr const char* kTableClose = "</tbody></table></div>";

// Channel and allocation totals come from the stats snapshot, while the table lists only the 150
// newest repayments by id.
std::string RepaymentRegister(TLoanBookDB& db, const TPortfolioStats& s) {
  std::string h =
      "<div class=\"jr-grid\">  <div class=\"jr-kv\"><strong>Collection Channels:"
      "</strong> M-Pesa " +
      MoneyHtml(s.collected_mpesa) + " &bull; Cash " + MoneyHtml(s.collected_cash) +
      " &bull; Bank " + MoneyHtml(s.collected_bank) + "</div>";
  h += "  <div class=\"jr-kv\"><strong>Allocation Mix:</strong> Principal " +
       MoneyHtml(s.principal_collected) + " &bull; Interest " + MoneyHtml(s.interest_collected) +
       " &bull; Penalties " + MoneyHtml(s.penalties_collected) + "</div></div>";
  h += kTableOpen;
  h += "<thead><tr><th>Receipt &amp; Date</th><th>Loan &amp; Borrower</th><th>Channel &amp; "
       "Ref</th><th class=\"jr-num\">Penalty</th><th class=\"jr-num\">Interest</th><th "
       "class=\"jr-num\">Principal</th><th class=\"jr-num\">Paid (KES)</th><th "
       "class=\"jr-num\">Bal After</th></tr></thead><tbody>";
  bool any = false;
  // Rows are read by column name, so the column order of the table does not matter here.
  TSqlStatement q = db.OpenQuery("SELECT * FROM repayments ORDER BY id DESC LIMIT 150;");
  while (q.Step()) {
    any = true;
    // Read once so the blank test and the escaped output use the same text; a blank reference is
    // shown as "Counter".
    const std::string ref = q.Text("mpesa_ref");
    h += fmt::format(
        "<tr><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">{}</span>"
        "</td><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">{}</span>"
        "</td><td>{}<br><span style=\"font-size:11px;color:#64748b\">{}</span></td><td "
        "class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td><td "
        "class=\"jr-num\"><strong>{}</strong></td><td class=\"jr-num\">{}</td></tr>",
        E(q.Text("receipt_no")), E(q.Text("payment_date")), E(q.Text("loan_no")),
        E(q.Text("borrower_name")), E(q.Text("payment_mode")),
        store::text::Trim(ref).empty() ? std::string("Counter") : E(ref),
        MoneyHtml(q.Double("penalty_alloc_kes")), MoneyHtml(q.Double("interest_alloc_kes")),
        MoneyHtml(q.Double("principal_alloc_kes")), MoneyHtml(q.Double("amount_paid_kes")),
        MoneyHtml(q.Double("balance_after_kes")));
  }
  // Added only when the query returns no rows; colspan 8 matches the eight header cells.
  if (!any)
    h += "<tr><td colspan=\"8\" style=\"text-align:center;color:#64748b\">No repayments "
         "collected yet.</td></tr>";
  return h + kTableClose;
}

// The SQL keeps loans that are not CLOSED and have more than 0.01 KES due, ordered by next due
// date as stored text. DaysPastDue then drops any row under 1 day, so the loop can read rows it
// never prints.
std::string OverdueWatchlist(TLoanBookDB& db, const TPortfolioStats& s, TDate today) {
  std::string h =
      "<div class=\"jr-grid\">  <div class=\"jr-kv\"><strong>PAR 1\u201330 Days:"
      "</strong> " +
      MoneyHtml(s.par_1_30_balance) + " &bull; <strong>PAR 31\u201390 Days:</strong> " +
      MoneyHtml(s.par_31_90_balance) + "</div>";
  h += "  <div class=\"jr-kv\"><strong>PAR 90+ Days:</strong> " + MoneyHtml(s.par_90_plus_balance) +
       " &bull; <strong>Overall PAR Ratio:</strong> " + Fixed(s.par_ratio_pct, 2) + "%</div></div>";
  h += kTableOpen;
  h += "<thead><tr><th>Loan &amp; Due Date</th><th>Borrower &amp; Phone</th><th>Aging &amp; "
       "Bucket</th><th>Collateral &amp; Guarantor</th><th class=\"jr-num\">Penalties</th><th "
       "class=\"jr-num\">Overdue Balance</th></tr></thead><tbody>";
  bool any = false;
  TSqlStatement q = db.OpenQuery(
      "SELECT * FROM loans WHERE status <> 'CLOSED' AND balance_due_kes > 0.01 ORDER BY "
      "next_due_date ASC;");
  while (q.Step()) {
    const std::string due = q.Text("next_due_date");
    const double balance = q.Double("balance_due_kes");
    // Uses the same today that the report header prints.
    const int32_t days = TLoanBookDB::DaysPastDue(due, q.Text("status"), balance, today);
    // any is set only after this filter, so a book whose open loans are all current still gets the
    // "zero overdue" row.
    if (days < 1) continue;
    any = true;
    const std::string guarantor = q.Text("guarantor_name");
    h += fmt::format(
        "<tr><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">Due: {}"
        "</span></td><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">"
        "{}</span></td><td><strong>{} Days</strong><br><span style=\"font-size:11px;color:"
        "#991b1b\">{}</span></td><td>{}<br><span style=\"font-size:11px;color:#64748b\">"
        "Guarantor: {}</span></td><td class=\"jr-num\">{}</td><td class=\"jr-num\"><strong>{}"
        "</strong></td></tr>",
        E(q.Text("loan_no")), E(due), E(q.Text("borrower_name")), E(q.Text("borrower_phone")), days,
        E(TLoanBookDB::ParBucket(days, "ACTIVE", balance)), E(q.Text("collateral_desc")),
        store::text::Trim(guarantor).empty() ? std::string("N/A") : E(guarantor),
        MoneyHtml(q.Double("total_penalties_kes")), MoneyHtml(balance));
  }
  // colspan 6 matches the six header cells.
  if (!any)
    h += "<tr><td colspan=\"6\" style=\"text-align:center;color:#065f46;font-weight:700\">Zero "
         "overdue loans \u2014 100% of active portfolio is current!</td></tr>";
  return h + kTableClose;
}

// The headline is collected interest plus processing fees plus collected penalties, rounded once.
// Each row repeats the same sum for one loan from its fee, interest paid and penalties paid.
// Example: fee 500, interest 1200.50 and penalties 100 give 1800.50.
std::string IncomeStatement(TLoanBookDB& db, const TPortfolioStats& s, const std::string& color) {
  const double realised =
      TLoanBookDB::RoundMoney(s.interest_collected + s.processing_fees + s.penalties_collected);
  std::string h =
      "<div class=\"jr-grid\">  <div class=\"jr-kv\"><strong>Collected Interest:"
      "</strong> " +
      MoneyHtml(s.interest_collected) + " (Projected: " + MoneyHtml(s.contractual_interest) +
      ")</div>";
  h += "  <div class=\"jr-kv\"><strong>Processing Fees:</strong> " + MoneyHtml(s.processing_fees) +
       " &bull; <strong>Penalties Collected:</strong> " + MoneyHtml(s.penalties_collected) +
       "</div></div>";
  // The count in the caption is s.loans from the snapshot, not the number of rows listed.
  h += "<div class=\"jr-tot\"><div><div style=\"font-weight:800\">TOTAL REALIZED CREDIT INCOME "
       "(FEES + INTEREST + PENALTIES)</div><div class=\"jr-sub\">Cash-basis revenue recognized "
       "across " +
       std::to_string(s.loans) +
       " disbursed credit facilities</div></div><div style=\"font-size:21px;font-weight:900;"
       "color:" +
       E(color) + "\">" + MoneyHtml(realised) + "</div></div>";
  h += kTableOpen;
  h += "<thead><tr><th>Loan &amp; Date</th><th>Borrower &amp; Terms</th><th class=\"jr-num\">"
       "Principal</th><th class=\"jr-num\">Proc. Fee</th><th class=\"jr-num\">Total Interest"
       "</th><th class=\"jr-num\">Interest Paid</th><th class=\"jr-num\">Realized Income</th>"
       "</tr></thead><tbody>";
  bool any = false;
  // Lists at most 150 loans, newest id first.
  TSqlStatement q = db.OpenQuery("SELECT * FROM loans ORDER BY id DESC LIMIT 150;");
  while (q.Step()) {
    any = true;
    const double fee = q.Double("processing_fee_kes");
    const double interest_paid = q.Double("interest_paid_kes");
    h += fmt::format(
        "<tr><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">{}</span>"
        "</td><td>{}<br><span style=\"font-size:11px;color:#64748b\">{}% {} ({} {})</span></td>"
        "<td class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td>"
        "<td class=\"jr-num\">{}</td><td class=\"jr-num\"><strong>{}</strong></td></tr>",
        E(q.Text("loan_no")), E(q.Text("disbursed_date")), E(q.Text("borrower_name")),
        Fixed(q.Double("interest_rate_pct"), 1), ModeWord(q.Text("interest_mode")),
        q.Int("term_count"), E(store::text::Lower(q.Text("term_unit"))),
        MoneyHtml(q.Double("principal_kes")), MoneyHtml(fee),
        MoneyHtml(q.Double("total_interest_kes")), MoneyHtml(interest_paid),
        MoneyHtml(TLoanBookDB::RoundMoney(fee + interest_paid + q.Double("penalties_paid_kes"))));
  }
  // colspan 7 matches the seven header cells.
  if (!any)
    h += "<tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">No loan income "
         "recorded yet.</td></tr>";
  return h + kTableClose;
}

// Every listed loan, closed ones included, gets a bucket from its own status, balance and days
// past due, counted against the header's today.
std::string PortfolioSummary(TLoanBookDB& db, const TPortfolioStats& s, TDate today) {
  std::string h =
      "<div class=\"jr-grid\">  <div class=\"jr-kv\"><strong>Current On-Time Book:"
      "</strong> " +
      MoneyHtml(s.current_balance) + " &bull; <strong>Overdue Book (PAR):</strong> " +
      MoneyHtml(s.par_balance) + " (" + Fixed(s.par_ratio_pct, 2) + "%)</div>";
  // The aging figures come from the snapshot, so they cover the whole book and not only the 150
  // rows listed.
  h += "  <div class=\"jr-kv\"><strong>PAR Aging:</strong> 1-30d " + MoneyHtml(s.par_1_30_balance) +
       " | 31-90d " + MoneyHtml(s.par_31_90_balance) + " | 90+d " +
       MoneyHtml(s.par_90_plus_balance) + "</div></div>";
  h += kTableOpen;
  h += "<thead><tr><th>Loan &amp; Date</th><th>Borrower &amp; Terms</th><th class=\"jr-num\">"
       "Principal</th><th class=\"jr-num\">Total Payable</th><th class=\"jr-num\">Paid to Date"
       "</th><th class=\"jr-num\">Balance Due</th><th>Portfolio Status</th></tr></thead><tbody>";
  bool any = false;
  // Lists at most 150 loans, newest id first.
  TSqlStatement q = db.OpenQuery("SELECT * FROM loans ORDER BY id DESC LIMIT 150;");
  while (q.Step()) {
    any = true;
    const std::string status = q.Text("status");
    const double balance = q.Double("balance_due_kes");
    const int32_t days = TLoanBookDB::DaysPastDue(q.Text("next_due_date"), status, balance, today);
    h += fmt::format(
        "<tr><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">{}</span>"
        "</td><td><strong>{}</strong><br><span style=\"font-size:11px;color:#64748b\">{} "
        "&bull; {}% {}</span></td><td class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td><td "
        "class=\"jr-num\">{}</td><td class=\"jr-num\"><strong>{}</strong></td><td><strong>{}"
        "</strong></td></tr>",
        E(q.Text("loan_no")), E(q.Text("disbursed_date")), E(q.Text("borrower_name")),
        E(q.Text("loan_officer")), Fixed(q.Double("interest_rate_pct"), 1),
        ModeWord(q.Text("interest_mode")), MoneyHtml(q.Double("principal_kes")),
        MoneyHtml(q.Double("total_payable_kes")), MoneyHtml(q.Double("total_paid_kes")),
        MoneyHtml(balance), E(TLoanBookDB::ParBucket(days, status, balance)));
  }
  // colspan 7 matches the seven header cells.
  if (!any)
    h += "<tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">No loans disbursed "
         "yet.</td></tr>";
  return h + kTableClose;
}

}  // namespace

std::string TReceiptFormatter::PortfolioReportHtml(store::TLoanBookDB& db,
                                                   std::string_view report_kind) {
  // The kind is trimmed and lower-cased once, so " Overdue " selects the overdue sheet. The same
  // chain of tests picks both the title and the section, and any other value falls to the
  // portfolio summary.
  const std::string kind = store::text::Lower(store::text::Trim(report_kind));
  std::string title = "LOAN PORTFOLIO SUMMARY & PORTFOLIO-AT-RISK (PAR) STATEMENT";
  if (kind == "repayments")
    title = "REPAYMENT REGISTER & ALLOCATION WATERFALL STATEMENT";
  else if (kind == "overdue")
    title = "OVERDUE WATCHLIST & PORTFOLIO-AT-RISK (PAR) RECOVERY SHEET";
  else if (kind == "interest_income")
    title = "INTEREST, PROCESSING FEES & PENALTY INCOME STATEMENT";

  // Settings, stats and today are read once and passed down, so the header figures, the section
  // figures and the seal date come from one read.
  const store::TLoanSettings settings = db.LoadSettings();
  const TPortfolioStats s = db.GetPortfolioStats();
  const TDate today = db.Today();
  // Printed after "Generated" and on the seal, so both show the same date.
  const std::string today_text = TLoanBookDB::FormatDate(today);
  const std::string color = BrandColor(settings);

  std::string h = StyleSheet(color);
  h += "<div class=\"jr-paper\">  <div class=\"jr-hdr\">    <div class=\"jr-brand\">";
  h += CrestHtml(settings, 56);
  h += "<div>      <h2 class=\"jr-title\">" + E(settings.institution_name) + "</h2>";
  h += "      <div class=\"jr-sub\">" + E(settings.address_line) + " &bull; " +
       E(settings.phone_email) + "</div>";
  h += "      <div class=\"jr-sub\">" + E(settings.license_info) + "</div>    </div></div>";

  h += "    <div class=\"jr-docbox\">      <span class=\"jr-badge\">OFFICIAL CREDIT PORTFOLIO "
       "REPORT</span>      <div style=\"font-size:12.5px;font-weight:900;margin-top:6px\">" +
       title + "</div>      <div class=\"jr-sub\">Generated: " + today_text +
       "</div>    </div>  </div>";

  // Counts go through std::to_string directly; they are integers and need no escaping.
  h += "  <div class=\"jr-grid\">    <div class=\"jr-kv\"><strong>Total Principal Disbursed:"
       "</strong> " +
       MoneyHtml(s.principal_disbursed) + " (" + std::to_string(s.active_loans) + " Active / " +
       std::to_string(s.closed_loans) + " Closed)</div>";
  h += "    <div class=\"jr-kv\"><strong>Outstanding Portfolio:</strong> " +
       MoneyHtml(s.outstanding_balance) + " (" + std::to_string(s.overdue_loans) +
       " Overdue &bull; PAR " + Fixed(s.par_ratio_pct, 1) + "%)</div>";
  h += "    <div class=\"jr-kv\"><strong>Total Repayments Collected:</strong> " +
       MoneyHtml(s.total_collected) + " (" + std::to_string(s.repayments) + " Receipts)</div>";
  h += "    <div class=\"jr-kv\"><strong>Registered Borrowers:</strong> " +
       std::to_string(s.borrowers) + " &bull; <strong>Fees Earned:</strong> " +
       MoneyHtml(s.processing_fees) + "</div>  </div>";

  if (kind == "repayments")
    h += RepaymentRegister(db, s);
  else if (kind == "overdue")
    h += OverdueWatchlist(db, s, today);
  else if (kind == "interest_income")
    h += IncomeStatement(db, s, color);
  else
    h += PortfolioSummary(db, s, today);

  // Draws three signature boxes, one per configured title; a blank title still draws its line.
  h += "  <div class=\"jr-signs\">";
  // Iterates over pointers so the three settings strings are not copied.
  for (const std::string* title_of_signatory :
       {&settings.sign1_title, &settings.sign2_title, &settings.sign3_title})
    h += "    <div><div class=\"jr-sign-line\">" + E(*title_of_signatory) + "</div></div>";
  h += "  </div>";

  // The footer puts the paybill details and the receipt footer beside a VERIFIED seal dated today.
  h += "  <div class=\"jr-foot\"><div><div class=\"jr-sub\">" + E(settings.paybill_till_info) +
       "</div>    <div class=\"jr-sub\">" + E(settings.receipt_footer) + "</div></div>" +
       StampSvg(settings, today_text, "VERIFIED") + "</div></div>";
  return h;
}

}  // namespace zendra::documents
