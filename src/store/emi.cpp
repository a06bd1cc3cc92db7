// The interest engine: flat and reducing-balance quotes with cent-exact schedules.
#include <algorithm>
#include <cmath>

#include "store/loan_book_db.h"

namespace zendra::store {

// Clamps a negative principal, rate or fee to 0 and a term below 1 to 1, then lays out n dated
// lines and fills them by mode. Only a normalized mode of exactly "FLAT" takes the flat branch;
// every other mode takes the reducing-balance branch.
TLoanQuote TLoanBookDB::CalculateQuote(double principal, double rate_pct,
                                       std::string_view interest_mode, int32_t term_count,
                                       std::string_view term_unit, double processing_fee,
                                       std::string_view start_date, TDate today) {
  if (principal < 0) principal = 0;
  if (rate_pct < 0) rate_pct = 0;
  if (processing_fee < 0) processing_fee = 0;
  if (term_count < 1) term_count = 1;

  TLoanQuote q;
  q.interest_mode = NormalizeInterestMode(interest_mode);
  q.term_unit = NormalizeTermUnit(term_unit);
  const TDate start = ParseDate(start_date, today);
  const double P = RoundMoney(principal);
  q.principal = P;
  q.interest_rate_pct = RoundMoney(rate_pct);
  q.term_count = term_count;
  q.processing_fee = RoundMoney(processing_fee);
  // For example, principal 10000 with fee 300 disburses 9700, and a fee larger than the principal
  // disburses 0.
  q.net_disbursed = std::max(0.0, RoundMoney(P - q.processing_fee));
  const double r = q.interest_rate_pct / 100.0;  // per period: nothing is divided by 12 or 52
  const int32_t n = term_count;

  q.schedule.resize(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    // Always counted from the start date, so 31 January gives 28/29 Feb, 31 Mar, 30 Apr.
    q.schedule[k - 1].number = k;
    q.schedule[k - 1].due_date = FormatDate(AddPeriods(start, k, q.term_unit));
  }

  if (q.interest_mode == "FLAT") {
    // Flat interest is charged on the full principal every period. Example: P 10000, rate 10 and n
    // 4 give T 4000, A 14000, an installment of 3500, and 2500 + 1000 on each line. With P 1000
    // and n 3 the shares are 333.33, and the last line takes 333.34 so the principal sums exactly.
    const double T = RoundMoney(n * (P * r));
    const double A = RoundMoney(P + T);
    const double I = RoundMoney(A / n);
    const double principal_share = RoundMoney(P / n);
    const double interest_share = RoundMoney(T / n);
    double G = P, H = T;
    for (int32_t k = 1; k <= n; ++k) {
      TScheduleItem& line = q.schedule[k - 1];
      double p, i;
      if (k < n) {
        p = std::min(principal_share, G);
        i = std::min(interest_share, H);
      } else {
        p = RoundMoney(G);  // the last line takes every remaining cent
        i = RoundMoney(H);
      }
      double C = std::max(0.0, RoundMoney(G - p));
      H = std::max(0.0, RoundMoney(H - i));
      line.opening_balance = G;
      line.principal = p;
      line.interest = i;
      line.total = RoundMoney(p + i);
      line.closing_balance = C;
      G = C;
    }
    q.total_interest = T;
    q.total_payable = A;
    q.installment = I;
  } else {
    double emi;
    // At a rate near zero, growth - 1 is almost 0 and the annuity formula would divide by it, so
    // the principal is split evenly instead.
    if (r > 0.0000001) {
      const double growth = std::pow(1.0 + r, n);
      emi = P * r * growth / (growth - 1.0);
    } else {
      emi = P / n;
    }
    const double I = RoundMoney(emi);
    double B = P, T = 0;
    for (int32_t k = 1; k <= n; ++k) {
      TScheduleItem& line = q.schedule[k - 1];
      const double i = RoundMoney(B * r);
      double p;
      if (k < n) {
        // Principal is kept between 0 and the balance, so when the interest exceeds the
        // installment a line pays no principal rather than a negative amount.
        p = std::min(std::max(RoundMoney(I - i), 0.0), B);
      } else {
        p = RoundMoney(B);  // the last line pays off whatever is left
      }
      const double C = std::max(0.0, RoundMoney(B - p));
      T = RoundMoney(T + i);
      line.opening_balance = B;
      line.principal = p;
      line.interest = i;
      line.total = RoundMoney(p + i);
      line.closing_balance = C;
      B = C;
    }
    q.total_interest = T;
    q.total_payable = RoundMoney(P + T);
    q.installment = I;
  }

  q.first_due_date = q.schedule.front().due_date;
  q.maturity_date = q.schedule.back().due_date;
  return q;
}

}  // namespace zendra::store
