#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "store/records.h"
#include "store/sqlite.h"

namespace zendra::store {

using TDate = std::chrono::year_month_day;

// A date that names a day its month does not have ("2025-2-30 is not a valid date
// specification"). Raised by ParseDate and everything that parses a date through it.
class TDateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Outcome of a write that a business rule may refuse. `message` is the sentence the user
// reads, exactly as written; it is empty when ok. A refused operation writes nothing.
struct TResult {
  bool ok = false;
  std::string message;
};

struct TSaveBorrowerResult {
  bool ok = false;
  int32_t borrower_id = 0;
  std::string borrower_code, message;
};

struct TDisburseResult {
  bool ok = false;
  TLoanRecord loan;
  std::string message;
};

struct TPostRepaymentResult {
  bool ok = false;
  TRepaymentRecord repayment;
  TLoanRecord loan;
  std::string message;
};

struct TApplyPenaltyResult {
  bool ok = false;
  TPenaltyRecord penalty;
  TLoanRecord loan;
  std::string message;
};

// The loan book: one SQLite connection and every rule that reads or writes it.
// Each write runs in its own BEGIN IMMEDIATE transaction and is rolled back whole on any
// failure; a refusal writes nothing. Reads outside a write see the latest committed data.
// Not thread-safe: the API layer holds its lock around each call.
class TLoanBookDB {
 public:
  // Creates the folder and the database when missing, sets the pragmas, creates the schema
  // and seeds the settings row. Throws TDatabaseError when the file cannot be opened.
  TLoanBookDB(const std::filesystem::path& file, const platform::TClock& clock);
  ~TLoanBookDB();  // checkpoints and truncates the WAL, so the file alone is a complete copy
  TLoanBookDB(const TLoanBookDB&) = delete;
  TLoanBookDB& operator=(const TLoanBookDB&) = delete;

  // --- pure rules: usable before any database is open ---------------------------------
  // × 100, round half to even on the product as the double holds it, ÷ 100.
  static double RoundMoney(double kes);
  static std::string NormalizePhone(std::string_view text);
  static std::string NormalizeInterestMode(std::string_view text);  // "FLAT" / "REDUCING"
  static std::string NormalizeTermUnit(std::string_view text);      // "WEEKS" / "MONTHS"
  static std::string NormalizePaymentMode(std::string_view text);   // "M-Pesa"/"Bank"/"Cash"
  static std::string NormalizeCollateralType(std::string_view text);
  static std::string SanitizeReference(std::string_view text, bool allow_dash_underscore);
  // "yyyy-mm-dd" (anything after the 10th character ignored); `today` when the text is
  // unusable. Throws TDateError for a day that its month does not have.
  static TDate ParseDate(std::string_view text, TDate today);
  static std::string FormatDate(TDate date);
  static TDate AddPeriods(TDate date, int32_t n, std::string_view unit);
  static int32_t DaysPastDue(std::string_view next_due_date, std::string_view status,
                             double balance_due, TDate today);
  static std::string ParBucket(int32_t days_past_due, std::string_view status,
                               double balance_due);
  static std::string FormatKES(double amount);  // "KES 12,500.00", "-KES 1,250.50"
  static std::string AmountInWords(double amount);
  static std::string NumberWords(int32_t n);  // 0 to 999; 0 gives ""
  // Rate is percent per instalment period. Never fails for numeric input; an impossible
  // start date throws TDateError; an unusable one means `today`.
  static TLoanQuote CalculateQuote(double principal, double rate_pct,
                                   std::string_view interest_mode, int32_t term_count,
                                   std::string_view term_unit, double processing_fee,
                                   std::string_view start_date, TDate today);
  // Above this a double no longer keeps every cent of a running balance exact: a loan or a
  // penalty that would owe more is refused rather than stored rounded or infinite.
  static constexpr double kMaxPayableKES = 10'000'000'000'000.0;
  // The disbursement checks on principal, rate, term and fee, in their order and words;
  // empty when the terms may be quoted and booked. A negative fee becomes 0 in place.
  // NaN and infinity fail the range they are checked against.
  static std::string CheckLoanTerms(double principal, double rate_pct, int32_t term_count,
                                    double& processing_fee);
  // True when every character is a letter, digit, "#", "(", ")", ",", ".", "%", "-" or a
  // space: a colour that cannot break out of a CSS declaration.
  static bool IsSafeBrandColor(std::string_view color);
  // Overwrites the preset's fields of `settings`; writes nothing.
  static void ApplyPreset(std::string_view preset_name, TLoanSettings& settings);

  // --- settings -------------------------------------------------------------------------
  TLoanSettings LoadSettings();
  TResult SaveSettings(const TLoanSettings& settings);

  // --- reference numbers ----------------------------------------------------------------
  // "BRW-0007" or "LN-2025-0012"; the number follows the table's highest id.
  std::string NextCode(std::string_view prefix, std::string_view table, std::string_view column,
                       bool with_year);
  // Receipt number of the repayment that used `reference` (any letter case), if any.
  std::optional<std::string> FindReceiptByReference(std::string_view reference);

  // --- borrowers, loans, repayments, penalties ------------------------------------------
  TSaveBorrowerResult SaveBorrower(int32_t borrower_id, std::string_view full_name,
                                   std::string_view national_id, std::string_view phone,
                                   std::string_view business_employer, double credit_limit,
                                   std::string_view collateral_type,
                                   std::string_view collateral_desc, double collateral_value,
                                   std::string_view notes);
  std::optional<TBorrowerRecord> GetBorrower(int32_t id);

  TDisburseResult DisburseLoan(int32_t borrower_id, double principal, double rate_pct,
                               std::string_view interest_mode, int32_t term_count,
                               std::string_view term_unit, double processing_fee,
                               std::string_view collateral_desc, double collateral_value,
                               std::string_view guarantor_name,
                               std::string_view guarantor_phone, std::string_view loan_officer,
                               std::string_view disbursed_date);
  std::optional<TLoanRecord> GetLoan(int32_t id);
  std::optional<TLoanRecord> GetLoanByNo(std::string_view loan_no);  // any letter case

  TPostRepaymentResult PostRepayment(int32_t loan_id, double amount,
                                     std::string_view payment_mode,
                                     std::string_view payment_reference,
                                     std::string_view received_by,
                                     std::string_view payment_date, std::string_view notes);
  std::optional<TRepaymentRecord> GetRepayment(int32_t id);
  std::optional<TRepaymentRecord> GetRepaymentByReceiptNo(std::string_view receipt_no);

  TApplyPenaltyResult ApplyPenalty(int32_t loan_id, double amount, std::string_view reason,
                                   std::string_view applied_by, std::string_view penalty_date);

  TPortfolioStats GetPortfolioStats();

  // --- reads for the documents and the API ----------------------------------------------
  // A read of parameterless SQL text; the caller walks the rows with Step().
  TSqlStatement OpenQuery(std::string_view sql) { return TSqlStatement(conn_, sql); }
  // Fills a loan record from the current row, derived fields computed against today.
  TLoanRecord ReadLoanRow(const TSqlStatement& row);
  static TRepaymentRecord ReadRepaymentRow(const TSqlStatement& row);
  static TPenaltyRecord ReadPenaltyRow(const TSqlStatement& row);
  static TBorrowerRecord ReadBorrowerRow(const TSqlStatement& row);

  TDate Today() const;
  std::string NowTimestamp() const;  // "yyyy-mm-dd hh:nn:ss"
  const std::filesystem::path& Path() const { return path_; }
  TSqlConnection& Connection() { return conn_; }

 private:
  void CreateSchema();
  void SeedSettings();

  std::filesystem::path path_;
  const platform::TClock& clock_;
  TSqlConnection conn_;
};

}  // namespace zendra::store
