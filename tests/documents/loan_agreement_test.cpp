/*
 * Pins down the HTML loan agreement that TReceiptFormatter::LoanAgreementHtml builds. The fixture
 * fills settings, a borrower and a loan record with fixed figures. Schedule() takes its rows from
 * TLoanBookDB::CalculateQuote, so the table reflects the real calculator while the loan-level
 * totals are typed in by hand. One test rebuilds the whole document from literal pieces plus the
 * formatter's own StyleSheet, CrestHtml, BarcodeSvg and StampSvg output, so any change of markup
 * or order fails it. The other tests change one input and search for a fragment.
 */
#include <string>

#include <gtest/gtest.h>

#include "documents/receipt_formatter.h"
#include "store/loan_book_db.h"

namespace zendra::documents {
namespace {

using F = TReceiptFormatter;
using store::TLoanBookDB;

// Tests may overwrite any member before calling Agreement, because Agreement reads the members at
// call time.
class LoanAgreementTest : public ::testing::Test {
 protected:
  LoanAgreementTest() {
    settings_.institution_name = "Zendra Credit";
    settings_.tagline = "Credit that grows with you";
    settings_.address_line = "Biashara Plaza, Nairobi";
    settings_.phone_email = "+254 700 000 000";
    settings_.license_info = "Registered Credit Facility";
    settings_.paybill_till_info = "M-Pesa Paybill: 000000";
    settings_.receipt_footer = "Thank you";
    settings_.brand_color = "#0f766e";
    // Shown in the covenant with one decimal: 5 gives 5.0% and 7.5 gives 7.5%.
    settings_.late_penalty_pct = 5;
    settings_.sign1_title = "Loan Officer";
    settings_.sign2_title = "Credit Manager";
    settings_.sign3_title = "Managing Director";

    borrower_.borrower_code = "BRW-0001";
    borrower_.national_id = "12345678";
    borrower_.business_employer = "Mama Mboga Stall";

    // 10,000 at 10 % a month over 4 months, reducing balance.
    loan_.loan_no = "LN-2025-0001";
    loan_.borrower_name = "Jane Doe";
    loan_.borrower_phone = "+254712345678";
    loan_.principal_kes = 10000;
    loan_.interest_rate_pct = 10;
    loan_.interest_mode = "REDUCING";
    loan_.term_count = 4;
    loan_.term_unit = "MONTHS";
    loan_.processing_fee_kes = 300;
    // The stored figures agree with the quote: 10,000 less the 300 fee gives 9,700 net. 10,000
    // plus 2,618.83 interest gives 12,618.83, which is also the balance because nothing has been
    // paid.
    loan_.net_disbursed_kes = 9700;
    loan_.total_interest_kes = 2618.83;
    loan_.total_payable_kes = 12618.83;
    loan_.installment_kes = 3154.71;
    loan_.balance_due_kes = 12618.83;
    loan_.collateral_desc = "Logbook KDA 123A";
    loan_.collateral_value_kes = 450000;
    loan_.loan_officer = "Mary Wanjiru";
    loan_.disbursed_date = "2025-01-15";
    loan_.next_due_date = "2025-02-15";
    loan_.maturity_date = "2025-05-15";
    loan_.status = "ACTIVE";
  }

  store::TScheduleItemArray Schedule() const {
    // Runs the same terms through the quote calculator and keeps only its schedule.
    return TLoanBookDB::CalculateQuote(10000, 10, "REDUCING", 4, "MONTHS", 300, "2025-01-15",
                                       TLoanBookDB::ParseDate("2025-01-15", {}))
        .schedule;
  }

  std::string Agreement() const {
    // Always uses the computed schedule; a test that needs another schedule calls
    // LoanAgreementHtml directly.
    return F::LoanAgreementHtml(loan_, borrower_, Schedule(), settings_);
  }

  store::TLoanSettings settings_;
  store::TBorrowerRecord borrower_;
  store::TLoanRecord loan_;
};

// Row 1 interest is 10 % of 10,000 = 1,000, so principal is 3,154.71 - 1,000 = 2,154.71, leaving
// 7,845.29. Row 2 charges 10 % of that, 784.53. The last installment is 3,154.70 because it pays
// exactly the remaining 2,867.91 plus 286.79, which absorbs rounding. The totals then add to 3 x
// 3,154.71 + 3,154.70 = 12,618.83.
TEST_F(LoanAgreementTest, AgreementIsAssembledInOrder) {
  auto row = [](const char* n, const char* due, const char* open, const char* principal,
                const char* interest, const char* total, const char* close) {
    return std::string("<tr><td><strong>#") + n + "</strong></td><td>" + due +
           "</td><td class=\"jr-num\">" + open + "</td><td class=\"jr-num\">" + principal +
           "</td><td class=\"jr-num\">" + interest + "</td><td class=\"jr-num\"><strong>" + total +
           "</strong></td><td class=\"jr-num\">" + close + "</td></tr>";
  };
  // Amounts appear as KES with thousands separators and two decimals, and the rate with two
  // decimals. REDUCING is spelled Reducing Balance EMI and MONTHS is spelled Months. The total
  // payable is written out in words with cents over 100. With no guarantor the line reads None
  // Specified, and an ACTIVE loan gets the DISBURSED seal.
  const std::string expected =
      F::StyleSheet("#0f766e") + "<div class=\"jr-paper\">" + "  <div class=\"jr-hdr\">" +
      "    <div class=\"jr-brand\">" + F::CrestHtml(settings_, 58) + "<div>" +
      "      <h2 class=\"jr-title\">" + "Zendra Credit" + "</h2>" + "      <div class=\"jr-sub\">" +
      "Credit that grows with you" + "</div>" + "      <div class=\"jr-sub\">" +
      "Biashara Plaza, Nairobi" + " &bull; " + "+254 700 000 000" + "</div>" +
      "      <div class=\"jr-sub\">" + "Registered Credit Facility" + "</div>" +
      "    </div></div>" +
      // document box
      "    <div class=\"jr-docbox\">" +
      "      <span class=\"jr-badge\">LOAN AGREEMENT &amp; EMI SCHEDULE</span>" +
      "      <div style=\"font-size:16px;font-weight:900;margin-top:6px\">" + "LN-2025-0001" +
      "</div>" + "      <div class=\"jr-sub\">Disbursed: " + "2025-01-15" +
      " &bull; Status: <strong>" + "ACTIVE" + "</strong></div>" + "    </div>" + "  </div>" +
      // parties
      "  <div class=\"jr-grid\">" + "    <div class=\"jr-kv\"><strong>Borrower Name:</strong> " +
      "Jane Doe" + " (" + "BRW-0001" + ")</div>" +
      "    <div class=\"jr-kv\"><strong>National ID / Phone:</strong> " + "12345678" + " &bull; " +
      "+254712345678" + "</div>" +
      "    <div class=\"jr-kv\"><strong>Business / Employer:</strong> " + "Mama Mboga Stall" +
      "</div>" + "    <div class=\"jr-kv\"><strong>Loan Officer:</strong> " + "Mary Wanjiru" +
      "</div>" + "    <div class=\"jr-kv\"><strong>Collateral Security:</strong> " +
      "Logbook KDA 123A" + " (Est. " + "KES 450,000.00" + ")</div>" +
      "    <div class=\"jr-kv\"><strong>Guarantor:</strong> " + "None Specified" + "</div>" +
      "  </div>" +
      // terms
      "  <div class=\"jr-grid\">" +
      "    <div class=\"jr-kv\"><strong>Approved Principal:</strong> " + "KES 10,000.00" +
      "      <br><strong>Processing Fee:</strong> " + "KES 300.00" +
      "      <br><strong>Net Disbursed Cash:</strong> <strong>" + "KES 9,700.00" +
      "</strong></div>" + "    <div class=\"jr-kv\"><strong>Interest Terms:</strong> " + "10.00%" +
      " (" + "Reducing Balance EMI" + ") for " + "4" + " " + "Months" +
      "      <br><strong>Total Interest:</strong> " + "KES 2,618.83" +
      "      <br><strong>First Due / Maturity:</strong> " + "2025-02-15" + " &rarr; " +
      "2025-05-15" + "</div>" + "  </div>" +
      // totals band
      "  <div class=\"jr-tot\">" +
      "    <div><div style=\"font-size:11px;color:#475569;font-weight:800\">TOTAL REPAYABLE IN "
      "WORDS</div>" +
      "      <div style=\"font-weight:800\">" +
      "Kenya Shillings Twelve Thousand Six Hundred Eighteen and 83/100 Only" + "</div>" +
      "      <div style=\"font-size:11.5px;color:#475569;margin-top:2px\">" +
      "M-Pesa Paybill: 000000" + "</div>" + "    </div>" +
      "    <div style=\"text-align:right\"><div style=\"font-size:11px;font-weight:800;color:"
      "#0f766e\">INSTALLMENT (EMI) / TOTAL PAYABLE</div>" +
      "      <div style=\"font-size:19px;font-weight:900\">" + "KES 3,154.71" + " / " +
      "KES 12,618.83" + "</div></div>" + "  </div>" +
      // schedule
      "  <div class=\"jr-table-wrap\"><table class=\"jr-tbl\">" +
      "    <thead><tr><th>No.</th><th>Due Date</th><th class=\"jr-num\">Opening Bal</th><th "
      "class=\"jr-num\">Principal</th><th class=\"jr-num\">Interest</th><th "
      "class=\"jr-num\">Installment (KES)</th><th class=\"jr-num\">Closing Bal</th></tr>"
      "</thead>" +
      "    <tbody>" +
      row("1", "2025-02-15", "KES 10,000.00", "KES 2,154.71", "KES 1,000.00", "KES 3,154.71",
          "KES 7,845.29") +
      row("2", "2025-03-15", "KES 7,845.29", "KES 2,370.18", "KES 784.53", "KES 3,154.71",
          "KES 5,475.11") +
      row("3", "2025-04-15", "KES 5,475.11", "KES 2,607.20", "KES 547.51", "KES 3,154.71",
          "KES 2,867.91") +
      row("4", "2025-05-15", "KES 2,867.91", "KES 2,867.91", "KES 286.79", "KES 3,154.70",
          "KES 0.00") +
      "</tbody>" + "    <tfoot><tr><td colspan=\"3\">SCHEDULE TOTALS</td><td class=\"jr-num\">" +
      "KES 10,000.00" + "</td>" + "      <td class=\"jr-num\">" + "KES 2,618.83" + "</td>" +
      "      <td class=\"jr-num\">" + "KES 12,618.83" + "</td>" +
      "      <td class=\"jr-num\">KES 0.00</td></tr></tfoot>" + "  </table></div>" +
      // covenant
      "  <div class=\"jr-clause\"><strong>Loan Repayment Covenant:</strong> I, <strong>" +
      "Jane Doe" +
      "</strong>, acknowledge receipt of the credit facility above and undertake to remit each "
      "scheduled installment on or before its due date. Late installments attract a late "
      "penalty of " +
      "5.0%" +
      " after the grace period. All repayments are applied first to penalties, then interest, "
      "then principal.</div>" +
      // signatures
      "  <div class=\"jr-signs\">" +
      "    <div><div class=\"jr-sign-line\">Borrower Signature &amp; ID</div></div>" +
      "    <div><div class=\"jr-sign-line\">Guarantor Signature</div></div>" +
      "    <div><div class=\"jr-sign-line\">" + "Loan Officer" + " / " + "Credit Manager" +
      "</div></div>" + "  </div>" +
      // footer
      "  <div class=\"jr-foot\"><div>" + F::BarcodeSvg("LN-2025-0001") +
      "    <div class=\"jr-sub\" style=\"margin-top:6px\">" + "Thank you" + "</div></div>" +
      F::StampSvg(settings_, "2025-01-15", "DISBURSED") + "</div>" + "</div>";
  EXPECT_EQ(Agreement(), expected);
}

// A blank or whitespace-only name hides the phone and shows None Specified. Otherwise the name and
// phone are joined by an em dash, even when the phone is empty, and the name is HTML-escaped.
TEST_F(LoanAgreementTest, GuarantorLineFollowsTheName) {
  const struct {
    const char *name, *phone, *shown;
  } cases[] = {{"", "", "None Specified"},
               {"  ", "+254711000000", "None Specified"},
               {"Peter Otieno", "+254711000000", "Peter Otieno \u2014 +254711000000"},
               {"Peter Otieno", "", "Peter Otieno \u2014 "},
               {"A&B <Ltd>", "07", "A&amp;B &lt;Ltd&gt; \u2014 07"}};
  for (const auto& c : cases) {
    loan_.guarantor_name = c.name;
    loan_.guarantor_phone = c.phone;
    EXPECT_NE(Agreement().find(std::string("<strong>Guarantor:</strong> ") + c.shown + "</div>"),
              std::string::npos)
        << c.name;
  }
}

// The status text is copied from the record as stored. CLOSED switches the seal from DISBURSED to
// SETTLED, and the search for >DISBURSED< confirms no other seal remains.
TEST_F(LoanAgreementTest, SettledLoanShowsStoredStatusAndSettledSeal) {
  loan_.status = "CLOSED";
  const std::string html = Agreement();
  EXPECT_NE(html.find("Status: <strong>CLOSED</strong>"), std::string::npos);
  EXPECT_NE(html.find(F::StampSvg(settings_, "2025-01-15", "SETTLED")), std::string::npos);
  EXPECT_EQ(html.find(">DISBURSED<"), std::string::npos);
}

// The name appears twice, in the parties grid and in the covenant, and both copies must be
// escaped; no raw <Ltd> may remain anywhere.
TEST_F(LoanAgreementTest, BorrowerNameIsEscapedWhereverItAppears) {
  loan_.borrower_name = "Achieng <Ltd> & Co";
  const std::string html = Agreement();
  EXPECT_NE(html.find("<strong>Borrower Name:</strong> Achieng &lt;Ltd&gt; &amp; Co (BRW-0001)"),
            std::string::npos);
  EXPECT_NE(html.find("I, <strong>Achieng &lt;Ltd&gt; &amp; Co</strong>, acknowledge"),
            std::string::npos);
  EXPECT_EQ(html.find("<Ltd>"), std::string::npos);
}

// FLAT reads as Flat Rate, WEEKS as Weeks, the 12.5 rate as 12.50% and the 7.5 penalty as 7.5%. An
// empty schedule still emits the table, with an empty body and all four footer totals at KES 0.00.
TEST_F(LoanAgreementTest, FlatWeeklyTermsAndAnEmptySchedule) {
  loan_.interest_mode = "FLAT";
  loan_.term_unit = "WEEKS";
  loan_.interest_rate_pct = 12.5;
  loan_.term_count = 8;
  settings_.late_penalty_pct = 7.5;
  const std::string html = F::LoanAgreementHtml(loan_, borrower_, {}, settings_);
  EXPECT_NE(html.find("<strong>Interest Terms:</strong> 12.50% (Flat Rate) for 8 Weeks"),
            std::string::npos);
  EXPECT_NE(html.find("late penalty of 7.5% after the grace period"), std::string::npos);
  EXPECT_NE(html.find("    <tbody></tbody>    <tfoot><tr><td colspan=\"3\">SCHEDULE TOTALS</td>"
                      "<td class=\"jr-num\">KES 0.00</td>      <td class=\"jr-num\">KES 0.00</td>"
                      "      <td class=\"jr-num\">KES 0.00</td>      <td class=\"jr-num\">"
                      "KES 0.00</td></tr></tfoot>"),
            std::string::npos);
}

}  // namespace
}  // namespace zendra::documents
