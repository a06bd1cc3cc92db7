/*
 * Tests the receipt formatter in three parts: its plain-text layout helpers for 42-column lines,
 * the HTML repayment receipt, and the thermal receipt text. The helpers count bytes, not
 * characters, and never split a multi-byte UTF-8 letter; they stop before it instead. The fixture
 * describes the first instalment of a reducing loan plus a penalty, and Settle turns it into the
 * closing payment. Expected strings are built with Sp and Rep so widths can be checked by
 * arithmetic.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/receipt_formatter.h"

namespace zendra::documents {
namespace {

using F = TReceiptFormatter;
using Lines = std::vector<std::string>;

std::string Sp(size_t n) { return std::string(n, ' '); }
std::string Rep(size_t n, const std::string& piece) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}
const std::string kE = "\xc3\xa9";  // U+00E9, two bytes

// Text is trimmed, then padded on the left by half the free space rounded down, with no right
// padding. For example, abc gets (42 - 3) / 2 = 19 spaces and an empty line gets 21. Text of 41 or
// more bytes gets no padding, and longer text is cut to 42 bytes.
TEST(CenterLineTest, PadsOnTheLeftOnlyAndCutsAt42Bytes) {
  const struct {
    std::string in, out;
  } cases[] = {{"abc", Sp(19) + "abc"},
               {"  x  ", Sp(20) + "x"},
               {"", Sp(21)},
               {Rep(40, "a"), Sp(1) + Rep(40, "a")},
               {Rep(41, "a"), Rep(41, "a")},
               {Rep(42, "a"), Rep(42, "a")},
               {Rep(50, "a"), Rep(42, "a")},
               // The 42nd byte starts a two-byte letter, which goes whole.
               {Rep(41, "a") + kE, Rep(41, "a")}};
  for (const auto& c : cases) EXPECT_EQ(F::CenterLine(c.in), c.out) << "[" << c.in << "]";
}

// The value is trimmed and capped at 22 bytes. The label is trimmed and capped at 41 minus the
// value's length, and spaces fill the gap so every line is exactly 42 bytes, as in 17 + 12 + 13
// for the total line. The two-byte-letter label keeps 20 letters, 40 bytes, which is the cap for a
// one-byte value.
TEST(LabelValueLineTest, ValueEndsAtColumn42) {
  const struct {
    std::string label, value, out;
  } cases[] = {
      {"TOTAL PAID TODAY:", "KES 12,618.83", "TOTAL PAID TODAY:" + Sp(12) + "KES 12,618.83"},
      // A 30-character name keeps its first 22 characters.
      {"Borrower:", "Wanjiku Njeri Kamau-Otieno Ltd",
       "Borrower:" + Sp(11) + "Wanjiku Njeri Kamau-Ot"},
      {"  Date: ", " 2025-03-14 ", "Date:" + Sp(27) + "2025-03-14"},
      // The label gives way to the value: at most 41 minus the value's length.
      {Rep(45, "A"), "X", Rep(40, "A") + " X"},
      {"Ref:", "", "Ref:" + Sp(38)},
      // Cutting the value to 22 bytes would split the last letter; it goes whole.
      {"Name:", "a" + Rep(11, kE), "Name:" + Sp(16) + "a" + Rep(10, kE)},
      {Rep(25, "\xc3\x96"), "X", Rep(20, "\xc3\x96") + " X"},
  };
  for (const auto& c : cases) {
    const std::string line = F::LabelValueLine(c.label, c.value);
    EXPECT_EQ(line, c.out) << "[" << c.label << "|" << c.value << "]";
    EXPECT_EQ(line.size(), 42u) << "[" << c.label << "|" << c.value << "]";
  }
}

// Input is trimmed, and blank input gives no lines. A line breaks at the last space at index 12 or
// later, and a space just after the 42nd byte also counts; the space itself is dropped. With no
// such space the line is cut at 42 bytes, or one letter earlier if the cut would split it.
TEST(WrapLinesTest, BreaksAtTheLastSpaceFromColumn42DownTo13) {
  const struct {
    std::string in;
    Lines out;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"  short ", {"short"}},
      {Rep(50, "x"), {Rep(42, "x"), Rep(8, "x")}},
      {Rep(41, "a") + " " + Rep(10, "b"), {Rep(41, "a"), Rep(10, "b")}},
      {Rep(42, "a") + " bbbbb", {Rep(42, "a"), "bbbbb"}},
      {Rep(12, "a") + " " + Rep(40, "b"), {Rep(12, "a"), Rep(40, "b")}},
      // A space in column 12 is too early: the line is cut hard at 42.
      {Rep(11, "a") + " " + Rep(40, "b"), {Rep(11, "a") + " " + Rep(30, "b"), Rep(10, "b")}},
      {Rep(41, "a") + kE + "bbb", {Rep(41, "a"), kE + "bbb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(F::WrapLines(c.in, false), c.out) << "[" << c.in << "]";
}

// With centring on, each piece is centred as CenterLine does it: pieces of 41, 40 and 17
// characters get 0, 1 and 12 spaces.
TEST(WrapLinesTest, CentresEachPieceOfALongFooter) {
  const std::string footer =  // 100 characters
      "Prompt repayments grow your credit limit. Thank you for banking with Zendra Credit "
      "today and always!";
  EXPECT_EQ(F::WrapLines(footer, true), (Lines{"Prompt repayments grow your credit limit.",
                                               Sp(1) + "Thank you for banking with Zendra Credit",
                                               Sp(12) + "today and always!"}));
}

class ReceiptTest : public ::testing::Test {
 protected:
  ReceiptTest() {
    settings_.institution_name = "Zendra Credit & Microfinance";
    settings_.address_line = "Biashara Plaza, Nairobi";
    settings_.phone_email = "+254 700 000 000 | info@example.com";
    settings_.paybill_till_info = "M-Pesa Paybill: 000000";
    settings_.receipt_footer = "Thank you";
    settings_.brand_color = "#0f766e";

    // The first instalment of 10,000 at 10 % over 4 months, reducing, plus a 50 penalty.
    repayment_.receipt_no = "RPY-2025-0001";
    repayment_.loan_no = "LN-2025-0001";
    repayment_.borrower_name = "Jane Doe";
    repayment_.payment_date = "2025-03-14";
    // The amount is 50 penalty + 1,000 interest + 2,154.71 principal = 3,204.71. The balance after
    // is 12,618.83 - 3,154.71 = 9,464.12.
    repayment_.amount_paid_kes = 3204.71;
    repayment_.penalty_alloc_kes = 50;
    repayment_.interest_alloc_kes = 1000;
    repayment_.principal_alloc_kes = 2154.71;
    repayment_.balance_after_kes = 9464.12;
    repayment_.payment_mode = "M-Pesa";
    repayment_.mpesa_ref = "QAB12CD34";
    repayment_.received_by = "Teller";

    loan_.loan_no = "LN-2025-0001";
    loan_.status = "ACTIVE";
    loan_.next_due_date = "2025-04-14";
  }

  // The loan as the payment that cleared it leaves it.
  void Settle() {
    repayment_.balance_after_kes = 0;
    loan_.status = "CLOSED";
    loan_.next_due_date = "2025-06-14";
  }

  store::TLoanSettings settings_;
  store::TRepaymentRecord repayment_;
  store::TLoanRecord loan_;
};

// Settings text is escaped like any other text, so & becomes &amp;. The channel adds the reference
// in parentheses, and the allocation rows list penalty, interest and principal in that order,
// followed by the total and the balance. An open loan's band shows the remaining balance and the
// next due date joined by a bullet. The seal reads PAID.
TEST_F(ReceiptTest, HtmlReceiptIsAssembledInOrder) {
  const std::string expected =
      F::StyleSheet("#0f766e") + "<div class=\"jr-paper\">" + "  <div class=\"jr-hdr\">" +
      "    <div class=\"jr-brand\">" + F::CrestHtml(settings_, 58) + "<div>" +
      "      <h2 class=\"jr-title\">" + "Zendra Credit &amp; Microfinance" + "</h2>" +
      "      <div class=\"jr-sub\">" + "Biashara Plaza, Nairobi" + " &bull; " +
      "+254 700 000 000 | info@example.com" + "</div>" + "      <div class=\"jr-sub\">" +
      "M-Pesa Paybill: 000000" + "</div>" + "    </div></div>" +
      // document box
      "    <div class=\"jr-docbox\">" +
      "      <span class=\"jr-badge\">OFFICIAL REPAYMENT RECEIPT</span>" +
      "      <div style=\"font-size:16px;font-weight:900;margin-top:6px\">" + "RPY-2025-0001" +
      "</div>" + "      <div class=\"jr-sub\">Date: " + "2025-03-14" + "</div>" + "    </div>" +
      "  </div>" +
      // facts
      "  <div class=\"jr-grid\">" + "    <div class=\"jr-kv\"><strong>Borrower:</strong> " +
      "Jane Doe" + "</div>" + "    <div class=\"jr-kv\"><strong>Loan Account No:</strong> " +
      "LN-2025-0001" + "</div>" + "    <div class=\"jr-kv\"><strong>Payment Channel:</strong> " +
      "M-Pesa (Ref: QAB12CD34)" + "</div>" +
      "    <div class=\"jr-kv\"><strong>Received By:</strong> " + "Teller" + "</div>" + "  </div>" +
      // allocation table
      "  <div class=\"jr-table-wrap\"><table class=\"jr-tbl\">" +
      "    <thead><tr><th>Repayment Allocation Line</th><th class=\"jr-num\">Amount (KES)</th>"
      "</tr></thead>" +
      "    <tbody>" +
      "      <tr><td>1. Late Penalty Allocation</td><td class=\"jr-num\">KES 50.00</td></tr>" +
      "      <tr><td>2. Interest Allocation</td><td class=\"jr-num\">KES 1,000.00</td></tr>" +
      "      <tr><td>3. Principal Reduction Allocation</td><td class=\"jr-num\">KES 2,154.71"
      "</td></tr>" +
      "      <tr><td><strong>TOTAL REPAYMENT RECEIVED</strong></td><td class=\"jr-num\"><strong>"
      "KES 3,204.71</strong></td></tr>" +
      "      <tr><td><strong>OUTSTANDING BALANCE AFTER PAYMENT</strong></td><td "
      "class=\"jr-num\"><strong>KES 9,464.12</strong></td></tr>" +
      "    </tbody>" + "  </table></div>" +
      // totals band
      "  <div class=\"jr-tot\">" +
      "    <div><div style=\"font-size:11px;color:#475569;font-weight:800\">AMOUNT RECEIVED IN "
      "WORDS</div>" +
      "      <div style=\"font-weight:800\">" +
      "Kenya Shillings Three Thousand Two Hundred Four and 71/100 Only" + "</div>" +
      "      <div style=\"font-size:12px;color:#0f172a;font-weight:700;margin-top:3px\">" +
      "Remaining Balance: KES 9,464.12 \u2022 Next Due: 2025-04-14" + "</div>" + "    </div>" +
      "    <div style=\"text-align:right\"><div style=\"font-size:11px;font-weight:800;color:"
      "#0f766e\">AMOUNT PAID</div>" +
      "      <div style=\"font-size:22px;font-weight:900\">" + "KES 3,204.71" + "</div></div>" +
      "  </div>" +
      // footer
      "  <div class=\"jr-foot\"><div>" + F::BarcodeSvg("RPY-2025-0001") +
      "    <div class=\"jr-sub\" style=\"margin-top:6px\">" + "Thank you" + "</div></div>" +
      F::StampSvg(settings_, "2025-03-14", "PAID") + "</div>" + "</div>";
  EXPECT_EQ(F::ReceiptHtml(repayment_, loan_, settings_), expected);
}

// After the closing payment, the band shows the settled banner instead of the remaining balance,
// and the seal becomes CLEARED.
TEST_F(ReceiptTest, HtmlReceiptOfTheClosingPaymentShowsTheSettledLoan) {
  Settle();
  const std::string html = F::ReceiptHtml(repayment_, loan_, settings_);
  EXPECT_NE(html.find("margin-top:3px\">LOAN FULLY SETTLED \u2014 CLOSED (KES 0.00 BALANCE)"
                      "</div>"),
            std::string::npos);
  EXPECT_EQ(html.find("Remaining Balance:"), std::string::npos);
  EXPECT_NE(html.find(F::StampSvg(settings_, "2025-03-14", "CLEARED")), std::string::npos);
}

// A whitespace-only reference leaves the channel as the bare mode. The notes are escaped and
// placed before the footer text with a bullet between them. O'Neil keeps its apostrophe, while the
// double quotes become &quot;.
TEST_F(ReceiptTest, HtmlReceiptChannelAndFooterFollowReferenceAndNotes) {
  repayment_.payment_mode = "Cash";
  repayment_.mpesa_ref = "  ";
  repayment_.notes = "<b>late</b> & sorry";
  repayment_.borrower_name = "O'Neil & \"Sons\"";
  const std::string html = F::ReceiptHtml(repayment_, loan_, settings_);
  EXPECT_NE(html.find("<strong>Payment Channel:</strong> Cash</div>"), std::string::npos);
  EXPECT_NE(html.find("<strong>Borrower:</strong> O'Neil &amp; &quot;Sons&quot;</div>"),
            std::string::npos);
  EXPECT_NE(html.find("margin-top:6px\">Notes: &lt;b&gt;late&lt;/b&gt; &amp; sorry \u2022 "
                      "Thank you</div>"),
            std::string::npos);
  EXPECT_EQ(html.find("<b>late"), std::string::npos);
}

// Lines are joined by CRLF with none after the last. The name is upper-cased and centred, so its
// 13 letters get 14 spaces, and the empty address line is left out. Each field is a
// LabelValueLine, so Borrower: is 9 + 25 + 8 = 42 bytes and the column header is 20 + 12 + 10 =
// 42.
TEST_F(ReceiptTest, ThermalReceiptLaysOutEveryLine) {
  settings_.institution_name = "Zendra Credit";
  settings_.address_line = "";
  settings_.phone_email = "0700 000 000";
  const std::string eq(42, '='), dash(42, '-');
  const Lines lines = {Sp(14) + "ZENDRA CREDIT",
                       Sp(15) + "0700 000 000",
                       eq,
                       Sp(8) + "OFFICIAL REPAYMENT RECEIPT",
                       dash,
                       "Receipt No:" + Sp(18) + "RPY-2025-0001",
                       "Date:" + Sp(27) + "2025-03-14",
                       "Loan Account:" + Sp(17) + "LN-2025-0001",
                       "Borrower:" + Sp(25) + "Jane Doe",
                       "Payment Mode:" + Sp(23) + "M-Pesa",
                       "Ref Code:" + Sp(24) + "QAB12CD34",
                       "Received By:" + Sp(24) + "Teller",
                       dash,
                       "ALLOCATION BREAKDOWN" + Sp(12) + "AMOUNT KES",
                       dash,
                       "Late Penalty Cleared:" + Sp(12) + "KES 50.00",
                       "Interest Paid:" + Sp(16) + "KES 1,000.00",
                       "Principal Reduced:" + Sp(12) + "KES 2,154.71",
                       eq,
                       "TOTAL PAID TODAY:" + Sp(13) + "KES 3,204.71",
                       eq,
                       "BALANCE REMAINING:" + Sp(12) + "KES 9,464.12",
                       "Next Due Date:" + Sp(18) + "2025-04-14",
                       dash,
                       Sp(16) + "Thank you"};
  std::string expected;
  for (const std::string& line : lines) expected += (expected.empty() ? "" : "\r\n") + line;
  EXPECT_EQ(F::ThermalReceiptText(repayment_, loan_, settings_), expected);
}

// The settled receipt ends with the balance line, the banner centred with (42 - 35) / 2 = 3
// spaces, and a dash rule; an empty footer adds no line. There is no Ref Code line without a
// reference and no Next Due Date line once the loan is settled, and the notes text does not
// appear.
TEST_F(ReceiptTest, ThermalReceiptOfTheClosingPaymentEndsWithTheSettledBanner) {
  Settle();
  repayment_.mpesa_ref = "";
  repayment_.notes = "never printed";
  settings_.receipt_footer = "";
  const std::string text = F::ThermalReceiptText(repayment_, loan_, settings_);
  const std::string tail = "BALANCE REMAINING:" + Sp(16) + "KES 0.00\r\n" + Sp(3) +
                           "*** LOAN FULLY SETTLED - CLOSED ***\r\n" + std::string(42, '-');
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(text.find("Ref Code:"), std::string::npos);
  EXPECT_EQ(text.find("Next Due Date:"), std::string::npos);
  EXPECT_EQ(text.find("never printed"), std::string::npos);
}

}  // namespace
}  // namespace zendra::documents
