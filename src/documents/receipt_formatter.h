#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/loan_book_db.h"
#include "store/records.h"

namespace zendra::documents {

// The printable documents of the loan book, built as self-contained HTML fragments in one
// shared look, plus the 42-column thermal receipt and the portfolio CSV. Stateless; every
// value from the database or the user passes through HtmlEscape (or CsvQuote).
class TReceiptFormatter {
 public:
  // Styling kit.
  static std::string HtmlEscape(std::string_view text);
  // The trimmed brand colour when it is a safe CSS colour, otherwise "#4f46e5".
  static std::string BrandColor(const store::TLoanSettings& settings);
  static std::string CrestHtml(const store::TLoanSettings& settings, int32_t size_px);
  static std::string StampSvg(const store::TLoanSettings& settings, std::string_view date_text,
                              std::string_view centre_word);
  static std::string BarcodeSvg(std::string_view text);
  static std::string StyleSheet(std::string_view brand_color);
  // Writes a whole HTML page holding one statement, atomically. Throws on failure.
  static bool ReportPage(store::TLoanBookDB& db, std::string_view report_kind,
                         const std::filesystem::path& destination);

  // Loan agreement with its schedule.
  static std::string LoanAgreementHtml(const store::TLoanRecord& loan,
                                       const store::TBorrowerRecord& borrower,
                                       const store::TScheduleItemArray& schedule,
                                       const store::TLoanSettings& settings);

  // Receipts: A4 HTML and the 80 mm thermal text (lines joined by CR LF).
  static std::string ReceiptHtml(const store::TRepaymentRecord& repayment,
                                 const store::TLoanRecord& loan,
                                 const store::TLoanSettings& settings);
  static std::string ThermalReceiptText(const store::TRepaymentRecord& repayment,
                                        const store::TLoanRecord& loan,
                                        const store::TLoanSettings& settings);
  // Line routines of the thermal text, 42 bytes wide; never cut a UTF-8 character in half.
  static std::string CenterLine(std::string_view text);
  static std::string LabelValueLine(std::string_view label, std::string_view value);
  static std::vector<std::string> WrapLines(std::string_view text, bool centred);

  // The four statements: "repayments", "overdue", "interest_income", anything else the
  // portfolio summary.
  static std::string PortfolioReportHtml(store::TLoanBookDB& db, std::string_view report_kind);

  // The whole loan book as CSV, oldest loan first, written atomically. Throws on failure.
  // A text cell that a spreadsheet would run as a formula (it opens with "=", "+", "-", "@",
  // a tab or a CR and is not a plain signed number) is written with a leading apostrophe.
  static bool PortfolioCsv(store::TLoanBookDB& db, const std::filesystem::path& destination);
  static std::string CsvQuote(std::string_view text);
};

}  // namespace zendra::documents
