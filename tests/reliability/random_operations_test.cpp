// A long seeded run of random requests against a model of the book kept in whole cents: each
// answer, refusals included, must be exactly what the rules give for the book as it stands.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "reliability/harness.h"
#include "support/sql_peek.h"

namespace zendra::reliability {
namespace {

// Upper bound on the run; the loop in the test also stops at the first fault, so a failing seed
// runs fewer operations.
constexpr int kOperations = 10'000;
constexpr int64_t kLatePenaltyPct = 5;  // the seeded microfinance preset

// "KES 12,345.67", as a lender reads an amount; written here from the cents, not with the
// program's formatter.
std::string Kes(int64_t cents) {
  // Worked example: 1234567 cents gives whole "12345", a comma goes in at index 2 to make
  // "12,345", and the 67 cents give "KES 12,345.67"; 5 cents give "KES 0.05".
  std::string whole = std::to_string(cents / 100);
  // Inserts a comma every three digits, counting from the right. Going leftwards keeps the earlier
  // insert positions valid.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(i, ",");
  // The cents part is padded to two digits by hand, so 7 cents print as ".07" and not ".7".
  const int64_t part = cents % 100;
  return "KES " + whole + "." + (part < 10 ? "0" : "") + std::to_string(part);
}

// Upper-case letters and digits only, no dashes: how references are stored.
std::string StoredReference(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Lower-case ASCII is upper-cased first, so "qk3 7" is stored as "QK37". Anything that is not
    // a letter or digit (spaces, dashes) is then dropped.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
  return text.substr(a, b - a);
}

// Round half to even of numerator / denominator, both positive.
int64_t DivideHalfEven(int64_t numerator, int64_t denominator) {
  const int64_t q = numerator / denominator, r = numerator % denominator;
  // Worked examples: 251/100 gives q 2, r 51, so 102 > 100 and the result is 3. 250/100 is an
  // exact half with an even q, so it stays 2. 350/100 is a half with an odd q 3, so it rounds to
  // 4.
  if (2 * r > denominator || (2 * r == denominator && q % 2 == 1)) return q + 1;
  return q;
}

struct TBorrower {
  int32_t id = 0;
  std::string name;
  int64_t limit = 0;  // cents; 0 means no limit
};

struct TLoan {
  int32_t id = 0, borrower_id = 0;
  std::string loan_no;
  int64_t principal = 0, interest = 0, penalties = 0, installment = 0;
  int64_t principal_paid = 0, interest_paid = 0, penalties_paid = 0;
  bool closed = false;
  int64_t Paid() const { return principal_paid + interest_paid + penalties_paid; }
  // A closed loan reports 0 even when a cent is left over, because Repay closes a loan whose
  // remainder is at most one cent.
  int64_t Balance() const { return closed ? 0 : principal + interest + penalties - Paid(); }
};

// What an answer must be: a status and, for a refusal, the whole message.
struct TExpected {
  // The default, status 200 with no message, means "expect success".
  int status = 200;
  std::string error;
};

TExpected Refusal(std::string message) { return {400, std::move(message)}; }
TExpected NotFound(std::string message) { return {404, std::move(message)}; }

class RandomOperationsTest : public ProgramScenario {
 protected:
  // One step of the run; a fault stops the run, as the model no longer matches the book.
  void Fail(const std::string& what) {
    // Only the first fault is kept, because later steps run against a model that is already wrong.
    if (!fault_.empty()) return;
    // The message carries the seed and the step, so the same sequence can be replayed.
    std::ostringstream text;
    text << "operation " << step_ << " of seed " << seed_ << " (repeat with "
         << "ZENDRA_RELIABILITY_SEED=" << seed_ << "): " << what << "\n  request: " << request_
         << "\n  answer: " << answer_.status << " " << answer_.body.substr(0, 600);
    fault_ = text.str();
  }
  bool Check(bool condition, const std::string& what) {
    // Returns the condition so that checks can be chained with && and stop at the first that
    // fails.
    if (!condition) Fail(what);
    return condition;
  }

  TAnswer Send(const std::string& path, const TJson& body) {
    // The request is remembered so that Fail can print it next to the answer; the body is cut to
    // 400 characters.
    request_ = "POST " + path + " " + body.dump().substr(0, 400);
    const auto started = std::chrono::steady_clock::now();
    answer_ = client_->Post(path, body);
    Timed(path, started);
    return answer_;
  }
  TAnswer SendGet(const std::string& path) {
    request_ = "GET " + path;
    const auto started = std::chrono::steady_clock::now();
    answer_ = client_->Get(path);
    // The query string is cut off, so all loan-view or receipt-view lookups are timed under one
    // route.
    Timed(path.substr(0, path.find('?')), started);
    return answer_;
  }
  void Timed(const std::string& route, std::chrono::steady_clock::time_point started) {
    // Each route accumulates a request count and total milliseconds; the test prints the average
    // at the end.
    auto& [count, ms] = timing_[route];
    ++count;
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
  }

  // Status and, for a refusal or an error, the exact message.
  bool Matches(const TAnswer& a, const TExpected& e) {
    // A refusal must come as an object with exactly two keys: ok set to false and the exact
    // expected message.
    if (!Check(a.sent, "no answer")) return false;
    if (!Check(a.status == e.status, "expected status " + std::to_string(e.status))) return false;
    if (e.status == 200) return Check(a.json.value("ok", false), "ok is not true");
    const bool refused = Check(a.json.is_object() && a.json.size() == 2 &&
                                   a.json.value("ok", true) == false && a.Error() == e.error,
                               "expected the envelope with \"" + e.error + "\"");
    // Counts 400, 404 and 500 answers that matched, for the summary line.
    refusals_ += refused;
    return refused;
  }

  // Returns a value from 1 to max_cents inclusive; max_cents must be positive.
  int64_t Amount(int64_t max_cents) { return 1 + static_cast<int64_t>(random_() % max_cents); }
  bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    // The vector must not be empty, as the modulo would then divide by zero.
    return items[random_() % items.size()];
  }
  static double Kes2(int64_t cents) { return static_cast<double>(cents) / 100.0; }

  std::string RandomDate() {
    // Half the requests send no date. The rest use days 1 to 28, so every generated date exists in
    // every month.
    if (Chance(50)) return "";
    char text[16];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d", 2024 + static_cast<int>(random_() % 2),
                  1 + static_cast<int>(random_() % 12), 1 + static_cast<int>(random_() % 28));
    return text;
  }

  void Register();
  void Disburse();
  void Repay();
  void Penalise();
  void Read();
  void CompareState();
  TLoan* PickLoan(bool allow_closed);

  uint64_t seed_ = 0;
  std::mt19937_64 random_;
  std::optional<TBookClient> client_;
  int step_ = 0;
  std::string request_, fault_;
  TAnswer answer_;

  std::map<std::string, TBorrower> borrowers_;  // by stored national id
  // Reverse index from the id the program gave back to the stored national id, used to pick
  // borrowers by id in Disburse.
  std::map<int32_t, std::string> borrower_ids_;
  std::map<int32_t, TLoan> loans_;
  // Loan ids in order of disbursement, so PickLoan can favour the newest loans.
  std::vector<int32_t> loan_order_;
  // The receipt number is kept so the duplicate-reference refusal can name the earlier receipt.
  std::map<std::string, std::string> references_;  // stored reference -> receipt number
  std::vector<std::string> receipts_;
  // Running totals that CompareState checks against the program's kpis.
  int64_t collected_ = 0, penalties_charged_ = 0;
  int penalty_count_ = 0;
  int refusals_ = 0;  // answers other than 200 that matched the model
  std::map<std::string, std::pair<int, double>> timing_;  // route -> requests, milliseconds
};

void RandomOperationsTest::Register() {
  static const std::vector<std::string> kNames = {
      "Wanjiru Kamau", "  Otieno Ochieng ", "Akinyi Adhiambo", "Mwangi Njoroge", "Chebet Kiprono",
      "Wanjĩrũ Mũthoni", "Hassan Abdi", "Nafula Wekesa",
      // Longer than the receipt's 22 bytes, with two-byte letters where the cut falls.
      "Ng'ang'a Kĩmani wa Ũthĩrũ Mũrangĩ", "Wairimũ Ndũng'ũ Gĩkonyo Kĩarie"};
  // Only 300 distinct ids, so across 10,000 steps the same national id is often registered again.
  const int n = static_cast<int>(random_() % 300);
  std::string nid = "ID" + std::to_string(n);
  if (Chance(30)) nid = " id " + std::to_string(n) + " ";  // the same id, spelt otherwise
  std::string stored_nid;
  // The model's stored form of the id: upper-cased, keeping only letters, digits, '-' and '_'.
  // Dashes are then stripped from both ends, so " id 5 " becomes "ID5".
  for (char c : nid) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') stored_nid += c;
  }
  while (!stored_nid.empty() && stored_nid.front() == '-') stored_nid.erase(0, 1);
  while (!stored_nid.empty() && stored_nid.back() == '-') stored_nid.pop_back();
  std::string name = Pick(kNames), phone = "0712" + std::to_string(100000 + n);
  // Three of twenty requests blank out one required field; each case targets a different refusal.
  const int broken = static_cast<int>(random_() % 20);
  if (broken == 0) name = "   ";
  if (broken == 1) nid = "#*!", stored_nid = "";
  if (broken == 2) phone = "  ";
  // When a limit is set it is 100,000 cents times 1 to 200, that is KES 1,000 to KES 200,000.
  const int64_t limit = Chance(30) ? 100'000 * (1 + static_cast<int64_t>(random_() % 200)) : 0;

  TAnswer a = Send("/api/borrower", TJson{{"fullName", name},
                                          {"nationalId", nid},
                                          {"phone", phone},
                                          {"creditLimitKES", Kes2(limit)}});
  TExpected expected;
  // The refusals are tested in this order, so the first missing field decides the message.
  if (Trimmed(name).empty())
    expected = Refusal("Borrower full name is required.");
  else if (stored_nid.empty())
    expected = Refusal("Borrower National ID or Passport number is required.");
  else if (Trimmed(phone).empty())
    expected = Refusal("Borrower phone number is required.");
  if (!Matches(a, expected) || expected.status != 200) return;

  const int32_t id = a.json.value("borrowerId", 0);
  auto known = borrowers_.find(stored_nid);
  // Registering a national id the model already holds must return the same borrower.
  if (known != borrowers_.end()) {
    Check(id == known->second.id, "a known national id got another borrower id");
  } else {
    Check(id > 0 && !borrower_ids_.count(id), "a new borrower got a used id");
    char code[32];
    // Worked example: id 7 must give the code "BRW-0007".
    std::snprintf(code, sizeof(code), "BRW-%04d", id);
    Check(a.json.value("borrowerCode", "") == code, std::string("expected code ") + code);
  }
  // A repeat registration overwrites the name and limit, matching an update of the existing row.
  TBorrower& b = borrowers_[stored_nid];
  b.id = id;
  b.name = Trimmed(name);
  b.limit = limit;
  borrower_ids_[id] = stored_nid;
}

void RandomOperationsTest::Disburse() {
  // 999,999 stands for a borrower the program does not know; it is used when none exist yet or in
  // 5% of requests.
  int32_t borrower_id = 999'999;
  if (!borrower_ids_.empty() && !Chance(5)) {
    auto it = borrower_ids_.begin();
    std::advance(it, random_() % borrower_ids_.size());
    borrower_id = it->first;
  }
  // The principal is 10,001 to 10,010,000 cents, just above the KES 100 minimum.
  int64_t principal = 10'000 + Amount(10'000'000);
  int64_t rate = static_cast<int64_t>(random_() % 31);
  double rate_sent = static_cast<double>(rate);
  int term = 1 + static_cast<int>(random_() % 24);
  int64_t fee = Chance(40) ? Amount(principal / 10) : 0;
  double fee_sent = Kes2(fee);
  // One request in forty breaks or stretches one rule. Case 1 changes only the rate that is sent,
  // so the model's rate stays valid. Cases 2 and 4 sit exactly on the accepted limits of 200% and
  // 120 instalments.
  const int broken = static_cast<int>(random_() % 40);
  if (broken == 0) principal = 9'999;
  if (broken == 1) rate_sent = Chance(50) ? 200.01 : -1;
  if (broken == 2) rate = 200, rate_sent = 200;
  if (broken == 3) term = Chance(50) ? 0 : 121;
  if (broken == 4) term = 120;
  if (broken == 5) fee = principal, fee_sent = Kes2(fee);
  if (broken == 6) fee = 0, fee_sent = -50;
  const bool flat = Chance(50);
  const bool weeks = Chance(30);
  std::string date = RandomDate();
  // An impossible date, for which the model expects a 500 with the exact message below.
  if (Chance(2)) date = "2025-02-30";

  // The credit limit, compared in cents, one cent of tolerance: a request that lands exactly
  // on that cent is moved off it, as doubles may fall either way there.
  int64_t active = 0;
  const TBorrower* borrower = nullptr;
  if (borrower_ids_.count(borrower_id)) {
    borrower = &borrowers_[borrower_ids_[borrower_id]];
    // Active principal is the unpaid principal of the borrower's open loans, which is what the
    // limit is weighed against.
    for (const auto& [id, loan] : loans_)
      if (loan.borrower_id == borrower_id && !loan.closed)
        active += loan.principal - loan.principal_paid;
    // Worked example: limit 100,000, active 60,000 and principal 40,001 sum to limit + 1. The
    // principal becomes 40,002, so the request is refused without doubt.
    if (borrower->limit > 1 && active + principal == borrower->limit + 1) ++principal;
  }

  // Mode and unit are sent in mixed case, and the term is sometimes sent as a string, so the
  // program's parsing of these forms is exercised too.
  TJson body{{"borrowerId", borrower_id},
             {"principalKES", Kes2(principal)},
             {"interestRatePct", rate_sent},
             {"interestMode", flat ? "flat rate" : "Reducing balance"},
             {"termCount", Chance(10) ? TJson(std::to_string(term)) : TJson(term)},
             {"termUnit", weeks ? "weekly" : "Monthly"},
             {"processingFeeKES", fee_sent},
             {"disbursedDate", date}};
  TAnswer a = Send("/api/loan", body);

  TExpected expected;
  // The refusals are expected in this order: borrower, principal, rate, term, fee, credit limit,
  // date.
  if (!borrower)
    expected = Refusal("Please select a registered borrower before disbursing a loan.");
  else if (principal < 10'000)
    expected = Refusal("Loan principal must be at least KES 100.00.");
  else if (rate_sent < 0 || rate_sent > 200)
    expected = Refusal("Interest rate must be between 0% and 200%.");
  else if (term < 1 || term > 120)
    expected = Refusal("Loan term must be between 1 and 120 installments.");
  else if (fee_sent >= Kes2(principal))
    expected = Refusal("Processing fee cannot equal or exceed the loan principal.");
  else if (borrower->limit > 1 && active + principal > borrower->limit + 1)
    expected = Refusal("CREDIT LIMIT SHIELD: " + borrower->name + " has " + Kes(active) +
                       " active principal. New principal " + Kes(principal) +
                       " exceeds credit limit " + Kes(borrower->limit) + ".");
  else if (date == "2025-02-30")
    expected = {500, "2025-2-30 is not a valid date specification"};
  if (!Matches(a, expected) || expected.status != 200) return;

  TLoan loan;
  loan.id = a.json.value("loanId", 0);
  loan.borrower_id = borrower_id;
  loan.loan_no = a.json.value("loanNo", "");
  // Interest and instalment are taken from the answer. Only flat interest is recomputed below;
  // reducing-balance interest is checked only for sign and for zero at rate 0.
  loan.principal = CentsOf(a.json["principalKES"]);
  loan.interest = CentsOf(a.json["totalInterestKES"]);
  loan.installment = CentsOf(a.json["installmentKES"]);
  static const std::regex kLoanNo(R"(LN-\d{4}-\d{4,})");
  // Any failed check leaves the loan out of the model. The fault already stops the run.
  if (!Check(loan.id > 0 && !loans_.count(loan.id), "a new loan got a used id") ||
      !Check(std::regex_match(loan.loan_no, kLoanNo), "loan number out of form") ||
      !Check(loan.principal == principal, "principal") ||
      !Check(a.json.value("interestMode", "") == (flat ? "FLAT" : "REDUCING"), "mode") ||
      !Check(CentsOf(a.json["totalPayableKES"]) == loan.principal + loan.interest,
             "total payable is not principal + interest") ||
      !Check(CentsOf(a.json["balanceDueKES"]) == loan.principal + loan.interest,
             "opening balance is not the total payable") ||
      !Check(loan.interest >= 0 && (rate > 0 || loan.interest == 0), "interest at rate 0"))
    return;
  if (flat) {  // n × P × rate %, in cents, halves to even: 100 × 100 from the two percents
    // Worked example: 10,050 cents at 5% over 3 terms gives 150,750. That is 1507.5 cents, which
    // rounds half to even to 1508. On such exact halves, 1507 is also accepted.
    const int64_t exact = principal * rate * term;
    const int64_t low = exact / 100, high = (exact + 99) / 100;
    Check(loan.interest == DivideHalfEven(exact, 100) ||
              (exact % 100 == 50 && (loan.interest == low || loan.interest == high)),
          "flat interest is not term × principal × rate");
  }
  loans_[loan.id] = loan;
  // The loan enters the model only after its figures agree.
  loan_order_.push_back(loan.id);
}

TLoan* RandomOperationsTest::PickLoan(bool allow_closed) {
  // Returns null only when no loan exists yet.
  if (loan_order_.empty()) return nullptr;
  // Mostly the newer loans, so that payments reach the end of a loan and close it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const size_t span = std::min<size_t>(loan_order_.size(), 12);
    // Picks among the last twelve loans. Up to eight tries skip closed loans unless closed ones
    // are allowed.
    TLoan& loan = loans_[loan_order_[loan_order_.size() - 1 - random_() % span]];
    if (allow_closed || !loan.closed) return &loan;
  }
  // Falls back to any loan, which may be closed.
  return &loans_[Pick(loan_order_)];
}

void RandomOperationsTest::Repay() {
  // 4% of requests name no model loan, and 10% allow a closed one, to reach the not-found and
  // closed refusals.
  TLoan* loan = Chance(4) ? nullptr : PickLoan(Chance(10));
  const int32_t loan_id = loan ? loan->id : (Chance(50) ? 0 : 888'888);
  // An unknown loan still needs a balance to size the amount from; 100,000 cents is used.
  const int64_t balance = loan ? loan->Balance() : 100'000;

  int64_t amount = 0;
  TJson amount_sent;
  // Amount mix: 45% a partial payment up to a third of the balance; 15% the exact balance; 6% one
  // cent over, which is tolerated; 6% two cents over, which is refused; 4% far over. 4% send a
  // value that is zero, negative or below a cent, and 3% send a decimal comma. The rest pay up to
  // KES 500.
  const int kind = static_cast<int>(random_() % 100);
  if (kind < 45)
    amount = std::min<int64_t>(balance, Amount(std::max<int64_t>(1, balance / 3)));
  else if (kind < 60)
    amount = balance;
  else if (kind < 66)
    amount = balance + 1;
  else if (kind < 72)
    amount = balance + 2;
  else if (kind < 76)
    amount = balance + Amount(1'000'000);
  else if (kind < 80)
    amount = 0, amount_sent = Pick(std::vector<double>{0, -50, 0.004});
  else if (kind < 83)
    amount = 0, amount_sent = "12,50";  // a decimal comma is not a number here
  else
    amount = std::max<int64_t>(1, std::min<int64_t>(balance, Amount(50'000)));
  if (amount_sent.is_null())
    amount_sent = Chance(10) ? TJson(fmt::format("{}.{:02}", amount / 100, amount % 100))
                             : TJson(Kes2(amount));

  static const std::vector<std::string> kModes = {"M-Pesa", "mobile money", "Cash", "cash",
                                                  "Bank",   "cheque",       "card", ""};
  // An omitted mode is modelled as M-Pesa.
  const bool omit_mode = Chance(5);
  const std::string mode_sent = Pick(kModes);
  const std::string lower = [&] {
    std::string l = Trimmed(omit_mode ? "M-Pesa" : mode_sent);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }();
  // The mode is decided by substring: "mobile money" maps to M-Pesa, "cheque" to Bank, and "card"
  // or an empty mode to Cash.
  const std::string mode =
      lower.find("mpesa") != std::string::npos || lower.find("m-pesa") != std::string::npos ||
              lower.find("mobile") != std::string::npos
          ? "M-Pesa"
      : lower.find("bank") != std::string::npos || lower.find("cheque") != std::string::npos
          ? "Bank"
          : "Cash";
  std::string reference;
  // References: a quarter are empty. A tenth are short codes such as "qk3 7", whose four stored
  // characters are too few for M-Pesa. A tenth reuse a known reference. The rest are fresh.
  const int ref_kind = static_cast<int>(random_() % 100);
  if (ref_kind < 25) {
    reference = "";
  } else if (ref_kind < 35) {
    reference = "qk" + std::to_string(random_() % 10) + " " + std::to_string(random_() % 10);
  } else if (ref_kind < 45 && !references_.empty()) {
    auto it = references_.begin();
    std::advance(it, random_() % references_.size());
    reference = it->first;  // again, in other letters and with a dash
    for (char& c : reference) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reference.insert(2, "-");
  } else {
    // The step number followed by 'x' makes each fresh reference differ from all earlier ones.
    reference = (Chance(50) ? "rf" : "SLIP-") + std::to_string(step_) + "x" +
                std::to_string(random_() % 1000);
  }
  // Duplicates are judged on the stored form, so the lower-cased, dashed reuse above matches its
  // original.
  const std::string stored_ref = StoredReference(reference);
  std::string date = RandomDate();
  if (Chance(2)) date = "2025-02-30";

  // The loan id is sometimes sent as a string as well.
  TJson body{{"loanId", Chance(10) ? TJson(std::to_string(loan_id)) : TJson(loan_id)},
             {"amountPaidKES", amount_sent},
             {"mpesaRef", reference},
             {"receivedBy", "Cashier"},
             {"paymentDate", date}};
  if (!omit_mode) body["paymentMode"] = mode_sent;
  TAnswer a = Send("/api/repayment", body);

  TExpected expected;
  // Expected order: loan, closed, amount, overpayment, M-Pesa code length, duplicate reference,
  // date.
  if (!loan)
    expected = Refusal("Selected loan account was not found.");
  else if (loan->closed)
    expected = Refusal("LOAN CLOSED SHIELD: Loan " + loan->loan_no + " is already fully settled.");
  else if (amount <= 0)
    expected = Refusal("Repayment amount must be greater than KES 0.00.");
  else if (amount > balance + 1)
    expected = Refusal("OVERPAYMENT SHIELD: Amount " + Kes(amount) +
                       " exceeds remaining loan balance " + Kes(balance) + ".");
  else if (mode == "M-Pesa" && stored_ref.size() < 5)
    expected = Refusal(
        "M-PESA REF SHIELD: Please enter the valid M-Pesa confirmation code (at least 5 "
        "characters).");
  else if (!stored_ref.empty() && references_.count(stored_ref))
    expected = Refusal(std::string(mode == "M-Pesa" ? "DUPLICATE M-PESA REF SHIELD"
                                                    : "DUPLICATE PAYMENT REF SHIELD") +
                       ": Reference " + stored_ref + " was already used on receipt " +
                       references_[stored_ref] + ".");
  else if (date == "2025-02-30")
    expected = {500, "2025-2-30 is not a valid date specification"};
  if (!Matches(a, expected) || expected.status != 200) return;

  // The waterfall: penalties, then interest, then principal; a remainder of up to two cents
  // goes on principal.
  int64_t left = amount;
  // Worked example: owing 500 in penalties, 2,000 in interest and 10,000 in principal, a payment
  // of 3,000 gives pa 500, ia 2,000 and pra 500.
  const int64_t pa = std::min(left, std::max<int64_t>(0, loan->penalties - loan->penalties_paid));
  left -= pa;
  const int64_t ia = std::min(left, std::max<int64_t>(0, loan->interest - loan->interest_paid));
  left -= ia;
  int64_t pra = std::min(left, std::max<int64_t>(0, loan->principal - loan->principal_paid));
  left -= pra;
  // The tolerated cent of overpayment is booked on principal, so principal paid can exceed
  // principal by that cent.
  if (left > 0 && left <= 2) pra += left;
  loan->penalties_paid += pa;
  loan->interest_paid += ia;
  loan->principal_paid += pra;
  const int64_t after = loan->principal + loan->interest + loan->penalties - loan->Paid();
  // The loan closes when at most one cent remains, or when the total paid is over by one cent.
  loan->closed = after <= 1;

  const std::string receipt = a.json.value("receiptNo", "");
  static const std::regex kReceipt(R"(RPY-\d{4}-\d{4,})");
  // Each check stops the chain at the first mismatch; Fail records only that first one.
  Check(std::regex_match(receipt, kReceipt), "receipt number out of form") &&
      Check(std::find(receipts_.begin(), receipts_.end(), receipt) == receipts_.end(),
            "receipt number used twice") &&
      Check(CentsOf(a.json["amountPaidKES"]) == amount, "amount") &&
      Check(CentsOf(a.json["penaltyAllocKES"]) == pa, "penalty allocation " + Kes(pa)) &&
      Check(CentsOf(a.json["interestAllocKES"]) == ia, "interest allocation " + Kes(ia)) &&
      Check(CentsOf(a.json["principalAllocKES"]) == pra, "principal allocation " + Kes(pra)) &&
      Check(CentsOf(a.json["balanceAfterKES"]) == loan->Balance(),
            "balance after " + Kes(loan->Balance())) &&
      Check(a.json.value("loanStatus", "") == (loan->closed ? "CLOSED" : "ACTIVE"), "status");
  receipts_.push_back(receipt);
  // Empty references are not remembered, so several payments may go without one.
  if (!stored_ref.empty()) references_[stored_ref] = receipt;
  collected_ += amount;
}

void RandomOperationsTest::Penalise() {
  // 5% name an unknown loan, and 15% allow a closed loan, to reach those two refusals.
  TLoan* loan = Chance(5) ? nullptr : PickLoan(Chance(15));
  const int32_t loan_id = loan ? loan->id : 777'777;
  int64_t amount = Amount(200'000);
  TJson body{{"loanId", loan_id}, {"reason", Chance(50) ? "" : "Late by a week"}};
  const int kind = static_cast<int>(random_() % 10);
  std::string date = RandomDate();
  if (Chance(2)) date = "2025-02-30";
  body["penaltyDate"] = date;
  // Seven in ten send an explicit amount of 1 to 200,000 cents.
  if (kind < 7) {
    body["penaltyAmountKES"] = Kes2(amount);
  } else {
    // No amount: a percentage of the instalment, the settings' own when none is given.
    const int64_t pct = kind == 9 ? 0 : (kind == 8 ? 2 : 10);
    body["penaltyAmountKES"] = 0;
    body["penaltyPct"] = pct;
    // Worked example: an instalment of 1,234 cents at 2% gives 2,468, which is 24.68 cents and
    // rounds to 25.
    amount = loan ? DivideHalfEven(loan->installment * (pct ? pct : kLatePenaltyPct), 100) : 0;
    // An exact half cent, such as 1,010 cents at 5% (5,050), is left unsent, because the rounding
    // on a half is not pinned down here.
    if (loan && (loan->installment * (pct ? pct : kLatePenaltyPct)) % 100 == 50) return;
  }
  TAnswer a = Send("/api/penalty", body);
  TExpected expected;
  // A missing loan is refused before the amount is checked, so the 0 amount used for it is never
  // judged.
  if (!loan)
    expected = Refusal("Selected loan account was not found.");
  else if (loan->closed)
    expected =
        Refusal("LOAN CLOSED SHIELD: Cannot apply a penalty to closed loan " + loan->loan_no + ".");
  else if (amount <= 0)
    expected = Refusal("Penalty amount must be greater than KES 0.00.");
  else if (date == "2025-02-30")
    expected = {500, "2025-2-30 is not a valid date specification"};
  if (!Matches(a, expected) || expected.status != 200) return;
  // Penalties grow only after the answer matches, so the balance check below includes the new
  // charge.
  loan->penalties += amount;
  static const std::regex kPenaltyNo(R"(PNL-\d{4}-\d{4,})");
  Check(std::regex_match(a.json.value("penaltyNo", ""), kPenaltyNo), "penalty number") &&
      Check(CentsOf(a.json["penaltyAmountKES"]) == amount, "penalty amount " + Kes(amount)) &&
      Check(CentsOf(a.json["newBalanceDueKES"]) == loan->Balance(),
            "balance after the penalty " + Kes(loan->Balance()));
  penalties_charged_ += amount;
  ++penalty_count_;
}

void RandomOperationsTest::Read() {
  const int kind = static_cast<int>(random_() % 100);
  // 2% compare the whole state, 48% view a loan and 50% view a receipt.
  if (kind < 2) return CompareState();
  if (kind < 50) {
    const bool known = !loan_order_.empty() && !Chance(10);
    const TLoan* loan = known ? &loans_[Pick(loan_order_)] : nullptr;
    std::string path = "/api/loan-view?id=" + std::to_string(loan ? loan->id : 555'555);
    // 40% look up by the lower-cased loan number with id 0, so the lookup by number must ignore
    // case.
    if (loan && Chance(40)) {
      std::string no = loan->loan_no;
      for (char& c : no) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      path = "/api/loan-view?id=0&no=" + no;
    }
    TAnswer a = SendGet(path);
    // 555,555 is an id the model does not hold, which must give a 404.
    if (!loan) return void(Matches(a, NotFound("Loan account not found.")));
    Matches(a, {}) && Check(a.json.value("loanNo", "") == loan->loan_no, "loan number") &&
        Check(a.json.value("loanHTML", "").find(loan->loan_no) != std::string::npos,
              "the agreement does not name its loan");
    return;
  }
  const bool known = !receipts_.empty() && !Chance(10);
  // "RPY-1999-0001" is expected to be unknown and must give a 404.
  std::string no = known ? Pick(receipts_) : "RPY-1999-0001";
  const std::string expected_no = no;
  for (char& c : no) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  TAnswer a = SendGet("/api/receipt-view?no=" + no);
  if (!known) return void(Matches(a, NotFound("Repayment receipt not found.")));
  // The receipt is asked for in lower case, but the answer must give the number as first issued.
  if (!Matches(a, {}) || !Check(a.json.value("receiptNo", "") == expected_no, "receipt")) return;
  const std::string thermal = a.json.value("thermal80mm", "");
  size_t start = 0;
  // Using <= also checks the empty piece after a trailing CRLF. Worked example: "AB\r\nC" gives
  // "AB", then "C", then start is 7, past the size of 5, so the loop ends.
  while (start <= thermal.size()) {
    size_t end = thermal.find("\r\n", start);
    if (end == std::string::npos) end = thermal.size();
    if (!Check(end - start <= 42,
               "thermal line wider than 42 bytes: " + thermal.substr(start, end - start)))
      return;
    // U+FFFD would mean a character was cut in half and replaced on the way out.
    if (!Check(thermal.substr(start, end - start).find("\xEF\xBF\xBD") == std::string::npos,
               "thermal line with a broken character: " + thermal.substr(start, end - start)))
      return;
    // Skips the two bytes of the CRLF.
    start = end + 2;
  }
}

void RandomOperationsTest::CompareState() {
  TAnswer a = SendGet("/api/state");
  // Any answer other than 200 with an object counts as a fault.
  if (!Check(a.status == 200 && a.json.is_object(), "state")) return;
  const TJson& k = a.json["kpis"];
  int active = 0, closed = 0;
  // Counts open and closed loans in the model for the kpi comparison.
  for (const auto& [id, loan] : loans_) (loan.closed ? closed : active)++;
  // Counts and cent totals must match exactly; the first mismatch stops the comparison.
  if (!Check(k.value("borrowerCount", -1) == static_cast<int>(borrowers_.size()), "borrowers") ||
      !Check(k.value("totalLoanCount", -1) == static_cast<int>(loans_.size()), "loans") ||
      !Check(k.value("activeLoanCount", -1) == active, "active loans") ||
      !Check(k.value("closedLoanCount", -1) == closed, "closed loans") ||
      !Check(k.value("repaymentCount", -1) == static_cast<int>(receipts_.size()), "repayments") ||
      !Check(k.value("penaltyCount", -1) == penalty_count_, "penalties") ||
      !Check(CentsOf(k["totalCollectedKES"]) == collected_, "collected " + Kes(collected_)) ||
      !Check(CentsOf(k["totalPenaltiesAppliedKES"]) == penalties_charged_, "penalties charged"))
    return;
  // Each row the program lists must be a loan the model knows, and every figure and the status
  // must match.
  for (const TJson& row : a.json["loans"]) {
    auto it = loans_.find(row.value("id", 0));
    if (!Check(it != loans_.end(), "a loan the model does not know")) return;
    const TLoan& loan = it->second;
    if (!Check(CentsOf(row["balanceDueKES"]) == loan.Balance() &&
                   CentsOf(row["totalPaidKES"]) == loan.Paid() &&
                   CentsOf(row["principalPaidKES"]) == loan.principal_paid &&
                   CentsOf(row["interestPaidKES"]) == loan.interest_paid &&
                   CentsOf(row["penaltiesPaidKES"]) == loan.penalties_paid &&
                   CentsOf(row["totalPenaltiesKES"]) == loan.penalties &&
                   row.value("status", "") == (loan.closed ? "CLOSED" : "ACTIVE"),
               "loan " + loan.loan_no + " differs from the model: balance " + Kes(loan.Balance()) +
                   ", paid " + Kes(loan.Paid())))
      return;
  }
}

TEST_F(RandomOperationsTest, TenThousandOperationsMatchTheModel) {
  // The seed decides the whole sequence, so reusing it reproduces a failure.
  seed_ = ScenarioSeed("random operations");
  random_.seed(seed_);
  program_.Start();
  client_.emplace(Client());

  for (step_ = 0; step_ < kOperations && fault_.empty(); ++step_) {
    const int kind = static_cast<int>(random_() % 100);
    // Registers while no borrower exists and disburses while no loan exists. Otherwise 8%
    // register, 14% disburse, 45% repay, 12% penalise and 21% read.
    if (kind < 8 || borrowers_.empty())
      Register();
    else if (kind < 22 || loans_.empty())
      Disburse();
    else if (kind < 67)
      Repay();
    else if (kind < 79)
      Penalise();
    else
      Read();
  }
  ASSERT_EQ(fault_, "");
  // A final comparison after the run, even when no read happened to pick it.
  CompareState();
  ASSERT_EQ(fault_, "");

  // The book on disk agrees with the model loan by loan.
  support::TOpenConnection peek(program_.BookFile());
  // Reads the book file directly. Each row is joined as id|balance cents|paid cents|status, so it
  // can be compared with the model without the API.
  for (const auto& row :
       peek.ColumnOf("SELECT id || '|' || CAST(ROUND(balance_due_kes * 100) AS INTEGER) || '|' || "
                     "CAST(ROUND(total_paid_kes * 100) AS INTEGER) || '|' || status FROM loans")) {
    std::stringstream fields(row);
    std::string id, balance, paid, status;
    std::getline(fields, id, '|');
    std::getline(fields, balance, '|');
    std::getline(fields, paid, '|');
    std::getline(fields, status, '|');
    // A row on disk for a loan the model lacks stops the test.
    ASSERT_TRUE(loans_.count(std::stoi(id))) << row << " (seed " << seed_ << ")";
    const TLoan& loan = loans_[std::stoi(id)];
    EXPECT_EQ(std::stoll(balance), loan.Balance()) << loan.loan_no << " (seed " << seed_ << ")";
    EXPECT_EQ(std::stoll(paid), loan.Paid()) << loan.loan_no << " (seed " << seed_ << ")";
    EXPECT_EQ(status, loan.closed ? "CLOSED" : "ACTIVE") << loan.loan_no;
  }
  // Table row counts must match the model's loans, receipts and penalties.
  EXPECT_EQ(support::CountRows(program_.BookFile(), "loans"),
            static_cast<long long>(loans_.size()));
  EXPECT_EQ(support::CountRows(program_.BookFile(), "repayments"),
            static_cast<long long>(receipts_.size()));
  EXPECT_EQ(support::CountRows(program_.BookFile(), "penalties"), penalty_count_);
  int closed = 0;
  for (const auto& [id, loan] : loans_) closed += loan.closed;
  // Prints the totals and refusals checked, so a run shows what it covered.
  std::printf(
      "random operations: %zu borrowers, %zu loans (%d closed), %zu repayments, %d "
      "penalties, %d refusals checked\n",
      borrowers_.size(), loans_.size(), closed, receipts_.size(), penalty_count_, refusals_);
  for (const auto& [route, t] : timing_)
    std::printf("  %-22s %5d requests, %6.1f ms each\n", route.c_str(), t.first,
                t.second / t.first);
  // At least one loan must have been paid off, or the closing rules went untested.
  EXPECT_GT(closed, 0) << "no run reached the end of a loan";
}

}  // namespace
}  // namespace zendra::reliability
