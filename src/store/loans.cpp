// Loan disbursement and loan lookups.
#include <cmath>

#include "store/cents.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using text::Trim;
using text::Upper;

}  // namespace

// Checks run in a fixed order and only the first failure is reported. The fee is changed through
// the reference, so the caller keeps the clamped value: principal 5000 with fee -50 passes with
// fee 0.
std::string TLoanBookDB::CheckLoanTerms(double principal, double rate_pct, int32_t term_count,
                                        double& processing_fee) {
  // Written so that NaN and infinity fail the range checks too.
  if (!std::isfinite(principal) || !(principal >= 100))
    return "Loan principal must be at least KES 100.00.";
  // Written as a negated range so a NaN rate, for which both comparisons are false, is refused.
  if (!(rate_pct >= 0 && rate_pct <= 200)) return "Interest rate must be between 0% and 200%.";
  if (term_count < 1 || term_count > 120)
    return "Loan term must be between 1 and 120 installments.";
  if (processing_fee < 0) processing_fee = 0;
  // A fee equal to the principal is refused, so 1000 with fee 1000 fails. A NaN fee skips the
  // clamp above but fails here.
  if (!(processing_fee < principal))
    return "Processing fee cannot equal or exceed the loan principal.";
  return {};
}

// Everything, including the borrower read and the credit-limit sum, runs inside one transaction
// opened first. Each refusal returns before Commit, so only a successful insert is committed. A
// TDateError from an impossible disbursed date also leaves before Commit.
TDisburseResult TLoanBookDB::DisburseLoan(int32_t borrower_id, double principal, double rate_pct,
                                          std::string_view interest_mode, int32_t term_count,
                                          std::string_view term_unit, double processing_fee,
                                          std::string_view collateral_desc,
                                          double collateral_value,
                                          std::string_view guarantor_name,
                                          std::string_view guarantor_phone,
                                          std::string_view loan_officer,
                                          std::string_view disbursed_date) {
  TDisburseResult result;
  // Returns a copy of result with only the message set, so ok stays false.
  auto refuse = [&result](std::string message) {
    result.message = std::move(message);
    return result;
  };
  TTransaction tx(conn_);
  const std::optional<TBorrowerRecord> borrower = GetBorrower(borrower_id);
  if (!borrower) return refuse("Please select a registered borrower before disbursing a loan.");
  if (std::string problem = CheckLoanTerms(principal, rate_pct, term_count, processing_fee);
      !problem.empty())
    return refuse(std::move(problem));

  // A limit of 0.01 or less means the borrower has no limit and the check is skipped.
  if (borrower->credit_limit_kes > 0.01) {
    double active = 0;
    {
      // Active principal is the unpaid principal of every loan of this borrower that is not
      // CLOSED. COALESCE gives 0 when there are none.
      TSqlStatement q(conn_,
                      "SELECT COALESCE(SUM(principal_kes - principal_paid_kes), 0) AS active_prin "
                      "FROM loans WHERE borrower_id = :bid AND status <> 'CLOSED';");
      q.Bind(":bid", borrower_id);
      if (q.Step()) active = RoundMoney(q.Double("active_prin"));
    }
    if (ExceedsByMoreThanACent(active + principal, borrower->credit_limit_kes)) {
      return refuse("CREDIT LIMIT SHIELD: " + borrower->full_name + " has " + FormatKES(active) +
                    " active principal. New principal " + FormatKES(principal) +
                    " exceeds credit limit " + FormatKES(borrower->credit_limit_kes) + ".");
    }
  }

  // Unusable text becomes today. The normalised text is then passed on, so the quote and the
  // stored row use the same date.
  const std::string date = FormatDate(ParseDate(disbursed_date, Today()));
  const TLoanQuote quote = CalculateQuote(principal, rate_pct, interest_mode, term_count,
                                          term_unit, processing_fee, date, Today());
  // The product of a huge principal and rate can overflow or pass the limit where cents stop being
  // exact. Either way the loan is refused instead of being stored.
  if (!std::isfinite(quote.total_payable) || !std::isfinite(quote.installment) ||
      quote.total_payable > kMaxPayableKES) {
    return refuse("Loan total payable cannot exceed " + FormatKES(kMaxPayableKES) + ".");
  }

  // With no collateral text given, the borrower's collateral type is used, followed by an em dash
  // and the borrower's description when that is not blank.
  std::string collateral(Trim(collateral_desc));
  if (collateral.empty()) {
    const std::string_view own_desc = Trim(borrower->collateral_desc);
    collateral = own_desc.empty() ? borrower->collateral_type
                                  : borrower->collateral_type + " \u2014 " + std::string(own_desc);
  }
  // A missing, non-finite or sub-cent value falls back to the borrower's registered collateral
  // value.
  if (!std::isfinite(collateral_value) || collateral_value <= 0.009)
    collateral_value = borrower->collateral_value_kes;
  std::string officer(Trim(loan_officer));
  if (officer.empty()) officer = "Loan Officer";

  // Drawn inside the transaction, so the number follows the highest loan id as it stands at this
  // insert.
  const std::string loan_no = NextCode("LN", "loans", "loan_no", true);
  TSqlStatement st(
      conn_,
      "INSERT INTO loans (  loan_no, borrower_id, borrower_name, borrower_phone, principal_kes, "
      "interest_rate_pct, interest_mode,   term_count, term_unit, processing_fee_kes, "
      "net_disbursed_kes, total_interest_kes, total_payable_kes,   installment_kes, "
      "total_penalties_kes, principal_paid_kes, interest_paid_kes, penalties_paid_kes,   "
      "total_paid_kes, balance_due_kes, collateral_desc, collateral_value_kes, guarantor_name, "
      "guarantor_phone,   loan_officer, disbursed_date, next_due_date, maturity_date, status, "
      "closed_at, created_at) VALUES (  :ln, :bid, :bn, :bp, :pr, :ir, :im, :tc, :tu, :pf, :nd, "
      ":ti, :tp, :em, 0, 0, 0, 0, 0, :bd,   :cd, :cv, :gn, :gp, :lo, :dd, :nx, :md, 'ACTIVE', '', "
      ":ca);");
  // The balance due starts at the full total payable, every paid and penalty total starts at 0,
  // and the next due date is the quote's first instalment date.
  st.Bind(":ln", loan_no)
      .Bind(":bid", borrower->id)
      .Bind(":bn", borrower->full_name)
      .Bind(":bp", borrower->phone)
      .Bind(":pr", quote.principal)
      .Bind(":ir", quote.interest_rate_pct)
      .Bind(":im", quote.interest_mode)
      .Bind(":tc", quote.term_count)
      .Bind(":tu", quote.term_unit)
      .Bind(":pf", quote.processing_fee)
      .Bind(":nd", quote.net_disbursed)
      .Bind(":ti", quote.total_interest)
      .Bind(":tp", quote.total_payable)
      .Bind(":em", quote.installment)
      .Bind(":bd", quote.total_payable)
      .Bind(":cd", collateral)
      .Bind(":cv", RoundMoney(collateral_value))
      .Bind(":gn", Trim(guarantor_name))
      .Bind(":gp", NormalizePhone(guarantor_phone))
      .Bind(":lo", officer)
      .Bind(":dd", date)
      .Bind(":nx", quote.first_due_date)
      .Bind(":md", quote.maturity_date)
      .Bind(":ca", NowTimestamp());
  st.Run();
  const auto loan_id = static_cast<int32_t>(conn_.LastInsertRowId());
  tx.Commit();
  // The loan is re-read after commit so that the derived fields come from ReadLoanRow. If that
  // read fails, ok is false even though the loan was stored.
  std::optional<TLoanRecord> loan = GetLoan(loan_id);
  result.ok = loan.has_value();
  if (loan) result.loan = std::move(*loan);
  return result;
}

std::optional<TLoanRecord> TLoanBookDB::GetLoan(int32_t id) {
  // Ids of zero or below return nothing without a query.
  if (id <= 0) return std::nullopt;
  TSqlStatement q(conn_, "SELECT * FROM loans WHERE id = :id LIMIT 1;");
  q.Bind(":id", id);
  if (!q.Step()) return std::nullopt;
  return ReadLoanRow(q);
}

std::optional<TLoanRecord> TLoanBookDB::GetLoanByNo(std::string_view loan_no) {
  const std::string_view trimmed = Trim(loan_no);
  if (trimmed.empty()) return std::nullopt;
  // Comparing the uppercased column with the uppercased, trimmed input makes the lookup ignore
  // letter case.
  TSqlStatement q(conn_, "SELECT * FROM loans WHERE UPPER(loan_no) = :no LIMIT 1;");
  q.Bind(":no", Upper(trimmed));
  if (!q.Step()) return std::nullopt;
  return ReadLoanRow(q);
}

}  // namespace zendra::store
