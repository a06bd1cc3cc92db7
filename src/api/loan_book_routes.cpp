/*
 * Turns each request into an answer, first trying the interface's static files and then the JSON
 * routes over one loan-book database. Handle wraps Route so that any exception becomes a 500 error
 * envelope. Route serves files without the lock and takes db_lock_ for every database route, so
 * all database work through this class runs one request at a time. Routes that build HTML
 * documents receive the lock and release it once their reads are done, so formatting runs while
 * other requests use the database; the other routes hold it until they return.
 */
#include "api/loan_book_routes.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "api/json_request.h"
#include "api/state_snapshot.h"
#include "documents/receipt_formatter.h"
#include "platform/files.h"
#include "store/text.h"

namespace zendra::api {
namespace {

using documents::TReceiptFormatter;
using store::TLoanBookDB;
using store::text::Trim;

TApiAnswer Json(int status, std::string body) {
  TApiAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

TApiAnswer Ok(const TJson& body) { return Json(200, DumpJson(body)); }
TApiAnswer Refused(int status, std::string_view message) {
  return Json(status, ErrorEnvelope(message));
}

// Each success answer starts from this object, and since TJson keeps insertion order, "ok" is
// always its first member.
TJson OkObject() {
  TJson j;
  j["ok"] = true;
  return j;
}

// The first value of a query parameter, trimmed; empty when absent.
std::string Param(const TApiRequest& request, const char* name) {
  auto it = request.params.find(name);
  return it == request.params.end() ? std::string() : std::string(Trim(it->second));
}

// An absent, blank or non-numeric value reads as 0, which the callers treat as not given.
int32_t IntParam(const TApiRequest& request, const char* name) {
  return ParseInt32(Param(request, name)).value_or(0);
}

const char* ContentTypeFor(const std::filesystem::path& file) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{".html", "text/html; charset=utf-8"},
                {".js", "application/javascript; charset=utf-8"},
                {".mjs", "application/javascript; charset=utf-8"},
                {".css", "text/css; charset=utf-8"},
                {".json", "application/json; charset=utf-8"},
                {".svg", "image/svg+xml"},
                {".png", "image/png"},
                {".ico", "image/x-icon"},
                {".webp", "image/webp"},
                {".ttf", "font/ttf"},
                {".woff2", "font/woff2"},
                {".txt", "text/plain; charset=utf-8"}};
  // The extension is lower-cased, so "APP.JS" matches ".js"; an unknown extension gives null, and
  // StaticFile then falls back to application/octet-stream.
  const std::string ext = store::text::Lower(file.extension().string());
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return nullptr;
}

// A request path that names a file inside the ui folder: no "..", no hidden or empty
// segments, no backslashes, and the resolved file must still lie inside the folder.
std::filesystem::path UiFile(const std::filesystem::path& ui_dir, const std::string& path) {
  // Every refusal returns an empty path, which StaticFile reads as no file.
  if (path.size() < 2 || path[0] != '/') return {};
  const std::string relative = path.substr(1);
  if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
    return {};
  std::filesystem::path rel(relative);
  for (const auto& part : rel) {
    const std::string segment = part.string();
    // Testing for a leading '.' refuses "..", "." and hidden names alike.
    if (segment.empty() || segment[0] == '.') return {};
  }
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(ui_dir, error);
  if (error) return {};
  // weakly_canonical resolves symlinks and ".." in the joined path, so a link that points out of
  // the folder resolves to a path outside root.
  const std::filesystem::path file = std::filesystem::weakly_canonical(root / rel, error);
  if (error) return {};
  // Root must be a prefix of the resolved path, compared element by element, so a sibling folder
  // such as "ui2" does not pass as "ui".
  auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (mismatch.first != root.end()) return {};
  // Directories and missing files also give an empty path, e.g. "/js" when js is a folder.
  if (!std::filesystem::is_regular_file(file, error)) return {};
  return file;
}

TJson QuoteToJSON(const store::TLoanQuote& q) {
  TJson j;
  j["principalKES"] = q.principal;
  j["interestRatePct"] = q.interest_rate_pct;
  j["interestMode"] = q.interest_mode;
  j["termCount"] = q.term_count;
  j["termUnit"] = q.term_unit;
  j["processingFeeKES"] = q.processing_fee;
  j["netDisbursedKES"] = q.net_disbursed;
  j["totalInterestKES"] = q.total_interest;
  j["totalPayableKES"] = q.total_payable;
  j["installmentKES"] = q.installment;
  j["firstDueDate"] = q.first_due_date;
  j["maturityDate"] = q.maturity_date;
  return j;
}

TJson ScheduleToJSON(const store::TScheduleItemArray& schedule) {
  TJson lines = TJson::array();
  for (const auto& s : schedule) {
    TJson line;
    line["number"] = s.number;
    line["dueDate"] = s.due_date;
    line["openingBalanceKES"] = s.opening_balance;
    line["principalKES"] = s.principal;
    line["interestKES"] = s.interest;
    line["totalKES"] = s.total;
    line["closingBalanceKES"] = s.closing_balance;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Recomputes the schedule from the loan's stored terms and disbursement date, relative to `today`;
// the loan agreement prints this schedule.
store::TLoanQuote QuoteOfLoan(const store::TLoanRecord& loan, store::TDate today) {
  return TLoanBookDB::CalculateQuote(loan.principal_kes, loan.interest_rate_pct,
                                     loan.interest_mode, loan.term_count, loan.term_unit,
                                     loan.processing_fee_kes, loan.disbursed_date, today);
}

}  // namespace

TLoanBookRoutes::TLoanBookRoutes(store::TLoanBookDB& db, std::filesystem::path app_dir)
    : db_(db), app_dir_(std::move(app_dir)) {}

// The text of a std::exception goes to the client as the error message, and anything else gets a
// fixed message; both are answered with status 500.
TApiAnswer TLoanBookRoutes::Handle(const TApiRequest& request) {
  try {
    return Route(request);
  } catch (const std::exception& e) {
    return Json(500, ErrorEnvelope(e.what()));
  } catch (...) {
    return Json(500, ErrorEnvelope("Unexpected error."));
  }
}

TApiAnswer TLoanBookRoutes::StaticFile(const TApiRequest& request) const {
  TApiAnswer answer;
  const std::filesystem::path ui = app_dir_ / "ui";
  const std::string path = request.path.empty() ? "/" : request.path;
  if (path == "/" || path == "/index.html") {
    answer.file = ui / "index.html";
  } else if (path == "/fonts/fontawesome.ttf") {
    answer.file = ui / "fontawesome.ttf";
  } else if (!path.starts_with("/api/")) {
    // The interface's own modules, style sheet and icons.
    answer.file = UiFile(ui, path);
  }
  // Paths under /api/ and refused interface paths leave the file empty, which Route reads as a
  // signal to go on to the API routes.
  if (answer.file.empty()) return answer;
  const char* type = ContentTypeFor(answer.file);
  answer.content_type = type ? type : "application/octet-stream";
  // Fonts may be cached for a day (86400 seconds); everything else must be revalidated, so a
  // changed interface file is picked up at once.
  answer.cache_control =
      answer.content_type.starts_with("font/") ? "public, max-age=86400" : "no-cache";
  return answer;
}

TApiAnswer TLoanBookRoutes::Route(const TApiRequest& request) {
  const std::string path = request.path.empty() ? "/" : request.path;
  const std::string& method = request.method;
  // Files are served before the lock is taken, so loading the interface never waits on a database
  // request; only GET and HEAD reach files, and methods compare case-sensitively.
  if (method == "GET" || method == "HEAD") {
    TApiAnswer file = StaticFile(request);
    if (!file.file.empty()) return file;
  }

  // The routes that answer with documents let the lock go once they have read what they
  // print: building and serialising the documents needs no database.
  std::unique_lock lock(db_lock_);
  if (method == "GET" || method == "HEAD") {
    if (path == "/api/state") {
      // The state object is built under the lock and serialised only after the lock is released.
      TJson state = BuildStateObject(db_);
      lock.unlock();
      return Json(200, DumpJson(state));
    }
    if (path == "/api/loan-view") return LoanView(request, lock);
    if (path == "/api/receipt-view") return ReceiptView(request, lock);
    // Report preview, quote and loan list keep the lock until their answer is returned, because
    // they read the database as they build it.
    if (path == "/api/report-preview") return ReportPreview(request);
    if (path == "/api/quote") return Quote(request);
    if (path == "/api/loans") return Loans(request);
  } else if (method == "POST") {
    // A POST body that is not JSON at all makes ParseJsonObject throw, and Handle turns that into
    // a 500 with the parser's message; a blank body or a non-object body gets the route's own 400.
    if (path == "/api/preset") return Preset(request.body);
    if (path == "/api/settings") return Settings(request.body);
    if (path == "/api/borrower") return Borrower(request.body);
    if (path == "/api/loan") return Loan(request.body, lock);
    if (path == "/api/repayment") return Repayment(request.body, lock);
    if (path == "/api/penalty") return Penalty(request.body);
    if (path == "/api/export-reports") return ExportReports();
  }
  // Any other method, and any GET or HEAD path that is neither a file nor a route, ends here.
  return Refused(404, "Requested action not found.");
}

TApiAnswer TLoanBookRoutes::Preset(const std::string& body) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid preset request.");
  // Loading, changing and saving all run under db_lock_, so two preset or settings requests
  // through this class cannot interleave.
  store::TLoanSettings settings = db_.LoadSettings();
  TLoanBookDB::ApplyPreset(JsonStr(&*json, "presetType", "microfinance_office"), settings);
  const store::TResult saved = db_.SaveSettings(settings);
  if (!saved.ok) return Refused(400, saved.message);
  return Ok(OkObject());
}

TApiAnswer TLoanBookRoutes::Settings(const std::string& body) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid settings request.");
  const TJson* j = &*json;
  store::TLoanSettings s = db_.LoadSettings();
  // institutionName wins over businessName when both are sent, and a key sent as null keeps the
  // stored name, since JsonStr falls back to it.
  if (j->contains("institutionName"))
    s.institution_name = JsonStr(j, "institutionName", s.institution_name);
  else if (j->contains("businessName"))
    s.institution_name = JsonStr(j, "businessName", s.institution_name);
  // Each member missing from the body keeps its stored value, so a client may send only the fields
  // it changes; numbers may also arrive as quoted text.
  s.tagline = JsonStr(j, "tagline", s.tagline);
  s.address_line = JsonStr(j, "addressLine", s.address_line);
  s.phone_email = JsonStr(j, "phoneEmail", s.phone_email);
  s.license_info = JsonStr(j, "licenseInfo", s.license_info);
  s.paybill_till_info = JsonStr(j, "paybillTillInfo", s.paybill_till_info);
  s.default_interest_rate = JsonFloat(j, "defaultInterestRate", s.default_interest_rate);
  s.default_interest_mode = JsonStr(j, "defaultInterestMode", s.default_interest_mode);
  s.default_term_unit = JsonStr(j, "defaultTermUnit", s.default_term_unit);
  s.default_processing_fee_pct =
      JsonFloat(j, "defaultProcessingFeePct", s.default_processing_fee_pct);
  s.late_penalty_pct = JsonFloat(j, "latePenaltyPct", s.late_penalty_pct);
  s.grace_period_days = JsonInt(j, "gracePeriodDays", s.grace_period_days);
  s.receipt_footer = JsonStr(j, "receiptFooter", s.receipt_footer);
  s.logo_data_uri = JsonStr(j, "logoDataURI", s.logo_data_uri);
  s.brand_color = JsonStr(j, "brandColor", s.brand_color);
  s.sign1_title = JsonStr(j, "sign1Title", s.sign1_title);
  s.sign2_title = JsonStr(j, "sign2Title", s.sign2_title);
  s.sign3_title = JsonStr(j, "sign3Title", s.sign3_title);
  const store::TResult saved = db_.SaveSettings(s);
  if (!saved.ok) return Refused(400, saved.message);
  return Ok(OkObject());
}

TApiAnswer TLoanBookRoutes::Borrower(const std::string& body) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid borrower request.");
  const TJson* j = &*json;
  // The id comes from "id" whenever that key is present, even as null or non-numeric text, which
  // gives 0; only when "id" is absent is "borrowerId" read.
  const int32_t id = j->contains("id") ? JsonInt(j, "id", 0) : JsonInt(j, "borrowerId", 0);
  const store::TSaveBorrowerResult saved = db_.SaveBorrower(
      id, JsonStr(j, "fullName", ""), JsonStr(j, "nationalId", ""), JsonStr(j, "phone", ""),
      JsonStr(j, "businessEmployer", ""), JsonFloat(j, "creditLimitKES", 0),
      JsonStr(j, "collateralType", "Guarantor"), JsonStr(j, "collateralDesc", ""),
      JsonFloat(j, "collateralValueKES", 0), JsonStr(j, "notes", ""));
  if (!saved.ok) return Refused(400, saved.message);
  TJson out = OkObject();
  out["borrowerId"] = saved.borrower_id;
  out["borrowerCode"] = saved.borrower_code;
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::Loan(const std::string& body, std::unique_lock<std::mutex>& lock) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid loan disbursement request.");
  const TJson* j = &*json;
  // Settings are loaded first so that a missing rate, interest mode or term unit takes the
  // institution's defaults; the term count defaults to 6.
  const store::TLoanSettings settings = db_.LoadSettings();
  const store::TDisburseResult booked = db_.DisburseLoan(
      JsonInt(j, "borrowerId", 0), JsonFloat(j, "principalKES", 0),
      JsonFloat(j, "interestRatePct", settings.default_interest_rate),
      JsonStr(j, "interestMode", settings.default_interest_mode), JsonInt(j, "termCount", 6),
      JsonStr(j, "termUnit", settings.default_term_unit), JsonFloat(j, "processingFeeKES", 0),
      JsonStr(j, "collateralDesc", ""), JsonFloat(j, "collateralValueKES", 0),
      JsonStr(j, "guarantorName", ""), JsonStr(j, "guarantorPhone", ""),
      JsonStr(j, "loanOfficer", "Loan Officer"), JsonStr(j, "disbursedDate", ""));
  if (!booked.ok) return Refused(400, booked.message);
  const store::TLoanRecord& loan = booked.loan;
  // A borrower that cannot be read prints as an empty record rather than failing the answer.
  const store::TBorrowerRecord borrower =
      db_.GetBorrower(loan.borrower_id).value_or(store::TBorrowerRecord{});
  const store::TDate today = db_.Today();
  // Borrower, settings and date are all read before the unlock, so the quote and the agreement
  // HTML below are built from these copies without the database.
  lock.unlock();
  const store::TLoanQuote quote = QuoteOfLoan(loan, today);
  TJson out = OkObject();
  out["loanId"] = loan.id;
  out["loanNo"] = loan.loan_no;
  out["principalKES"] = loan.principal_kes;
  out["interestMode"] = loan.interest_mode;
  out["totalInterestKES"] = loan.total_interest_kes;
  out["totalPayableKES"] = loan.total_payable_kes;
  out["installmentKES"] = loan.installment_kes;
  out["balanceDueKES"] = loan.balance_due_kes;
  out["nextDueDate"] = loan.next_due_date;
  out["maturityDate"] = loan.maturity_date;
  out["loanHTML"] = TReceiptFormatter::LoanAgreementHtml(loan, borrower, quote.schedule, settings);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::Repayment(const std::string& body,
                                      std::unique_lock<std::mutex>& lock) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid repayment request.");
  const TJson* j = &*json;
  const store::TPostRepaymentResult posted = db_.PostRepayment(
      JsonInt(j, "loanId", 0), JsonFloat(j, "amountPaidKES", 0),
      JsonStr(j, "paymentMode", "M-Pesa"), JsonStr(j, "mpesaRef", ""),
      JsonStr(j, "receivedBy", "Loan Officer"), JsonStr(j, "paymentDate", ""),
      JsonStr(j, "notes", ""));
  if (!posted.ok) return Refused(400, posted.message);
  // Settings are read while the lock is still held, because the receipts below print them after it
  // is released.
  const store::TLoanSettings settings = db_.LoadSettings();
  lock.unlock();
  const store::TRepaymentRecord& r = posted.repayment;
  TJson out = OkObject();
  out["repaymentId"] = r.id;
  out["receiptNo"] = r.receipt_no;
  out["amountPaidKES"] = r.amount_paid_kes;
  out["penaltyAllocKES"] = r.penalty_alloc_kes;
  out["interestAllocKES"] = r.interest_alloc_kes;
  out["principalAllocKES"] = r.principal_alloc_kes;
  out["balanceAfterKES"] = r.balance_after_kes;
  out["loanStatus"] = posted.loan.status;
  out["nextDueDate"] = posted.loan.next_due_date;
  out["receiptHTML"] = TReceiptFormatter::ReceiptHtml(r, posted.loan, settings);
  out["thermal80mm"] = TReceiptFormatter::ThermalReceiptText(r, posted.loan, settings);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::Penalty(const std::string& body) {
  auto json = ParseJsonObject(body);
  if (!json) return Refused(400, "Invalid penalty request.");
  const TJson* j = &*json;
  const int32_t loan_id = JsonInt(j, "loanId", 0);
  double amount = JsonFloat(j, "penaltyAmountKES", 0);
  // An amount of 0.009 or less counts as not given, and the penalty is then a percentage of the
  // loan's installment. Example: an installment of 5,000 with penaltyPct 5 gives 250 after
  // RoundMoney; with no penaltyPct, the settings' late_penalty_pct is used.
  if (amount <= 0.009) {
    double pct = JsonFloat(j, "penaltyPct", 0);
    // For a loan that cannot be read, the amount stays as sent and ApplyPenalty decides the
    // outcome.
    if (auto loan = db_.GetLoan(loan_id)) {
      if (pct <= 0.009) pct = db_.LoadSettings().late_penalty_pct;
      amount = TLoanBookDB::RoundMoney(loan->installment_kes * pct / 100.0);
    }
  }
  const store::TApplyPenaltyResult applied =
      db_.ApplyPenalty(loan_id, amount, JsonStr(j, "reason", "Late installment penalty"),
                       JsonStr(j, "appliedBy", "Credit Officer"), JsonStr(j, "penaltyDate", ""));
  if (!applied.ok) return Refused(400, applied.message);
  TJson out = OkObject();
  out["penaltyId"] = applied.penalty.id;
  out["penaltyNo"] = applied.penalty.penalty_no;
  out["penaltyAmountKES"] = applied.penalty.penalty_amount_kes;
  out["newBalanceDueKES"] = applied.loan.balance_due_kes;
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::LoanView(const TApiRequest& request,
                                     std::unique_lock<std::mutex>& lock) {
  // A positive id takes precedence over the loan number. An id that is absent, zero or unreadable
  // falls back to "no", and with neither the answer is 404.
  const int32_t id = IntParam(request, "id");
  const std::string no = Param(request, "no");
  std::optional<store::TLoanRecord> loan;
  if (id >= 1)
    loan = db_.GetLoan(id);
  else if (!no.empty())
    loan = db_.GetLoanByNo(no);
  if (!loan) return Refused(404, "Loan account not found.");
  const store::TLoanSettings settings = db_.LoadSettings();
  const store::TBorrowerRecord borrower =
      db_.GetBorrower(loan->borrower_id).value_or(store::TBorrowerRecord{});
  const store::TDate today = db_.Today();
  lock.unlock();
  const store::TLoanQuote quote = QuoteOfLoan(*loan, today);
  TJson out = OkObject();
  out["loanId"] = loan->id;
  out["loanNo"] = loan->loan_no;
  out["loanHTML"] = TReceiptFormatter::LoanAgreementHtml(*loan, borrower, quote.schedule, settings);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::ReceiptView(const TApiRequest& request,
                                        std::unique_lock<std::mutex>& lock) {
  const int32_t id = IntParam(request, "id");
  const std::string no = Param(request, "no");
  std::optional<store::TRepaymentRecord> repayment;
  if (id >= 1)
    repayment = db_.GetRepayment(id);
  else if (!no.empty())
    repayment = db_.GetRepaymentByReceiptNo(no);
  if (!repayment) return Refused(404, "Repayment receipt not found.");
  const store::TLoanSettings settings = db_.LoadSettings();
  // A receipt whose loan has gone still prints, with an empty loan record.
  const store::TLoanRecord loan = db_.GetLoan(repayment->loan_id).value_or(store::TLoanRecord{});
  lock.unlock();
  TJson out = OkObject();
  out["repaymentId"] = repayment->id;
  out["receiptNo"] = repayment->receipt_no;
  out["receiptHTML"] = TReceiptFormatter::ReceiptHtml(*repayment, loan, settings);
  out["thermal80mm"] = TReceiptFormatter::ThermalReceiptText(*repayment, loan, settings);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::ReportPreview(const TApiRequest& request) {
  // "type" is preferred, then "kind", and "portfolio" is used when both are blank.
  std::string type = Param(request, "type");
  if (type.empty()) type = Param(request, "kind");
  if (type.empty()) type = "portfolio";
  TJson out = OkObject();
  out["type"] = type;
  // The report is built while the lock is held, because the formatter reads the database itself.
  out["html"] = TReceiptFormatter::PortfolioReportHtml(db_, type);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::ExportReports() {
  const std::filesystem::path folder = app_dir_ / "exports";
  // The exports folder under app_dir_ is created before anything is written into it.
  platform::CreatePrivateDirectories(folder);
  static const struct {
    const char* type;
    const char* file;
  } kReports[] = {{"portfolio", "1_portfolio_summary_par.html"},
                  {"repayments", "2_repayment_register.html"},
                  {"overdue", "3_overdue_watchlist.html"},
                  {"interest_income", "4_interest_and_fee_income.html"}};
  // Four HTML reports and one CSV are written into the folder under fixed file names.
  for (const auto& report : kReports)
    TReceiptFormatter::ReportPage(db_, report.type, folder / report.file);
  TReceiptFormatter::PortfolioCsv(db_, folder / "zendra_loan_portfolio.csv");
  TJson out = OkObject();
  // The folder is returned with forward slashes and exactly one trailing slash, ending in
  // "exports/".
  std::string dir = folder.generic_string();
  if (!dir.ends_with('/')) dir += '/';
  out["exportDir"] = dir;
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::Loans(const TApiRequest& request) {
  std::string status = store::text::Lower(Param(request, "status"));
  // The value is lower-cased, so "OPEN" works; any other status, including none, lists all loans.
  if (status != "open" && status != "closed") status = "all";
  // Negative ids are clamped to 0, which the WHERE clause reads as no filter.
  const int32_t borrower_id = std::max<int32_t>(0, IntParam(request, "borrowerId"));
  const int32_t loan_id = std::max<int32_t>(0, IntParam(request, "id"));
  int32_t limit = IntParam(request, "limit");
  // The limit defaults to 50 and is capped at 500, so "0" gives 50 and "1000" gives 500.
  if (limit < 1) limit = 50;
  limit = std::min(limit, 500);
  const std::string q = Param(request, "q");
  // The search text is matched as plain text: its own % and _ are escaped for LIKE.
  std::string escaped;
  // The pattern is upper-cased to match UPPER(loan_no) and UPPER(borrower_name); e.g. "50%"
  // becomes "50\%" and matches a literal percent sign.
  for (char c : store::text::Upper(q)) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // Phones are stored as +254...; "0712 345 678" finds them by its national digits.
  std::string digits;
  for (char c : q)
    if (c >= '0' && c <= '9') digits += c;
  // Example: "0712 345 678" gives "712345678", and "+254 712 345678" gives the same digits.
  if (digits.starts_with("254")) digits.erase(0, 3);
  while (digits.starts_with("0")) digits.erase(0, 1);
  // The open and closed tests also look at the balance, so a loan with 0.01 or less still due
  // counts as closed whatever its status.
  const std::string where =
      "WHERE (:status = 'all' OR (:status = 'open' AND status <> 'CLOSED' AND "
      "balance_due_kes > 0.01) OR (:status = 'closed' AND (status = 'CLOSED' OR "
      "balance_due_kes <= 0.01))) AND (:bid = 0 OR borrower_id = :bid) AND (:id = 0 OR id = :id) "
      "AND (:q = '' OR "
      "UPPER(loan_no) LIKE :pat ESCAPE '\\' OR UPPER(borrower_name) LIKE :pat ESCAPE '\\' OR "
      "(:digits <> '' AND borrower_phone LIKE :digits_pat))";
  // The same bindings serve both statements, so the total and the page always use one filter.
  // Fewer than three digits binds :digits empty, which turns the phone clause off.
  auto bind = [&](store::TSqlStatement& st) {
    st.Bind(":status", status)
        .Bind(":bid", borrower_id)
        .Bind(":id", loan_id)
        .Bind(":q", q)
        .Bind(":pat", "%" + escaped + "%")
        .Bind(":digits", digits.size() >= 3 ? digits : std::string())
        .Bind(":digits_pat", "%" + digits + "%");
  };
  TJson out = OkObject();
  {
    store::TSqlStatement count(db_.Connection(), "SELECT COUNT(*) AS cnt FROM loans " + where);
    bind(count);
    // The total counts every match, while the page below is cut at the limit, highest id first.
    out["total"] = count.Step() ? count.Int("cnt") : 0;
  }
  TJson loans = TJson::array();
  store::TSqlStatement rows(db_.Connection(),
                           "SELECT * FROM loans " + where + " ORDER BY id DESC LIMIT :limit");
  bind(rows);
  rows.Bind(":limit", limit);
  const store::TDate today = db_.Today();
  while (rows.Step()) loans.push_back(LoanRowToJSON(rows, today));
  out["loans"] = std::move(loans);
  return Ok(out);
}

TApiAnswer TLoanBookRoutes::Quote(const TApiRequest& request) {
  const store::TLoanSettings settings = db_.LoadSettings();
  // A parameter that is absent or blank takes the fallback, and so does one that is not a finite
  // number; rate=abc, for example, uses the default rate.
  auto number = [&request](const char* name, double fallback) {
    const std::string text = Param(request, name);
    return text.empty() ? fallback : ParseFiniteDouble(text).value_or(fallback);
  };
  // Mode and unit are passed untrimmed, exactly as sent, and default to the settings when absent.
  auto text = [&request](const char* name, const std::string& fallback) {
    auto it = request.params.find(name);
    return it == request.params.end() ? fallback : it->second;
  };
  const double principal = number("principal", 0);
  const double rate = number("rate", settings.default_interest_rate);
  const std::string term_text = Param(request, "term");
  // A term that is not given means 6, while unreadable term text becomes 0 and goes to
  // CheckLoanTerms as such.
  const int32_t term = term_text.empty() ? 6 : ParseInt32(term_text).value_or(0);
  double fee = number("fee", 0);
  // The same checks, in the same order and words, as a disbursement: no request can make
  // the server build a schedule it would refuse to book.
  if (std::string problem = TLoanBookDB::CheckLoanTerms(principal, rate, term, fee);
      !problem.empty())
    return Refused(400, problem);
  store::TLoanQuote quote;
  try {
    quote = TLoanBookDB::CalculateQuote(principal, rate,
                                        text("mode", settings.default_interest_mode), term,
                                        text("unit", settings.default_term_unit), fee,
                                        Param(request, "start"), db_.Today());
  } catch (const store::TDateError& e) {
    return Refused(400, e.what());
  }
  // Terms that pass the checks can still compute a total above kMaxPayableKES or an infinite one;
  // both are refused before any schedule is sent.
  if (!std::isfinite(quote.total_payable) || quote.total_payable > TLoanBookDB::kMaxPayableKES)
    return Refused(400, "Loan total payable cannot exceed " +
                            TLoanBookDB::FormatKES(TLoanBookDB::kMaxPayableKES) + ".");
  TJson out = OkObject();
  out["quote"] = QuoteToJSON(quote);
  out["schedule"] = ScheduleToJSON(quote.schedule);
  return Ok(out);
}

}  // namespace zendra::api
