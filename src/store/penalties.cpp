// Penalties: a charge added to an open loan, collected first by the waterfall.
#include <cmath>

#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using text::Trim;
using text::Upper;

}  // namespace

TApplyPenaltyResult TLoanBookDB::ApplyPenalty(int32_t loan_id, double amount,
                                              std::string_view reason,
                                              std::string_view applied_by,
                                              std::string_view penalty_date) {
  TApplyPenaltyResult result;
  auto refuse = [&result](std::string message) {
    result.message = std::move(message);
    return result;
  };
  // Every refusal below returns before tx.Commit(), so a refused call commits nothing.
  TTransaction tx(conn_);
  const std::optional<TLoanRecord> found = GetLoan(loan_id);
  if (!found) return refuse("Selected loan account was not found.");
  const TLoanRecord& loan = *found;
  if (Upper(loan.status) == "CLOSED")
    return refuse("LOAN CLOSED SHIELD: Cannot apply a penalty to closed loan " + loan.loan_no +
                  ".");
  // The amount is rounded before the check, so 0.004 becomes 0.00 and is refused, while 0.01
  // passes.
  amount = RoundMoney(amount);
  if (!std::isfinite(amount) || amount <= 0.009)
    return refuse("Penalty amount must be greater than KES 0.00.");

  const double total_penalties = RoundMoney(loan.total_penalties_kes + amount);
  // The new balance is recomputed from the totals rather than added to the stored balance:
  // principal 10,000 + interest 1,500 + penalties 200 − paid 4,000 gives 7,700.
  const double balance = RoundMoney(loan.principal_kes + loan.total_interest_kes +
                                    total_penalties - loan.total_paid_kes);
  if (!std::isfinite(balance) || balance > kMaxPayableKES)
    return refuse("Penalty amount would raise the balance above " + FormatKES(kMaxPayableKES) +
                  ".");

  // Only the penalty total and balance are raised; the paid-to-date fields stay as they are, so
  // the repayment waterfall takes this charge before interest and principal.
  std::string why(Trim(reason));
  if (why.empty()) why = "Late installment penalty";
  std::string by(Trim(applied_by));
  if (by.empty()) by = "Credit Officer";
  // A missing or malformed date falls back to today and is stored as yyyy-mm-dd.
  const std::string date = FormatDate(ParseDate(penalty_date, Today()));
  const std::string created_at = NowTimestamp();
  const std::string penalty_no = NextCode("PNL", "penalties", "penalty_no", true);
  {
    TSqlStatement st(conn_,
                     "INSERT INTO penalties (penalty_no, loan_id, loan_no, borrower_name, "
                     "penalty_date, penalty_amount_kes, reason, applied_by, created_at) VALUES "
                     "(:pn, :lid, :ln, :bn, :pd, :am, :rs, :ab, :ca);");
    st.Bind(":pn", penalty_no)
        .Bind(":lid", loan.id)
        .Bind(":ln", loan.loan_no)
        .Bind(":bn", loan.borrower_name)
        .Bind(":pd", date)
        .Bind(":am", amount)
        .Bind(":rs", why)
        .Bind(":ab", by)
        .Bind(":ca", created_at);
    st.Run();
  }
  // This is read right after the insert and before the loan update, so it is the penalty row's id.
  const auto penalty_id = static_cast<int32_t>(conn_.LastInsertRowId());
  {
    TSqlStatement st(conn_,
                     "UPDATE loans SET total_penalties_kes = :tp, balance_due_kes = :bd WHERE id = "
                     ":id;");
    st.Bind(":tp", total_penalties).Bind(":bd", balance).Bind(":id", loan.id);
    st.Run();
  }
  tx.Commit();

  result.penalty.id = penalty_id;
  result.penalty.penalty_no = penalty_no;
  result.penalty.loan_id = loan.id;
  result.penalty.loan_no = loan.loan_no;
  result.penalty.borrower_name = loan.borrower_name;
  result.penalty.penalty_date = date;
  result.penalty.penalty_amount_kes = amount;
  result.penalty.reason = why;
  result.penalty.applied_by = by;
  result.penalty.created_at = created_at;
  // ok is false only if the loan cannot be read back after the commit; the penalty is already
  // stored either way.
  std::optional<TLoanRecord> after = GetLoan(loan.id);
  result.ok = after.has_value();
  if (after) result.loan = std::move(*after);
  return result;
}

}  // namespace zendra::store
