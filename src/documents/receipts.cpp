// Repayment receipts: the A4 HTML receipt and the 42-column thermal text.
#include <algorithm>
#include <string>
#include <vector>

#include "documents/document_text.h"
#include "documents/receipt_formatter.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::documents {
namespace {

using store::TLoanBookDB;
using store::text::Trim;

// Thermal line width in bytes. Every line routine measures bytes, so a multi-byte character uses
// more than one column of this budget.
constexpr size_t kWidth = 42;

// Takes the longest prefix of at most max_bytes that ends on a UTF-8 character boundary.
std::string_view Cut(std::string_view text, size_t max_bytes) {
  return text.substr(0, detail::Utf8Prefix(text, max_bytes));
}

// A blank or whitespace-only reference shows the mode alone; otherwise the reference is appended
// as stored, untrimmed.
std::string PaymentChannel(const store::TRepaymentRecord& repayment) {
  if (Trim(repayment.mpesa_ref).empty()) return repayment.payment_mode;
  return repayment.payment_mode + " (Ref: " + repayment.mpesa_ref + ")";
}

// Appends in order, so the wrapped lines of each block keep their sequence.
void AppendAll(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

}  // namespace

// The settled flag chooses both the status line and the seal word (CLEARED or PAID). All stored
// text goes through E and all amounts through MoneyHtml.
std::string TReceiptFormatter::ReceiptHtml(const store::TRepaymentRecord& repayment,
                                           const store::TLoanRecord& loan,
                                           const store::TLoanSettings& settings) {
  using detail::MoneyHtml;
  const auto E = [](std::string_view text) { return HtmlEscape(text); };
  const bool settled = detail::IsSettled(loan);
  // The validated colour feeds the style sheet and the AMOUNT PAID label.
  const std::string color = BrandColor(settings);

  std::string h = StyleSheet(color);
  h += "<div class=\"jr-paper\">  <div class=\"jr-hdr\">    <div class=\"jr-brand\">";
  h += CrestHtml(settings, 58);
  h += "<div>      <h2 class=\"jr-title\">" + E(settings.institution_name) + "</h2>";
  h += "      <div class=\"jr-sub\">" + E(settings.address_line) + " &bull; " +
       E(settings.phone_email) + "</div>";
  h += "      <div class=\"jr-sub\">" + E(settings.paybill_till_info) + "</div>    </div></div>";

  h += "    <div class=\"jr-docbox\">      <span class=\"jr-badge\">OFFICIAL REPAYMENT RECEIPT"
       "</span>      <div style=\"font-size:16px;font-weight:900;margin-top:6px\">" +
       E(repayment.receipt_no) +
       "</div>      <div class=\"jr-sub\">Date: " + E(repayment.payment_date) +
       "</div>    </div>  </div>";

  h += "  <div class=\"jr-grid\">    <div class=\"jr-kv\"><strong>Borrower:</strong> " +
       E(repayment.borrower_name) + "</div>";
  h += "    <div class=\"jr-kv\"><strong>Loan Account No:</strong> " + E(repayment.loan_no) +
       "</div>";
  h += "    <div class=\"jr-kv\"><strong>Payment Channel:</strong> " +
       E(PaymentChannel(repayment)) + "</div>";
  h += "    <div class=\"jr-kv\"><strong>Received By:</strong> " + E(repayment.received_by) +
       "</div>  </div>";

  h += "  <div class=\"jr-table-wrap\"><table class=\"jr-tbl\">    <thead><tr><th>Repayment "
       "Allocation Line</th><th class=\"jr-num\">Amount (KES)</th></tr></thead>    <tbody>";
  // Rows show the stored split in the order penalty, interest, principal. The total row shows
  // amount_paid_kes itself, not a sum of the three rows.
  h += "      <tr><td>1. Late Penalty Allocation</td><td class=\"jr-num\">" +
       MoneyHtml(repayment.penalty_alloc_kes) + "</td></tr>";
  h += "      <tr><td>2. Interest Allocation</td><td class=\"jr-num\">" +
       MoneyHtml(repayment.interest_alloc_kes) + "</td></tr>";
  h += "      <tr><td>3. Principal Reduction Allocation</td><td class=\"jr-num\">" +
       MoneyHtml(repayment.principal_alloc_kes) + "</td></tr>";
  h += "      <tr><td><strong>TOTAL REPAYMENT RECEIVED</strong></td><td class=\"jr-num\">"
       "<strong>" +
       MoneyHtml(repayment.amount_paid_kes) + "</strong></td></tr>";
  h += "      <tr><td><strong>OUTSTANDING BALANCE AFTER PAYMENT</strong></td><td "
       "class=\"jr-num\"><strong>" +
       MoneyHtml(repayment.balance_after_kes) + "</strong></td></tr>    </tbody>  </table></div>";

  // Each part is already HTML (fixed text, MoneyHtml output, the escaped due date), so the line is
  // inserted later without escaping again.
  const std::string status_line =
      settled ? std::string("LOAN FULLY SETTLED \u2014 CLOSED (KES 0.00 BALANCE)")
              : "Remaining Balance: " + MoneyHtml(repayment.balance_after_kes) +
                    " \u2022 Next Due: " + E(loan.next_due_date);
  h += "  <div class=\"jr-tot\">    <div><div style=\"font-size:11px;color:#475569;"
       "font-weight:800\">AMOUNT RECEIVED IN WORDS</div>      <div style=\"font-weight:800\">" +
       E(TLoanBookDB::AmountInWords(repayment.amount_paid_kes)) + "</div>";
  h += "      <div style=\"font-size:12px;color:#0f172a;font-weight:700;margin-top:3px\">" +
       status_line + "</div>    </div>";
  h += "    <div style=\"text-align:right\"><div style=\"font-size:11px;font-weight:800;color:" +
       E(color) + "\">AMOUNT PAID</div>      <div style=\"font-size:22px;font-weight:900\">" +
       MoneyHtml(repayment.amount_paid_kes) + "</div></div>  </div>";

  // Blank notes leave only the configured footer; otherwise the notes come first, joined to it by
  // a bullet.
  const std::string footer_line =
      Trim(repayment.notes).empty()
          ? E(settings.receipt_footer)
          : "Notes: " + E(repayment.notes) + " \u2022 " + E(settings.receipt_footer);
  // The barcode encodes the receipt number and the seal carries the payment date, so both match
  // the header box.
  h += "  <div class=\"jr-foot\"><div>" + BarcodeSvg(repayment.receipt_no) +
       "    <div class=\"jr-sub\" style=\"margin-top:6px\">" + footer_line + "</div></div>" +
       StampSvg(settings, repayment.payment_date, settled ? "CLEARED" : "PAID") + "</div></div>";
  return h;
}

// Pads on the left only, by half the slack rounded down. Example: "OFFICIAL REPAYMENT RECEIPT" is
// 26 bytes, giving (42 - 26) / 2 = 8 spaces. Text of 42 bytes or more is cut at a character
// boundary with no padding.
std::string TReceiptFormatter::CenterLine(std::string_view text) {
  const std::string_view t = Trim(text);
  if (t.size() < kWidth) return std::string((kWidth - t.size()) / 2, ' ') + std::string(t);
  return std::string(Cut(t, kWidth));
}

// The value is cut to 22 bytes and right-aligned. The label gets 41 bytes minus the value, so it
// always has at least 19. Example: "Receipt No:" (11 bytes) and a 10-byte value use 21, so the gap
// is 21 spaces and the line is exactly 42.
std::string TReceiptFormatter::LabelValueLine(std::string_view label, std::string_view value) {
  const std::string_view v = Cut(Trim(value), 22);
  const size_t label_room = std::max<size_t>(4, kWidth - 1 - v.size());
  const std::string_view l = Cut(Trim(label), label_room);
  const size_t used = l.size() + v.size();
  // When label and value fill 41 bytes or more, one space still separates them, and the final Cut
  // keeps the line within 42.
  const size_t gap = used >= kWidth - 1 ? 1 : kWidth - used;
  const std::string line = std::string(l) + std::string(gap, ' ') + std::string(v);
  return std::string(Cut(line, kWidth));
}

std::vector<std::string> TReceiptFormatter::WrapLines(std::string_view text, bool centred) {
  std::vector<std::string> lines;
  // Each piece is trimmed before it is centred or cut, so a break space never shows at either end.
  auto emit = [&lines, centred](std::string_view piece) {
    piece = Trim(piece);
    lines.push_back(centred ? CenterLine(piece) : std::string(Cut(piece, kWidth)));
  };
  // Empty or all-space text yields no lines at all.
  std::string_view rest = Trim(text);
  while (rest.size() > kWidth) {
    // The last space among columns 13 to 42 ends the piece; with none, the piece is cut
    // hard at 42 bytes, backed off so that no UTF-8 character is split.
    size_t piece_length = 0;
    // The scan runs down from index 41 and stops after 12, so a break keeps at least 13 bytes on
    // the line. The loop ends at 11, so the unsigned counter cannot wrap.
    for (size_t i = kWidth - 1; i >= 12; --i) {
      if (rest[i] == ' ') {
        // The space stays in the piece and is trimmed off by emit.
        piece_length = i + 1;
        break;
      }
    }
    if (piece_length == 0) piece_length = detail::Utf8Prefix(rest, kWidth);
    emit(rest.substr(0, piece_length));
    // Trim skips the spaces after the break so the next line does not start with one. Example: a
    // 50-byte text whose only space is at index 30 becomes a 31-byte piece, emitted as 30 bytes,
    // plus a 19-byte rest.
    rest = Trim(rest.substr(piece_length));
  }
  // The final piece is at most 42 bytes and is emitted whole.
  if (!rest.empty()) emit(rest);
  return lines;
}

// Builds the receipt as a list of lines: a centred header block, '=' and '-' rules, label/value
// rows with FormatKES amounts, and a centred footer. The list is then joined into one text.
std::string TReceiptFormatter::ThermalReceiptText(const store::TRepaymentRecord& repayment,
                                                  const store::TLoanRecord& loan,
                                                  const store::TLoanSettings& settings) {
  const std::string equals_rule(kWidth, '=');
  const std::string dash_rule(kWidth, '-');
  const auto K = [](double kes) { return TLoanBookDB::FormatKES(kes); };

  std::vector<std::string> lines;
  AppendAll(lines, WrapLines(store::text::Upper(settings.institution_name), true));
  AppendAll(lines, WrapLines(settings.address_line, true));
  AppendAll(lines, WrapLines(settings.phone_email, true));

  lines.push_back(equals_rule);
  lines.push_back(CenterLine("OFFICIAL REPAYMENT RECEIPT"));
  lines.push_back(dash_rule);

  lines.push_back(LabelValueLine("Receipt No:", repayment.receipt_no));
  lines.push_back(LabelValueLine("Date:", repayment.payment_date));
  lines.push_back(LabelValueLine("Loan Account:", repayment.loan_no));
  lines.push_back(LabelValueLine("Borrower:", repayment.borrower_name));
  lines.push_back(LabelValueLine("Payment Mode:", repayment.payment_mode));
  // The reference row appears only when a reference is present, so the number of lines varies.
  if (!Trim(repayment.mpesa_ref).empty())
    lines.push_back(LabelValueLine("Ref Code:", repayment.mpesa_ref));
  lines.push_back(LabelValueLine("Received By:", repayment.received_by));

  lines.push_back(dash_rule);
  lines.push_back(LabelValueLine("ALLOCATION BREAKDOWN", "AMOUNT KES"));
  lines.push_back(dash_rule);
  lines.push_back(LabelValueLine("Late Penalty Cleared:", K(repayment.penalty_alloc_kes)));
  lines.push_back(LabelValueLine("Interest Paid:", K(repayment.interest_alloc_kes)));
  lines.push_back(LabelValueLine("Principal Reduced:", K(repayment.principal_alloc_kes)));

  lines.push_back(equals_rule);
  lines.push_back(LabelValueLine("TOTAL PAID TODAY:", K(repayment.amount_paid_kes)));
  lines.push_back(equals_rule);
  lines.push_back(LabelValueLine("BALANCE REMAINING:", K(repayment.balance_after_kes)));

  // A settled loan gets a closing banner in place of the next due date.
  if (detail::IsSettled(loan))
    lines.push_back(CenterLine("*** LOAN FULLY SETTLED - CLOSED ***"));
  else
    lines.push_back(LabelValueLine("Next Due Date:", loan.next_due_date));

  lines.push_back(dash_rule);
  AppendAll(lines, WrapLines(settings.receipt_footer, true));

  // Joins the lines with CR LF between them and none after the last.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= 32) out.pop_back();
  return out;
}

}  // namespace zendra::documents
