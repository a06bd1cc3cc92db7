// Repayment posting: the payment shields, the allocation waterfall, the next due date.
#include <algorithm>
#include <cmath>

#include "store/cents.h"
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using text::Trim;
using text::Upper;

}  // namespace

// Posts one payment in a single transaction. It checks the loan and amount, rejects reused
// references, and splits the amount across penalties, interest and principal. It then inserts the
// repayment row and updates the loan's paid totals, balance, status and next due date.
TPostRepaymentResult TLoanBookDB::PostRepayment(int32_t loan_id, double amount,
                                                std::string_view payment_mode,
                                                std::string_view payment_reference,
                                                std::string_view received_by,
                                                std::string_view payment_date,
                                                std::string_view notes) {
  TPostRepaymentResult result;
  auto refuse = [&result](std::string message) {
    result.message = std::move(message);
    return result;
  };
  // The checks read inside the write transaction, so nothing can change between the
  // duplicate-reference check and the insert.
  TTransaction tx(conn_);
  const std::optional<TLoanRecord> found = GetLoan(loan_id);
  if (!found) return refuse("Selected loan account was not found.");
  const TLoanRecord& loan = *found;
  // A loan is refused as settled either by its CLOSED status or by a balance of a cent or less.
  if (Upper(loan.status) == "CLOSED" || loan.balance_due_kes <= 0.01)
    return refuse("LOAN CLOSED SHIELD: Loan " + loan.loan_no + " is already fully settled.");
  // The amount is rounded first, so 0.004 becomes 0 and is refused.
  amount = RoundMoney(amount);
  if (!std::isfinite(amount) || amount <= 0.009)
    return refuse("Repayment amount must be greater than KES 0.00.");
  // A payment up to a cent over the balance passes; the waterfall below then absorbs that cent.
  if (ExceedsByMoreThanACent(amount, loan.balance_due_kes)) {
    return refuse("OVERPAYMENT SHIELD: Amount " + FormatKES(amount) +
                  " exceeds remaining loan balance " + FormatKES(loan.balance_due_kes) + ".");
  }
  const std::string mode = NormalizePaymentMode(payment_mode);
  // References are upper-cased and stripped of everything but letters and digits before the length
  // check and the duplicate search, so "qab 12-cd" is checked as QAB12CD.
  const std::string reference = SanitizeReference(payment_reference, false);
  if (mode == "M-Pesa") {
    if (reference.size() < 5) {
      return refuse(
          "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
          "characters).");
    }
    if (auto receipt = FindReceiptByReference(reference)) {
      return refuse("DUPLICATE M-PESA REF SHIELD: Reference " + reference +
                    " was already used on receipt " + *receipt + ".");
    }
  } else if (!reference.empty()) {
    if (auto receipt = FindReceiptByReference(reference)) {
      return refuse("DUPLICATE PAYMENT REF SHIELD: Reference " + reference +
                    " was already used on receipt " + *receipt + ".");
    }
  }

  // Allocation waterfall: penalties, then interest, then principal.
  auto R = RoundMoney;
  // These are the outstanding amounts per bucket, floored at 0 so an overpaid bucket takes
  // nothing. Owing penalties 500, interest 1,200 and principal 10,000, a payment of 2,000 splits
  // as 500, 1,200 and 300.
  const double owed_penalties = std::max(0.0, R(loan.total_penalties_kes - loan.penalties_paid_kes));
  const double owed_interest = std::max(0.0, R(loan.total_interest_kes - loan.interest_paid_kes));
  const double owed_principal = std::max(0.0, R(loan.principal_kes - loan.principal_paid_kes));
  double left = amount;
  const double penalty_alloc = R(std::min(left, owed_penalties));
  left = R(left - penalty_alloc);
  const double interest_alloc = R(std::min(left, owed_interest));
  left = R(left - interest_alloc);
  double principal_alloc = R(std::min(left, owed_principal));
  left = R(left - principal_alloc);
  // A remainder of at most two cents goes to principal. Paying 100.01 against 100.00 owed leaves
  // 0.01 here; the balance then comes out at −0.01 and the loan closes below.
  if (left > 0 && left <= 0.02) {
    principal_alloc = R(principal_alloc + left);
    left = 0;
  }
  const double penalties_paid = R(loan.penalties_paid_kes + penalty_alloc);
  const double interest_paid = R(loan.interest_paid_kes + interest_alloc);
  const double principal_paid = R(loan.principal_paid_kes + principal_alloc);
  const double total_paid = R(penalties_paid + interest_paid + principal_paid);
  // The balance is recomputed from the totals instead of subtracting the amount from the stored
  // balance.
  double balance = R(loan.principal_kes + loan.total_interest_kes + loan.total_penalties_kes -
                     total_paid);

  std::string status = "ACTIVE", closed_at, next_due;
  if (balance <= 0.01) {
    balance = 0;
    status = "CLOSED";
    closed_at = NowTimestamp();
    // A closed loan keeps its maturity date as its next due date.
    next_due = loan.maturity_date;
  } else {
    // The first instalment that principal and interest paid so far do not cover;
    // penalties never move the due date.
    const TLoanQuote quote =
        CalculateQuote(loan.principal_kes, loan.interest_rate_pct, loan.interest_mode,
                       loan.term_count, loan.term_unit, loan.processing_fee_kes,
                       loan.disbursed_date, Today());
    const double covered = R(principal_paid + interest_paid);
    double running = 0;
    size_t covered_lines = 0;
    for (const TScheduleItem& line : quote.schedule) {
      running = R(running + line.total);
      if (ExceedsByMoreThanACent(running, covered)) break;
      ++covered_lines;
    }
    // A schedule covered to its end points at the final line's date.
    covered_lines = std::min(covered_lines, quote.schedule.size() - 1);
    next_due = quote.schedule[covered_lines].due_date;
  }

  std::string receiver(Trim(received_by));
  if (receiver.empty()) receiver = "Loan Officer";
  // A missing or malformed date falls back to today.
  const std::string date = FormatDate(ParseDate(payment_date, Today()));
  const std::string receipt_no = NextCode("RPY", "repayments", "receipt_no", true);
  const std::string created_at = NowTimestamp();
  {
    TSqlStatement st(conn_,
                     "INSERT INTO repayments (  receipt_no, loan_id, loan_no, borrower_id, "
                     "borrower_name, payment_date, amount_paid_kes,   penalty_alloc_kes, "
                     "interest_alloc_kes, principal_alloc_kes, balance_after_kes, payment_mode,   "
                     "mpesa_ref, received_by, notes, created_at) VALUES (  :rn, :lid, :ln, :bid, "
                     ":bn, :pd, :am, :pa, :ia, :pra, :ba, :pm, :mr, :rb, :nt, :ca);");
    st.Bind(":rn", receipt_no)
        .Bind(":lid", loan.id)
        .Bind(":ln", loan.loan_no)
        .Bind(":bid", loan.borrower_id)
        .Bind(":bn", loan.borrower_name)
        .Bind(":pd", date)
        .Bind(":am", amount)
        .Bind(":pa", penalty_alloc)
        .Bind(":ia", interest_alloc)
        .Bind(":pra", principal_alloc)
        .Bind(":ba", balance)
        .Bind(":pm", mode)
        .Bind(":mr", reference)
        .Bind(":rb", receiver)
        .Bind(":nt", Trim(notes))
        .Bind(":ca", created_at);
    st.Run();
  }
  // This is taken before the loan update, so it is the repayment row's id.
  const auto repayment_id = static_cast<int32_t>(conn_.LastInsertRowId());
  {
    TSqlStatement st(conn_,
                     "UPDATE loans SET   penalties_paid_kes = :pp, interest_paid_kes = :ip, "
                     "principal_paid_kes = :prp,   total_paid_kes = :tp, balance_due_kes = :bd, "
                     "next_due_date = :nx, status = :st, closed_at = :cl WHERE id = :id;");
    st.Bind(":pp", penalties_paid)
        .Bind(":ip", interest_paid)
        .Bind(":prp", principal_paid)
        .Bind(":tp", total_paid)
        .Bind(":bd", balance)
        .Bind(":nx", next_due)
        .Bind(":st", status)
        .Bind(":cl", closed_at)
        .Bind(":id", loan.id);
    st.Run();
  }
  tx.Commit();

  // The records as written: reading them back would only return these same values.
  TRepaymentRecord& r = result.repayment;
  r.id = repayment_id;
  r.receipt_no = receipt_no;
  r.loan_id = loan.id;
  r.loan_no = loan.loan_no;
  r.borrower_id = loan.borrower_id;
  r.borrower_name = loan.borrower_name;
  r.payment_date = date;
  r.amount_paid_kes = amount;
  r.penalty_alloc_kes = penalty_alloc;
  r.interest_alloc_kes = interest_alloc;
  r.principal_alloc_kes = principal_alloc;
  r.balance_after_kes = balance;
  r.payment_mode = mode;
  r.mpesa_ref = reference;
  r.received_by = receiver;
  r.notes = std::string(Trim(notes));
  r.created_at = created_at;
  TLoanRecord& after = result.loan;
  // This starts from the loan as read inside the transaction and overwrites only the fields the
  // update wrote. The arrears fields are then derived again against today.
  after = loan;
  after.penalties_paid_kes = penalties_paid;
  after.interest_paid_kes = interest_paid;
  after.principal_paid_kes = principal_paid;
  after.total_paid_kes = total_paid;
  after.balance_due_kes = balance;
  after.next_due_date = next_due;
  after.status = status;
  after.closed_at = closed_at;
  after.days_past_due = DaysPastDue(after.next_due_date, after.status, after.balance_due_kes, Today());
  after.is_overdue = after.days_past_due > 0;
  after.par_bucket = ParBucket(after.days_past_due, after.status, after.balance_due_kes);
  result.ok = true;
  return result;
}

// Ids of 0 or below are refused without a query.
std::optional<TRepaymentRecord> TLoanBookDB::GetRepayment(int32_t id) {
  if (id <= 0) return std::nullopt;
  TSqlStatement q(conn_, "SELECT * FROM repayments WHERE id = :id LIMIT 1;");
  q.Bind(":id", id);
  if (!q.Step()) return std::nullopt;
  return ReadRepaymentRow(q);
}

// Both sides are upper-cased, so the lookup ignores case. Surrounding spaces are trimmed first,
// and a blank number returns nothing without a query.
std::optional<TRepaymentRecord> TLoanBookDB::GetRepaymentByReceiptNo(std::string_view receipt_no) {
  const std::string_view trimmed = Trim(receipt_no);
  if (trimmed.empty()) return std::nullopt;
  TSqlStatement q(conn_, "SELECT * FROM repayments WHERE UPPER(receipt_no) = :no LIMIT 1;");
  q.Bind(":no", Upper(trimmed));
  if (!q.Step()) return std::nullopt;
  return ReadRepaymentRow(q);
}

}  // namespace zendra::store
