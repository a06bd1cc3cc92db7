// Portfolio figures: one pass over the loans and one aggregate over the repayments.
#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {

// Each money total is rounded to the cent after every addition, so the sums stay whole cents.
// Closed loans count toward disbursement, fees, penalties and contractual interest but not toward
// the outstanding or arrears figures.
TPortfolioStats TLoanBookDB::GetPortfolioStats() {
  auto R = RoundMoney;
  TPortfolioStats s;
  {
    auto q = OpenQuery("SELECT COUNT(*) AS cnt FROM borrowers;");
    if (q.Step()) s.borrowers = q.Int("cnt");
  }
  {
    const TDate today = Today();
    // Only the columns the figures need: reading whole rows costs far more on a big book.
    auto q = OpenQuery(
        "SELECT principal_kes, net_disbursed_kes, processing_fee_kes, total_penalties_kes, "
        "total_interest_kes, status, balance_due_kes, next_due_date FROM loans;");
    while (q.Step()) {
      ++s.loans;
      s.principal_disbursed = R(s.principal_disbursed + q.Double("principal_kes"));
      s.net_disbursed = R(s.net_disbursed + q.Double("net_disbursed_kes"));
      s.processing_fees = R(s.processing_fees + q.Double("processing_fee_kes"));
      s.penalties_charged = R(s.penalties_charged + q.Double("total_penalties_kes"));
      s.contractual_interest = R(s.contractual_interest + q.Double("total_interest_kes"));
      const std::string status = q.Text("status");
      // Only the stored status decides closed here. An open loan with a zero balance still counts
      // as active, and DaysPastDue reports it 0 days late, so it lands in current_balance.
      if (text::Upper(status) == "CLOSED") {
        ++s.closed_loans;
        continue;
      }
      ++s.active_loans;
      const double balance = q.Double("balance_due_kes");
      s.outstanding_balance = R(s.outstanding_balance + balance);
      // The arrears buckets mirror ParBucket: 1–30, 31–90 and over 90 days past due.
      const int32_t days = DaysPastDue(q.Text("next_due_date"), status, balance, today);
      if (days > 0) {
        ++s.overdue_loans;
        s.par_balance = R(s.par_balance + balance);
        if (days <= 30)
          s.par_1_30_balance = R(s.par_1_30_balance + balance);
        else if (days <= 90)
          s.par_31_90_balance = R(s.par_31_90_balance + balance);
        else
          s.par_90_plus_balance = R(s.par_90_plus_balance + balance);
      } else {
        s.current_balance = R(s.current_balance + balance);
      }
    }
  }
  // This is the share of the outstanding book in arrears, in percent: 25,000 overdue of 100,000
  // outstanding gives 25.0. A book of a cent or less reports 0 instead of dividing.
  s.par_ratio_pct =
      s.outstanding_balance <= 0.01 ? 0.0 : R(s.par_balance * 100.0 / s.outstanding_balance);
  {
    // An aggregate without GROUP BY always yields one row, and COALESCE turns the sums of an empty
    // table into 0 rather than NULL. Modes are matched exactly against the normalised names, so
    // any other spelling is left out of the three mode totals but still counts in tot_paid.
    auto q = OpenQuery(
        "SELECT COUNT(*) AS cnt,   COALESCE(SUM(amount_paid_kes), 0) AS tot_paid,   "
        "COALESCE(SUM(principal_alloc_kes), 0) AS prin_paid,   "
        "COALESCE(SUM(interest_alloc_kes), 0) AS int_paid,   "
        "COALESCE(SUM(penalty_alloc_kes), 0) AS pen_paid,   "
        "COALESCE(SUM(CASE WHEN payment_mode = 'M-Pesa' THEN amount_paid_kes ELSE 0 END), 0) AS "
        "mp_paid,   COALESCE(SUM(CASE WHEN payment_mode = 'Cash' THEN amount_paid_kes ELSE 0 END), "
        "0) AS cash_paid,   COALESCE(SUM(CASE WHEN payment_mode = 'Bank' THEN amount_paid_kes ELSE "
        "0 END), 0) AS bank_paid FROM repayments;");
    if (q.Step()) {
      s.repayments = q.Int("cnt");
      s.total_collected = R(q.Double("tot_paid"));
      s.principal_collected = R(q.Double("prin_paid"));
      s.interest_collected = R(q.Double("int_paid"));
      s.penalties_collected = R(q.Double("pen_paid"));
      s.collected_mpesa = R(q.Double("mp_paid"));
      s.collected_cash = R(q.Double("cash_paid"));
      s.collected_bank = R(q.Double("bank_paid"));
    }
  }
  {
    auto q = OpenQuery("SELECT COUNT(*) AS cnt FROM penalties;");
    if (q.Step()) s.penalties = q.Int("cnt");
  }
  return s;
}

}  // namespace zendra::store
