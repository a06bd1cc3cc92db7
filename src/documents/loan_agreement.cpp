// The loan agreement: parties, terms, the schedule, the covenant and the signatures.
#include <string>

#include <fmt/format.h>

#include "documents/document_text.h"
#include "documents/receipt_formatter.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::documents {

// Builds the agreement as one HTML string, appending in page order: style sheet, letterhead,
// document box, party grid, terms grid, totals band, schedule table, covenant, signature lines and
// footer. Every text taken from the loan, borrower or settings goes through E or MoneyHtml before
// it is appended, and decimals go through Fixed so the point does not follow the locale.
std::string TReceiptFormatter::LoanAgreementHtml(const store::TLoanRecord& loan,
                                                 const store::TBorrowerRecord& borrower,
                                                 const store::TScheduleItemArray& schedule,
                                                 const store::TLoanSettings& settings) {
  using detail::Fixed;
  using detail::MoneyHtml;
  using store::TLoanBookDB;
  const auto E = [](std::string_view text) { return HtmlEscape(text); };

  const std::string color = BrandColor(settings);
  // These tests are exact and case-sensitive: any interest mode other than "FLAT" prints as
  // Reducing Balance EMI, and any term unit other than "WEEKS" as Months. The status word, by
  // contrast, goes through IsSettled, which ignores case.
  const char* mode_label = loan.interest_mode == "FLAT" ? "Flat Rate" : "Reducing Balance EMI";
  const char* unit_label = loan.term_unit == "WEEKS" ? "Weeks" : "Months";
  const char* status_word = detail::IsSettled(loan) ? "SETTLED" : "DISBURSED";

  std::string h = StyleSheet(color);
  h += "<div class=\"jr-paper\">  <div class=\"jr-hdr\">    <div class=\"jr-brand\">";
  h += CrestHtml(settings, 58);
  h += "<div>      <h2 class=\"jr-title\">" + E(settings.institution_name) + "</h2>";
  h += "      <div class=\"jr-sub\">" + E(settings.tagline) + "</div>";
  h += "      <div class=\"jr-sub\">" + E(settings.address_line) + " &bull; " +
       E(settings.phone_email) + "</div>";
  h += "      <div class=\"jr-sub\">" + E(settings.license_info) + "</div>    </div></div>";

  h += "    <div class=\"jr-docbox\">      <span class=\"jr-badge\">LOAN AGREEMENT &amp; EMI "
       "SCHEDULE</span>      <div style=\"font-size:16px;font-weight:900;margin-top:6px\">" +
       E(loan.loan_no) + "</div>";
  h += "      <div class=\"jr-sub\">Disbursed: " + E(loan.disbursed_date) +
       " &bull; Status: <strong>" + E(loan.status) + "</strong></div>    </div>  </div>";

  // A guarantor name that is blank after trimming prints "None Specified"; otherwise name and
  // phone are escaped separately and joined by an em dash. The result is already HTML, so it is
  // appended below without E.
  const std::string guarantor = store::text::Trim(loan.guarantor_name).empty()
                                    ? std::string("None Specified")
                                    : E(loan.guarantor_name) + " \u2014 " + E(loan.guarantor_phone);
  h += "  <div class=\"jr-grid\">";
  h += "    <div class=\"jr-kv\"><strong>Borrower Name:</strong> " + E(loan.borrower_name) + " (" +
       E(borrower.borrower_code) + ")</div>";
  h += "    <div class=\"jr-kv\"><strong>National ID / Phone:</strong> " + E(borrower.national_id) +
       " &bull; " + E(loan.borrower_phone) + "</div>";
  h += "    <div class=\"jr-kv\"><strong>Business / Employer:</strong> " +
       E(borrower.business_employer) + "</div>";
  h += "    <div class=\"jr-kv\"><strong>Loan Officer:</strong> " + E(loan.loan_officer) + "</div>";
  h += "    <div class=\"jr-kv\"><strong>Collateral Security:</strong> " + E(loan.collateral_desc) +
       " (Est. " + MoneyHtml(loan.collateral_value_kes) + ")</div>";
  h += "    <div class=\"jr-kv\"><strong>Guarantor:</strong> " + guarantor + "</div>";
  h += "  </div>";

  h += "  <div class=\"jr-grid\">";
  h += "    <div class=\"jr-kv\"><strong>Approved Principal:</strong> " +
       MoneyHtml(loan.principal_kes) + "      <br><strong>Processing Fee:</strong> " +
       MoneyHtml(loan.processing_fee_kes) +
       "      <br><strong>Net Disbursed Cash:</strong> <strong>" +
       MoneyHtml(loan.net_disbursed_kes) + "</strong></div>";
  // The rate always shows two decimals, e.g. 12.5 prints as "12.50%"; term_count is printed as an
  // integer next to the unit label chosen above.
  h += "    <div class=\"jr-kv\"><strong>Interest Terms:</strong> " +
       Fixed(loan.interest_rate_pct, 2) + "% (" + mode_label + ") for " +
       std::to_string(loan.term_count) + " " + unit_label +
       "      <br><strong>Total Interest:</strong> " + MoneyHtml(loan.total_interest_kes) +
       "      <br><strong>First Due / Maturity:</strong> " + E(loan.next_due_date) + " &rarr; " +
       E(loan.maturity_date) + "</div>";
  h += "  </div>";

  // The words come from total_payable_kes, the same figure printed as the right-hand total, so
  // both halves of the band describe one amount.
  h += "  <div class=\"jr-tot\">    <div><div style=\"font-size:11px;color:#475569;"
       "font-weight:800\">TOTAL REPAYABLE IN WORDS</div>      <div style=\"font-weight:800\">" +
       E(TLoanBookDB::AmountInWords(loan.total_payable_kes)) + "</div>";
  h += "      <div style=\"font-size:11.5px;color:#475569;margin-top:2px\">" +
       E(settings.paybill_till_info) + "</div>    </div>";
  // The brand colour is escaped too, because it lands inside a style attribute.
  h += "    <div style=\"text-align:right\"><div style=\"font-size:11px;font-weight:800;color:" +
       E(color) +
       "\">INSTALLMENT (EMI) / TOTAL PAYABLE</div>      <div style=\"font-size:19px;"
       "font-weight:900\">" +
       MoneyHtml(loan.installment_kes) + " / " + MoneyHtml(loan.total_payable_kes) +
       "</div></div>  </div>";

  h += "  <div class=\"jr-table-wrap\"><table class=\"jr-tbl\">    <thead><tr><th>No.</th><th>"
       "Due Date</th><th class=\"jr-num\">Opening Bal</th><th class=\"jr-num\">Principal</th>"
       "<th class=\"jr-num\">Interest</th><th class=\"jr-num\">Installment (KES)</th><th "
       "class=\"jr-num\">Closing Bal</th></tr></thead>    <tbody>";
  // The totals are summed from the schedule lines, not taken from the loan record, and rounded
  // with RoundMoney after each addition so floating error does not build up over many lines.
  double principal_sum = 0, interest_sum = 0, total_sum = 0;
  for (const store::TScheduleItem& line : schedule) {
    // Each line's number, due date and five money cells fill the placeholders in order; only the
    // due date needs E, since MoneyHtml already escapes the money cells.
    h += fmt::format(
        "<tr><td><strong>#{}</strong></td><td>{}</td><td class=\"jr-num\">{}</td><td "
        "class=\"jr-num\">{}</td><td class=\"jr-num\">{}</td><td class=\"jr-num\"><strong>{}"
        "</strong></td><td class=\"jr-num\">{}</td></tr>",
        line.number, E(line.due_date), MoneyHtml(line.opening_balance), MoneyHtml(line.principal),
        MoneyHtml(line.interest), MoneyHtml(line.total), MoneyHtml(line.closing_balance));
    principal_sum = TLoanBookDB::RoundMoney(principal_sum + line.principal);
    interest_sum = TLoanBookDB::RoundMoney(interest_sum + line.interest);
    total_sum = TLoanBookDB::RoundMoney(total_sum + line.total);
  }
  h += "</tbody>    <tfoot><tr><td colspan=\"3\">SCHEDULE TOTALS</td><td class=\"jr-num\">" +
       MoneyHtml(principal_sum) + "</td>      <td class=\"jr-num\">" + MoneyHtml(interest_sum) +
       "</td>      <td class=\"jr-num\">" + MoneyHtml(total_sum) +
       "</td>      <td class=\"jr-num\">KES 0.00</td></tr></tfoot>  </table></div>";

  // The penalty rate in the covenant comes from the institution settings with one decimal, not
  // from the loan record, so editing the settings changes what an agreement prints when it is
  // rendered again.
  h += "  <div class=\"jr-clause\"><strong>Loan Repayment Covenant:</strong> I, <strong>" +
       E(loan.borrower_name) +
       "</strong>, acknowledge receipt of the credit facility above and undertake to remit "
       "each scheduled installment on or before its due date. Late installments attract a "
       "late penalty of " +
       Fixed(settings.late_penalty_pct, 1) +
       "% after the grace period. All repayments are applied first to penalties, then "
       "interest, then principal.</div>";

  h += "  <div class=\"jr-signs\">    <div><div class=\"jr-sign-line\">Borrower Signature &amp; "
       "ID</div></div>    <div><div class=\"jr-sign-line\">Guarantor Signature</div></div>";
  // The third signature line joins two configured titles with a slash.
  h += "    <div><div class=\"jr-sign-line\">" + E(settings.sign1_title) + " / " +
       E(settings.sign2_title) + "</div></div>  </div>";

  // The barcode is drawn from the loan number; the stamp gets the disbursement date and the word
  // chosen by IsSettled, SETTLED or DISBURSED.
  h += "  <div class=\"jr-foot\"><div>" + BarcodeSvg(loan.loan_no) +
       "    <div class=\"jr-sub\" style=\"margin-top:6px\">" + E(settings.receipt_footer) +
       "</div></div>" + StampSvg(settings, loan.disbursed_date, status_word) + "</div></div>";
  return h;
}

}  // namespace zendra::documents
