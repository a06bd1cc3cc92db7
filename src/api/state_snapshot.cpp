/*
 * Turns the loan book database into the one JSON state document the interface draws.
 * BuildStateObject loads the settings and the portfolio figures once and feeds the same figures to
 * both the KPI block and the progress block. It then runs five queries in turn, each in its own
 * scope so its statement object is destroyed before the next query opens. BuildStateJSON only
 * serialises what BuildStateObject returns, and nothing is cached: every call reads the database
 * afresh.
 */
#include "api/state_snapshot.h"

namespace zendra::api {
namespace {

using store::TLoanBookDB;

// Appends one milestone object; `unlocked` is the only field that depends on the portfolio, the
// rest is fixed text chosen by the caller.
void AddMilestone(TJson& milestones, const char* code, const char* title, const char* desc,
                  const char* icon, bool unlocked) {
  TJson m;
  m["code"] = code;
  m["title"] = title;
  m["desc"] = desc;
  m["icon"] = icon;
  m["unlocked"] = unlocked;
  milestones.push_back(std::move(m));
}

// Copies the portfolio figures under the interface's key names, which do not always match the
// field names: par_balance becomes overdueOutstandingKES, processing_fees becomes
// totalFeesEarnedKES and contractual_interest becomes totalProjectedInterestKES. Nothing is
// recomputed or rounded here.
TJson KpisToJSON(const store::TPortfolioStats& s) {
  TJson k;
  k["borrowerCount"] = s.borrowers;
  k["totalLoanCount"] = s.loans;
  k["activeLoanCount"] = s.active_loans;
  k["closedLoanCount"] = s.closed_loans;
  k["overdueLoanCount"] = s.overdue_loans;
  k["totalDisbursedKES"] = s.principal_disbursed;
  k["totalNetDisbursedKES"] = s.net_disbursed;
  k["totalOutstandingKES"] = s.outstanding_balance;
  k["overdueOutstandingKES"] = s.par_balance;
  k["parPct"] = s.par_ratio_pct;
  k["totalCollectedKES"] = s.total_collected;
  k["principalCollectedKES"] = s.principal_collected;
  k["interestCollectedKES"] = s.interest_collected;
  k["penaltiesCollectedKES"] = s.penalties_collected;
  k["totalFeesEarnedKES"] = s.processing_fees;
  k["totalPenaltiesAppliedKES"] = s.penalties_charged;
  k["totalProjectedInterestKES"] = s.contractual_interest;
  k["mpesaCollectedKES"] = s.collected_mpesa;
  k["cashCollectedKES"] = s.collected_cash;
  k["bankCollectedKES"] = s.collected_bank;
  k["currentPortfolioKES"] = s.current_balance;
  k["par1to30KES"] = s.par_1_30_balance;
  k["par31to90KES"] = s.par_31_90_balance;
  k["par90PlusKES"] = s.par_90_plus_balance;
  k["repaymentCount"] = s.repayments;
  k["penaltyCount"] = s.penalties;
  return k;
}

TJson ProgressToJSON(const store::TPortfolioStats& s) {
  // Health is four steps of 25: borrowers registered, a loan on the book, a repayment taken, and a
  // clean book. The last step gives the full 25 only with no overdue loan, and 15 when some are
  // overdue but PAR stays below 10%. Example: 3 borrowers, 5 loans, no repayment, 1 overdue loan
  // at 6% PAR gives 25 + 25 + 0 + 15 = 65.
  int health = 0;
  if (s.borrowers > 0) health += 25;
  if (s.loans > 0) health += 25;
  if (s.repayments > 0) health += 25;
  if (s.loans > 0 && s.overdue_loans == 0)
    health += 25;
  else if (s.loans > 0 && s.par_ratio_pct < 10)
    health += 15;
  // Cases are checked in order and the first match wins: no borrowers, then no loans, then any
  // overdue loan. Unlike the health score the label ignores the PAR ratio, so a single overdue
  // loan already shows "Monitor Overdue PAR".
  const char* label = s.borrowers == 0       ? "Register Borrowers"
                      : s.loans == 0         ? "Ready to Disburse"
                      : s.overdue_loans > 0  ? "Monitor Overdue PAR"
                                             : "Portfolio Performing";
  TJson progress;
  // Sent as a double although health is a whole number from 0 to 100.
  progress["healthPct"] = static_cast<double>(health);
  progress["statusLabel"] = label;
  TJson milestones = TJson::array();
  // This milestone is passed true outright, so it shows unlocked even on an empty book; the other
  // three follow the figures.
  AddMilestone(milestones, "mpesa_guard", "Duplicate M-Pesa Guard",
               "Prevents reusing any M-Pesa confirmation code across borrower repayments",
               "fa-shield-halved", true);
  AddMilestone(milestones, "emi_engine", "Flat & Reducing EMI Schedules",
               "Calculates cent-exact amortization schedules and printable Loan Agreements",
               "fa-calculator", s.loans > 0);
  AddMilestone(milestones, "waterfall_alloc", "Automated Repayment Allocation",
               "Clears late penalties first, then interest, then principal, and auto-closes at "
               "zero",
               "fa-coins", s.repayments > 0);
  // Unlocks on the same condition that earns the full last 25 health points: at least one loan and
  // none overdue.
  AddMilestone(milestones, "par_watch", "Portfolio-at-Risk Watch",
               "Tracks overdue loans across 1-30, 31-90 and 90+ day aging buckets with WhatsApp "
               "alerts",
               "fa-clock", s.loans > 0 && s.overdue_loans == 0);
  progress["milestones"] = std::move(milestones);
  return progress;
}

}  // namespace

TJson SettingsToJSON(const store::TLoanSettings& s) {
  TJson j;
  j["institutionName"] = s.institution_name;
  j["presetType"] = s.preset_type;
  j["tagline"] = s.tagline;
  j["addressLine"] = s.address_line;
  j["phoneEmail"] = s.phone_email;
  j["licenseInfo"] = s.license_info;
  j["paybillTillInfo"] = s.paybill_till_info;
  j["defaultInterestRate"] = s.default_interest_rate;
  j["defaultInterestMode"] = s.default_interest_mode;
  j["defaultTermUnit"] = s.default_term_unit;
  j["defaultProcessingFeePct"] = s.default_processing_fee_pct;
  j["latePenaltyPct"] = s.late_penalty_pct;
  j["gracePeriodDays"] = s.grace_period_days;
  j["receiptFooter"] = s.receipt_footer;
  j["logoDataURI"] = s.logo_data_uri;
  j["brandColor"] = s.brand_color;
  j["sign1Title"] = s.sign1_title;
  j["sign2Title"] = s.sign2_title;
  j["sign3Title"] = s.sign3_title;
  return j;
}

// Balance, status and next due date are read once and reused, because DaysPastDue and ParBucket
// take the same three values and the flags must agree with the printed fields; isOverdue is just
// daysPastDue above zero. The row must already be stepped, and columns are read by name, so the
// query has to return the loans table's column names, as SELECT * does.
TJson LoanRowToJSON(const store::TSqlStatement& q, store::TDate today) {
  const double balance = q.Double("balance_due_kes");
  const std::string status = q.Text("status");
  const std::string next_due = q.Text("next_due_date");
  const int32_t days = TLoanBookDB::DaysPastDue(next_due, status, balance, today);
  TJson l;
  l["id"] = q.Int("id");
  l["loanNo"] = q.Text("loan_no");
  l["borrowerId"] = q.Int("borrower_id");
  l["borrowerName"] = q.Text("borrower_name");
  l["borrowerPhone"] = q.Text("borrower_phone");
  l["principalKES"] = q.Double("principal_kes");
  l["interestRatePct"] = q.Double("interest_rate_pct");
  l["interestMode"] = q.Text("interest_mode");
  l["termCount"] = q.Int("term_count");
  l["termUnit"] = q.Text("term_unit");
  l["processingFeeKES"] = q.Double("processing_fee_kes");
  l["netDisbursedKES"] = q.Double("net_disbursed_kes");
  l["totalInterestKES"] = q.Double("total_interest_kes");
  l["totalPayableKES"] = q.Double("total_payable_kes");
  l["installmentKES"] = q.Double("installment_kes");
  l["totalPenaltiesKES"] = q.Double("total_penalties_kes");
  l["principalPaidKES"] = q.Double("principal_paid_kes");
  l["interestPaidKES"] = q.Double("interest_paid_kes");
  l["penaltiesPaidKES"] = q.Double("penalties_paid_kes");
  l["totalPaidKES"] = q.Double("total_paid_kes");
  l["balanceDueKES"] = balance;
  l["collateralDesc"] = q.Text("collateral_desc");
  l["collateralValueKES"] = q.Double("collateral_value_kes");
  l["guarantorName"] = q.Text("guarantor_name");
  l["guarantorPhone"] = q.Text("guarantor_phone");
  l["loanOfficer"] = q.Text("loan_officer");
  l["disbursedDate"] = q.Text("disbursed_date");
  l["nextDueDate"] = next_due;
  l["maturityDate"] = q.Text("maturity_date");
  l["status"] = status;
  l["isOverdue"] = days > 0;
  l["daysPastDue"] = days;
  l["parBucket"] = TLoanBookDB::ParBucket(days, status, balance);
  l["closedAt"] = q.Text("closed_at");
  l["createdAt"] = q.Text("created_at");
  return l;
}

std::string BuildStateJSON(TLoanBookDB& db) { return DumpJson(BuildStateObject(db)); }

TJson BuildStateObject(TLoanBookDB& db) {
  // The KPI block and the progress block below both come from this one stats value, so the figures
  // and the health score never disagree within a snapshot.
  const store::TLoanSettings settings = db.LoadSettings();
  const store::TPortfolioStats stats = db.GetPortfolioStats();
  TJson state;
  state["settings"] = SettingsToJSON(settings);
  state["kpis"] = KpisToJSON(stats);
  state["progress"] = ProgressToJSON(stats);

  TJson borrowers = TJson::array();
  {
    // Each borrower gets two correlated subqueries over its loans whose status is not 'CLOSED':
    // their count and their summed balance. COALESCE turns the empty sum into 0 for a borrower
    // with no open loan, and RoundMoney tidies the floating sum before it is sent. Every borrower
    // is listed, ordered by name, with no limit.
    auto q = db.OpenQuery(
        "SELECT b.*,   (SELECT COUNT(*) FROM loans l WHERE l.borrower_id = b.id AND l.status <> "
        "'CLOSED') AS active_loans,   (SELECT COALESCE(SUM(l.balance_due_kes), 0) FROM loans l "
        "WHERE l.borrower_id = b.id AND l.status <> 'CLOSED') AS active_bal FROM borrowers b "
        "ORDER BY b.full_name ASC;");
    while (q.Step()) {
      TJson b;
      b["id"] = q.Int("id");
      b["borrowerCode"] = q.Text("borrower_code");
      b["fullName"] = q.Text("full_name");
      b["nationalId"] = q.Text("national_id");
      b["phone"] = q.Text("phone");
      b["businessEmployer"] = q.Text("business_employer");
      b["creditLimitKES"] = q.Double("credit_limit_kes");
      b["collateralType"] = q.Text("collateral_type");
      b["collateralDesc"] = q.Text("collateral_desc");
      b["collateralValueKES"] = q.Double("collateral_value_kes");
      b["notes"] = q.Text("notes");
      b["activeLoanCount"] = q.Int("active_loans");
      b["activeBalanceKES"] = TLoanBookDB::RoundMoney(q.Double("active_bal"));
      b["createdAt"] = q.Text("created_at");
      borrowers.push_back(std::move(b));
    }
  }
  state["borrowers"] = std::move(borrowers);

  TJson loans = TJson::array();
  {
    // Only the 200 highest loan ids go into the snapshot; older loans are reached through the
    // Loans route. db.Today() is asked again for each row.
    auto q = db.OpenQuery("SELECT * FROM loans ORDER BY id DESC LIMIT 200;");
    while (q.Step()) {
      loans.push_back(LoanRowToJSON(q, db.Today()));
    }
  }
  state["loans"] = std::move(loans);

  TJson repayments = TJson::array();
  {
    // Newest 120 repayments by id; the allocation fields are the stored split of each payment, not
    // recomputed here.
    auto q = db.OpenQuery("SELECT * FROM repayments ORDER BY id DESC LIMIT 120;");
    while (q.Step()) {
      TJson r;
      r["id"] = q.Int("id");
      r["receiptNo"] = q.Text("receipt_no");
      r["loanId"] = q.Int("loan_id");
      r["loanNo"] = q.Text("loan_no");
      r["borrowerId"] = q.Int("borrower_id");
      r["borrowerName"] = q.Text("borrower_name");
      r["paymentDate"] = q.Text("payment_date");
      r["amountPaidKES"] = q.Double("amount_paid_kes");
      r["penaltyAllocKES"] = q.Double("penalty_alloc_kes");
      r["interestAllocKES"] = q.Double("interest_alloc_kes");
      r["principalAllocKES"] = q.Double("principal_alloc_kes");
      r["balanceAfterKES"] = q.Double("balance_after_kes");
      r["paymentMode"] = q.Text("payment_mode");
      r["mpesaRef"] = q.Text("mpesa_ref");
      r["receivedBy"] = q.Text("received_by");
      r["notes"] = q.Text("notes");
      r["createdAt"] = q.Text("created_at");
      repayments.push_back(std::move(r));
    }
  }
  state["repayments"] = std::move(repayments);

  TJson penalties = TJson::array();
  {
    // Newest 100 penalties by id, copied column for column.
    auto q = db.OpenQuery("SELECT * FROM penalties ORDER BY id DESC LIMIT 100;");
    while (q.Step()) {
      TJson p;
      p["id"] = q.Int("id");
      p["penaltyNo"] = q.Text("penalty_no");
      p["loanId"] = q.Int("loan_id");
      p["loanNo"] = q.Text("loan_no");
      p["borrowerName"] = q.Text("borrower_name");
      p["penaltyDate"] = q.Text("penalty_date");
      p["penaltyAmountKES"] = q.Double("penalty_amount_kes");
      p["reason"] = q.Text("reason");
      p["appliedBy"] = q.Text("applied_by");
      p["createdAt"] = q.Text("created_at");
      penalties.push_back(std::move(p));
    }
  }
  state["penalties"] = std::move(penalties);

  TJson activity = TJson::array();
  {
    // Merges repayments and disbursements into one feed. The disbursement half reuses the
    // repayment columns: item_id and loan_id are both the loan's id, channel carries the interest
    // mode, ref_code the loan officer and amount the principal. Rows sort by transaction date,
    // then creation time, and the 60 kept are counted across both sources together.
    auto q = db.OpenQuery(
        "SELECT * FROM (  SELECT id AS item_id, loan_id, receipt_no AS ref_no, 'Repayment' AS "
        "kind, borrower_name,          payment_date AS tx_date, payment_mode AS channel, mpesa_ref "
        "AS ref_code,          amount_paid_kes AS amount_kes, created_at FROM repayments   UNION "
        "ALL   SELECT id AS item_id, id AS loan_id, loan_no AS ref_no, 'Disbursement' AS kind, "
        "borrower_name,          disbursed_date AS tx_date, interest_mode AS channel, "
        "loan_officer AS ref_code,          principal_kes AS amount_kes, created_at FROM loans ) "
        "ORDER BY tx_date DESC, created_at DESC LIMIT 60;");
    while (q.Step()) {
      TJson a;
      a["itemId"] = q.Int("item_id");
      a["loanId"] = q.Int("loan_id");
      a["refNo"] = q.Text("ref_no");
      a["kind"] = q.Text("kind");
      a["borrowerName"] = q.Text("borrower_name");
      a["date"] = q.Text("tx_date");
      a["channel"] = q.Text("channel");
      a["refCode"] = q.Text("ref_code");
      a["amountKES"] = q.Double("amount_kes");
      activity.push_back(std::move(a));
    }
  }
  state["recentActivity"] = std::move(activity);
  return state;
}

}  // namespace zendra::api
