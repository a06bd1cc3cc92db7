#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Plain value records of the loan book, one per table, plus the computed quote.
// Money is a double in Kenya shillings, always a whole number of cents (RoundMoney);
// dates are "yyyy-mm-dd", timestamps "yyyy-mm-dd hh:nn:ss" in local time.
namespace zendra::store {

// The single settings row.
struct TLoanSettings {
  std::string institution_name, preset_type, tagline, address_line, phone_email, license_info,
      paybill_till_info;
  double default_interest_rate = 0;  // percent per instalment period
  std::string default_interest_mode, default_term_unit;
  double default_processing_fee_pct = 0, late_penalty_pct = 0;
  int32_t grace_period_days = 0;
  std::string receipt_footer, logo_data_uri, brand_color, sign1_title, sign2_title, sign3_title;
};

struct TBorrowerRecord {
  int32_t id = 0;
  std::string borrower_code, full_name, national_id, phone, business_employer;
  double credit_limit_kes = 0;
  std::string collateral_type, collateral_desc;
  double collateral_value_kes = 0;
  std::string notes, created_at;
};

struct TLoanRecord {
  int32_t id = 0;
  std::string loan_no;
  int32_t borrower_id = 0;
  std::string borrower_name, borrower_phone;
  double principal_kes = 0, interest_rate_pct = 0;
  std::string interest_mode;
  int32_t term_count = 0;
  std::string term_unit;
  double processing_fee_kes = 0, net_disbursed_kes = 0, total_interest_kes = 0,
         total_payable_kes = 0, installment_kes = 0, total_penalties_kes = 0,
         principal_paid_kes = 0, interest_paid_kes = 0, penalties_paid_kes = 0,
         total_paid_kes = 0, balance_due_kes = 0;
  std::string collateral_desc;
  double collateral_value_kes = 0;
  std::string guarantor_name, guarantor_phone, loan_officer, disbursed_date, next_due_date,
      maturity_date, status, closed_at, created_at;
  // Derived at read time against today's date; never stored.
  bool is_overdue = false;
  int32_t days_past_due = 0;
  std::string par_bucket;
  bool operator==(const TLoanRecord&) const = default;
};

struct TRepaymentRecord {
  int32_t id = 0;
  std::string receipt_no;
  int32_t loan_id = 0;
  std::string loan_no;
  int32_t borrower_id = 0;
  std::string borrower_name, payment_date;
  double amount_paid_kes = 0, penalty_alloc_kes = 0, interest_alloc_kes = 0,
         principal_alloc_kes = 0, balance_after_kes = 0;
  std::string payment_mode, mpesa_ref, received_by, notes, created_at;
  bool operator==(const TRepaymentRecord&) const = default;
};

struct TPenaltyRecord {
  int32_t id = 0;
  std::string penalty_no;
  int32_t loan_id = 0;
  std::string loan_no, borrower_name, penalty_date;
  double penalty_amount_kes = 0;
  std::string reason, applied_by, created_at;
};

// One line of an amortisation schedule.
struct TScheduleItem {
  int32_t number = 0;  // from 1
  std::string due_date;
  double opening_balance = 0, principal = 0, interest = 0, total = 0, closing_balance = 0;
};

using TScheduleItemArray = std::vector<TScheduleItem>;

struct TLoanQuote {
  double principal = 0, interest_rate_pct = 0;
  std::string interest_mode;
  int32_t term_count = 0;
  std::string term_unit;
  double processing_fee = 0, net_disbursed = 0, total_interest = 0, total_payable = 0,
         installment = 0;
  std::string first_due_date, maturity_date;
  TScheduleItemArray schedule;
};

// The portfolio figures of the dashboard and the statements; always computed afresh.
struct TPortfolioStats {
  int32_t borrowers = 0, loans = 0, active_loans = 0, closed_loans = 0, overdue_loans = 0;
  double principal_disbursed = 0, net_disbursed = 0, outstanding_balance = 0, par_balance = 0,
         par_ratio_pct = 0, total_collected = 0, principal_collected = 0,
         interest_collected = 0, penalties_collected = 0, processing_fees = 0,
         penalties_charged = 0, contractual_interest = 0, collected_mpesa = 0,
         collected_cash = 0, collected_bank = 0, current_balance = 0, par_1_30_balance = 0,
         par_31_90_balance = 0, par_90_plus_balance = 0;
  int32_t repayments = 0, penalties = 0;
};

}  // namespace zendra::store
