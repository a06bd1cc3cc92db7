// The whole loan book as one CSV file, one line per loan, oldest first.
#include <string>

#include <fmt/format.h>

#include "documents/document_text.h"
#include "documents/receipt_formatter.h"
#include "platform/files.h"
#include "store/loan_book_db.h"

namespace zendra::documents {
namespace {

using detail::Fixed;

// A signed decimal such as "+254700000000" or "-12.50": a spreadsheet reads it as a number,
// never as a formula, so it is left as it is.
bool IsPlainNumber(std::string_view text) {
  size_t i = (text.starts_with('+') || text.starts_with('-')) ? 1 : 0;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      ++digits;
    else if (text[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits > 0;
}

// Borrower names and phones come from whoever fills in the forms; a spreadsheet would run a
// field that opens with "=", "+", "-" or "@" as a formula (DDE commands and links included).
// Such a field gets a leading apostrophe, which the spreadsheet shows and never runs.
std::string InertCell(const std::string& text) {
  if (text.empty() || IsPlainNumber(text)) return text;
  const char first = text.front();
  if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
      first == '\r')
    return "'" + text;
  return text;
}

}  // namespace

std::string TReceiptFormatter::CsvQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool TReceiptFormatter::PortfolioCsv(store::TLoanBookDB& db,
                                     const std::filesystem::path& destination) {
  const auto Q = [](const std::string& text) { return CsvQuote(InertCell(text)); };
  std::string csv =
      "LoanNo,DisbursedDate,BorrowerName,Phone,PrincipalKES,InterestMode,RatePct,TermCount,"
      "TermUnit,ProcessingFeeKES,TotalInterestKES,TotalPayableKES,PenaltiesKES,TotalPaidKES,"
      "BalanceDueKES,NextDueDate,Status\r\n";
  store::TSqlStatement q = db.OpenQuery("SELECT * FROM loans ORDER BY id ASC;");
  while (q.Step()) {
    csv += fmt::format(
        "{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", Q(q.Text("loan_no")),
        Q(q.Text("disbursed_date")), Q(q.Text("borrower_name")), Q(q.Text("borrower_phone")),
        Fixed(q.Double("principal_kes"), 2), Q(q.Text("interest_mode")),
        Fixed(q.Double("interest_rate_pct"), 2), q.Int("term_count"), Q(q.Text("term_unit")),
        Fixed(q.Double("processing_fee_kes"), 2), Fixed(q.Double("total_interest_kes"), 2),
        Fixed(q.Double("total_payable_kes"), 2), Fixed(q.Double("total_penalties_kes"), 2),
        Fixed(q.Double("total_paid_kes"), 2), Fixed(q.Double("balance_due_kes"), 2),
        Q(q.Text("next_due_date")), Q(q.Text("status")));
  }
  platform::AtomicWriteFile(destination, csv);
  return true;
}

}  // namespace zendra::documents
