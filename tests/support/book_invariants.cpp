/*
 * Checks a loan-book SQLite database against bookkeeping rules and returns each broken rule as a
 * readable line. CheckBookInvariants opens the file read-only and reads repayments, penalties and
 * loans inside one read transaction. It sums repayment allocations and penalty amounts per loan
 * into maps, then compares each loan's stored totals, status and balance against those sums. Money
 * is compared in whole cents after rounding, and Kes prints cents without the app's own formatter.
 * JoinViolations turns the list into one message for test failure output.
 */
#include "support/book_invariants.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

namespace zendra::support {
namespace {

// Rounds to the nearest cent, with halves going away from zero: 12618.834 gives 1261883, and
// -0.005 gives -1.
int64_t Cents(double kes) { return std::llround(kes * 100.0); }

// "12618.83", "-0.01": cents printed without the formatter under test.
std::string Kes(int64_t cents) {
  // Works on the absolute value and then adds the sign, so 5 prints as 0.05 and -150 as -1.50;
  // parts under ten get a leading zero.
  const int64_t whole = std::llabs(cents) / 100, part = std::llabs(cents) % 100;
  return std::string(cents < 0 ? "-" : "") + std::to_string(whole) + "." + (part < 10 ? "0" : "") +
         std::to_string(part);
}

// What RoundMoney stores is the double nearest to a whole number of cents; anything else
// (a sum that skipped the rounding, a value that came back garbled) is off the cent grid.
bool OnCentGrid(double kes) {
  // isfinite runs first so llround never sees NaN or infinity; 0.1 passes because 10 / 100.0 is
  // that same double, while 0.105 maps to 10 or 11 cents and neither divided by 100 equals it.
  return std::isfinite(kes) && static_cast<double>(Cents(kes)) / 100.0 == kes;
}

class TReadOnlyBook {
 public:
  // db_ may still be set after a failed open, which lets SQLite's message be used; a null db_
  // means no handle could be allocated.
  explicit TReadOnlyBook(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error_ = "cannot open " + file.string() +
               " read-only: " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
      return;
    }
    // Waits up to ten seconds for locks held by a writer instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 10000);
  }
  // Also runs after a failed open; sqlite3_close accepts a null handle and releases a handle that
  // a failed open left behind.
  ~TReadOnlyBook() { sqlite3_close(db_); }
  TReadOnlyBook(const TReadOnlyBook&) = delete;
  TReadOnlyBook& operator=(const TReadOnlyBook&) = delete;

  const std::string& Error() const { return error_; }

  // Runs `sql` and hands every row to `row`; false (with Error() set) when SQLite fails.
  bool Each(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error_ = "cannot prepare \"" + sql + "\": " + sqlite3_errmsg(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      error_ = "\"" + sql + "\" failed: " + sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

// SQL NULL reads as an empty string, which is how an unset closed_at appears in the loan checks.
std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

struct TLoanRow {
  int64_t id = 0;
  std::string loan_no, status, closed_at;
  double principal = 0, interest = 0, penalties = 0, principal_paid = 0, interest_paid = 0,
         penalties_paid = 0, total_paid = 0, balance = 0;
};

// Running totals in cents of what a loan's repayments assigned to each bucket.
struct TAllocationSums {
  int64_t penalty = 0, interest = 0, principal = 0;
};

}  // namespace

std::vector<std::string> CheckBookInvariants(const std::filesystem::path& db_file) {
  std::vector<std::string> v;
  // A missing file or a failed open yields a single-line result, and no further checks run.
  if (!std::filesystem::exists(db_file)) return {"no database at " + db_file.string()};
  TReadOnlyBook book(db_file);
  if (!book.Error().empty()) return {book.Error()};
  // One read transaction: every query below sees the same committed state.
  if (!book.Each("BEGIN", [](sqlite3_stmt*) {})) return {book.Error()};
  // Returns the violations found so far plus the SQLite error, so a failing query still reports
  // the earlier findings.
  auto failed = [&book, &v] {
    v.push_back(book.Error());
    return v;
  };

  std::vector<std::string> integrity;
  if (!book.Each("PRAGMA integrity_check",
                 [&](sqlite3_stmt* s) { integrity.push_back(Text(s, 0)); }))
    return failed();
  // A healthy database yields exactly one row reading ok; anything else is copied over line by
  // line.
  if (integrity != std::vector<std::string>{"ok"})
    for (const auto& line : integrity) v.push_back("integrity_check: " + line);
  // The columns are child table, child rowid and parent table, so the message names the row, its
  // table and the table it points at.
  if (!book.Each("PRAGMA foreign_key_check", [&](sqlite3_stmt* s) {
        v.push_back("foreign_key_check: row " + Text(s, 1) + " of " + Text(s, 0) +
                    " points at a missing row of " + Text(s, 2));
      }))
    return failed();

  std::map<int64_t, TAllocationSums> allocations;
  if (!book.Each("SELECT id, receipt_no, loan_id, amount_paid_kes, penalty_alloc_kes, "
                 "interest_alloc_kes, principal_alloc_kes, balance_after_kes FROM repayments",
                 [&](sqlite3_stmt* s) {
                   const std::string receipt = Text(s, 1);
                   const double amount = sqlite3_column_double(s, 3);
                   const double pa = sqlite3_column_double(s, 4), ia = sqlite3_column_double(s, 5),
                                pra = sqlite3_column_double(s, 6),
                                after = sqlite3_column_double(s, 7);
                   // An off-grid value is reported here and still goes through the cent checks
                   // below using its rounded value.
                   for (double value : {amount, pa, ia, pra, after})
                     if (!OnCentGrid(value))
                       v.push_back("repayment " + receipt + ": amount " + std::to_string(value) +
                                   " is not a whole number of cents");
                   if (Cents(pa) < 0 || Cents(ia) < 0 || Cents(pra) < 0 || Cents(after) < 0)
                     v.push_back("repayment " + receipt + ": a negative allocation or balance");
                   // Allocations must sum exactly to the amount in cents: 100.00 paid as 20.00 +
                   // 30.00 + 50.00 passes, while 20.00 + 30.00 + 49.99 is reported.
                   if (Cents(pa) + Cents(ia) + Cents(pra) != Cents(amount))
                     v.push_back("repayment " + receipt + ": allocations " + Kes(Cents(pa)) +
                                 " + " + Kes(Cents(ia)) + " + " + Kes(Cents(pra)) +
                                 " do not add up to the amount " + Kes(Cents(amount)));
                   // operator[] creates a zero entry the first time a loan id is seen, so every
                   // repayment adds into its loan's totals.
                   TAllocationSums& sums = allocations[sqlite3_column_int64(s, 2)];
                   sums.penalty += Cents(pa);
                   sums.interest += Cents(ia);
                   sums.principal += Cents(pra);
                 }))
    return failed();

  std::map<int64_t, int64_t> penalty_sums;
  if (!book.Each("SELECT penalty_no, loan_id, penalty_amount_kes FROM penalties",
                 [&](sqlite3_stmt* s) {
                   const double amount = sqlite3_column_double(s, 2);
                   // A zero or negative penalty row is reported but still added to its loan's
                   // total.
                   if (!OnCentGrid(amount) || Cents(amount) <= 0)
                     v.push_back("penalty " + Text(s, 0) + ": amount " + std::to_string(amount) +
                                 " is not a positive whole number of cents");
                   penalty_sums[sqlite3_column_int64(s, 1)] += Cents(amount);
                 }))
    return failed();

  std::vector<TLoanRow> loans;
  if (!book.Each("SELECT id, loan_no, status, closed_at, principal_kes, total_interest_kes, "
                 "total_penalties_kes, principal_paid_kes, interest_paid_kes, "
                 "penalties_paid_kes, total_paid_kes, balance_due_kes FROM loans ORDER BY id",
                 [&](sqlite3_stmt* s) {
                   TLoanRow l;
                   l.id = sqlite3_column_int64(s, 0);
                   l.loan_no = Text(s, 1);
                   l.status = Text(s, 2);
                   l.closed_at = Text(s, 3);
                   double* fields[] = {&l.principal,      &l.interest,      &l.penalties,
                                       &l.principal_paid, &l.interest_paid, &l.penalties_paid,
                                       &l.total_paid,     &l.balance};
                   // Columns 4 to 11 map in order onto the eight money fields, so this array must
                   // follow the SELECT's column order.
                   for (int i = 0; i < 8; ++i) *fields[i] = sqlite3_column_double(s, 4 + i);
                   loans.push_back(l);
                 }))
    return failed();

  for (const TLoanRow& l : loans) {
    const std::string who = "loan " + l.loan_no + " (id " + std::to_string(l.id) + "): ";
    for (double value : {l.principal, l.interest, l.penalties, l.principal_paid, l.interest_paid,
                         l.penalties_paid, l.total_paid, l.balance})
      if (!OnCentGrid(value))
        v.push_back(who + "figure " + std::to_string(value) + " is not a whole number of cents");
    const int64_t principal = Cents(l.principal), interest = Cents(l.interest),
                  penalties = Cents(l.penalties), principal_paid = Cents(l.principal_paid),
                  interest_paid = Cents(l.interest_paid), penalties_paid = Cents(l.penalties_paid),
                  total_paid = Cents(l.total_paid), balance = Cents(l.balance);
    // What the loan owes by its own totals: 10000.00 + 1500.00 + 0 - 4000.00 gives 750000 cents.
    const int64_t owed = principal + interest + penalties - total_paid;

    if (total_paid != principal_paid + interest_paid + penalties_paid)
      v.push_back(who + "total paid " + Kes(total_paid) + " but its parts add up to " +
                  Kes(principal_paid + interest_paid + penalties_paid));
    if (penalties_paid > penalties)
      v.push_back(who + "penalties paid " + Kes(penalties_paid) + " exceed penalties charged " +
                  Kes(penalties));
    if (interest_paid > interest)
      v.push_back(who + "interest paid " + Kes(interest_paid) + " exceeds interest " +
                  Kes(interest));
    // The waterfall puts a remainder of up to two cents on principal.
    if (principal_paid > principal + 2)
      v.push_back(who + "principal paid " + Kes(principal_paid) + " exceeds principal " +
                  Kes(principal));
    if (principal_paid < 0 || interest_paid < 0 || penalties_paid < 0 || balance < 0)
      v.push_back(who + "a negative paid figure or balance (balance " + Kes(balance) + ")");

    // A loan with no repayments is compared against zeros; checking count first keeps the lookup
    // from adding entries.
    const TAllocationSums sums = allocations.count(l.id) ? allocations[l.id] : TAllocationSums{};
    if (sums.penalty != penalties_paid || sums.interest != interest_paid ||
        sums.principal != principal_paid)
      v.push_back(who + "paid penalty/interest/principal " + Kes(penalties_paid) + "/" +
                  Kes(interest_paid) + "/" + Kes(principal_paid) + " but its repayments allocate " +
                  Kes(sums.penalty) + "/" + Kes(sums.interest) + "/" + Kes(sums.principal));
    const int64_t charged = penalty_sums.count(l.id) ? penalty_sums[l.id] : 0;
    if (charged != penalties)
      v.push_back(who + "penalty total " + Kes(penalties) + " but its penalty rows add up to " +
                  Kes(charged));

    if (l.status == "CLOSED") {
      if (balance != 0) v.push_back(who + "closed with balance " + Kes(balance));
      // A closed loan's computed amount owed may miss zero by one cent either way, but its stored
      // balance must be exactly zero.
      if (owed < -1 || owed > 1)
        v.push_back(who + "closed while principal + interest + penalties - paid is " + Kes(owed));
      if (l.closed_at.empty()) v.push_back(who + "closed without a closing timestamp");
    } else if (l.status == "ACTIVE") {
      if (balance != owed)
        v.push_back(who + "balance due " + Kes(balance) +
                    " but principal + interest + penalties - paid is " + Kes(owed));
      // An active loan with a balance of 0.01 or less is reported.
      if (balance <= 1) v.push_back(who + "active with balance " + Kes(balance));
      if (!l.closed_at.empty()) v.push_back(who + "active but closed at " + l.closed_at);
    } else {
      // Any status other than exactly CLOSED or ACTIVE is reported; the comparison is
      // case-sensitive.
      v.push_back(who + "unknown status \"" + l.status + "\"");
    }
  }

  // Duplicate receipt numbers are found in SQL and reported once per number, with how many
  // repayments carry it.
  if (!book.Each("SELECT receipt_no, COUNT(*) FROM repayments GROUP BY receipt_no "
                 "HAVING COUNT(*) > 1",
                 [&](sqlite3_stmt* s) {
                   v.push_back("receipt number " + Text(s, 0) + " is on " + Text(s, 1) +
                               " repayments");
                 }))
    return failed();
  // References are grouped with UPPER so letter case is ignored, empty references are skipped, and
  // all receipts sharing a reference are listed together.
  if (!book.Each("SELECT UPPER(mpesa_ref), GROUP_CONCAT(receipt_no, ', ') FROM repayments "
                 "WHERE mpesa_ref <> '' GROUP BY UPPER(mpesa_ref) HAVING COUNT(*) > 1",
                 [&](sqlite3_stmt* s) {
                   v.push_back("reference " + Text(s, 0) + " is on receipts " + Text(s, 1));
                 }))
    return failed();

  // Ends the read transaction opened by BEGIN.
  book.Each("COMMIT", [](sqlite3_stmt*) {});
  return v;
}

std::string JoinViolations(const std::vector<std::string>& violations) {
  std::string text;
  for (const auto& line : violations) text += "\n  " + line;
  // An empty list gives (none); otherwise each violation goes on its own indented line, starting
  // with a newline so it reads well after a failure message.
  return text.empty() ? "(none)" : text;
}

}  // namespace zendra::support
