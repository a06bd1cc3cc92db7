// The ceilings: the database work of a request done bare, on the program's own connection
// settings, so that the program's figure can be read as a share of what SQLite allows.
#include "bench/ceilings.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "bench/bench_process.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"

namespace zendra::bench {
namespace {

using namespace std::chrono;

// Every planned posting is this amount in shillings. PlanPostings sizes its check on it, so that
// no loan gets paid down near zero during a run.
constexpr double kPostingKES = 50.00;

// A prepared statement kept for the whole loop, as the store's statement cache keeps them.
class TRawStatement {
 public:
  // The statement is prepared once, with SQLITE_PREPARE_PERSISTENT marking it for reuse. A failure
  // to prepare throws with the SQL text and SQLite's message, so a schema that breaks a query
  // stops the benchmark here and not inside the timed loop.
  TRawStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(fmt::format("cannot prepare {}: {}", sql, sqlite3_errmsg(db)));
  }
  ~TRawStatement() { sqlite3_finalize(stmt_); }
  // Copying is deleted so that each statement is finalized exactly once. Declaring the copy also
  // takes away the implicit move, which is why BareStateSeconds keeps its statements behind
  // unique_ptr.
  TRawStatement(const TRawStatement&) = delete;
  TRawStatement& operator=(const TRawStatement&) = delete;

  sqlite3_stmt* Get() const { return stmt_; }
  // Returns true while a row is available and false once the statement is done. Any other result
  // code throws with the connection's current error message, for example SQLITE_BUSY or a
  // constraint failure.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  // Steps past every row, discarding them, then resets. It serves statements run only for their
  // effect, such as BEGIN, COMMIT, INSERT and UPDATE.
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  // Resetting also clears the bindings, so each use must bind every parameter again. A missed Bind
  // leaves that parameter NULL, not its previous value.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Each Bind returns the statement so that calls chain, as the sixteen-parameter insert in
  // BarePostingRate does.
  TRawStatement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  TRawStatement& Bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the bound string may go away
  // before the statement steps.
  TRawStatement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Reads every column of the current row as the row readers do; a sum of what was read, so
  // that nothing is optimised away.
  int64_t ReadRow() const {
    int64_t sum = 0;
    for (int c = 0, n = sqlite3_column_count(stmt_); c < n; ++c) {
      switch (sqlite3_column_type(stmt_, c)) {
        case SQLITE_INTEGER:
          sum += sqlite3_column_int64(stmt_, c);
          break;
        case SQLITE_FLOAT:
          sum += static_cast<int64_t>(sqlite3_column_double(stmt_, c));
          break;
        // Text, blob and NULL columns are copied out as a string, the way the row readers copy
        // them. Only their length enters the sum.
        default: {
          const std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c)),
                                 static_cast<size_t>(sqlite3_column_bytes(stmt_, c)));
          sum += static_cast<int64_t>(text.size());
        }
      }
    }
    return sum;
  }
  double Double(int c) const { return sqlite3_column_double(stmt_, c); }
  int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
  std::string Text(int c) const {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c)),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, c)));
  }
  // Finds a column by name with a linear scan on every call. In BarePostingRate this runs ten
  // times per posting, inside the timed loop.
  int Column(const char* name) const {
    for (int c = 0, n = sqlite3_column_count(stmt_); c < n; ++c)
      if (std::string_view(sqlite3_column_name(stmt_, c)) == name) return c;
    throw std::runtime_error(fmt::format("no column {}", name));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A book opened the way the program opens it: its pragmas, its schema check, its seed check.
struct TOpenBook {
  // Members are built in declaration order, so clock exists before db receives it. Swapping the
  // two fields would hand the store an unconstructed clock.
  explicit TOpenBook(const std::filesystem::path& file) : db(file, clock) {}
  sqlite3* Handle() { return db.Connection().Handle(); }
  platform::TSystemClock clock;
  store::TLoanBookDB db;
};

// A key unique to `i` in [0, 36^8): an affine map with a multiplier prime to 36.
std::string Base36(uint64_t i) {
  // The multiplier is odd and its digits sum to 43, so it shares no factor with 36 and the map is
  // one-to-one modulo 36^8. The key is then written as eight base-36 digits from the right, padded
  // on the left with '0'.
  constexpr uint64_t kRange = 2'821'109'907'456ULL;  // 36^8
  uint64_t key = (i * 2'654'435'761ULL + 977'123'456'789ULL) % kRange;
  std::string text(8, '0');
  for (int c = 7; c >= 0; --c, key /= 36)
    text[static_cast<size_t>(c)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[key % 36];
  return text;
}

}  // namespace

std::vector<TPosting> PlanPostings(const std::filesystem::path& book, int64_t count) {
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a connection even when it fails, so that connection is closed
  // before throwing.
  if (sqlite3_open_v2(book.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + book.string());
  }
  std::vector<int32_t> loans;
  {
    // Only active loans owing at least 1,000 are candidates. Ordering by id makes the plan come
    // out the same on every call against the same book.
    TRawStatement q(db,
                    "SELECT id FROM loans WHERE status = 'ACTIVE' AND balance_due_kes >= 1000 "
                    "ORDER BY id;");
    while (q.Step()) loans.push_back(static_cast<int32_t>(q.Int(0)));
  }
  // The inner block has already finalized q. SQLite will not close a connection that still holds
  // an unfinalized statement.
  sqlite3_close(db);
  // Each loan gets at most count / loans + 1 postings, and that many at kPostingKES must total
  // under 900, below the 1,000 each candidate owes. For 3,000 postings over 200 loans the bound is
  // 16 × 50 = 800, so the plan goes ahead. Over 150 loans it is 21 × 50 = 1,050, so the call
  // throws. An empty candidate list also throws.
  if (loans.empty() || (count / static_cast<int64_t>(loans.size()) + 1) * kPostingKES >= 900)
    throw std::runtime_error("the book has too few active loans for " + std::to_string(count) +
                             " postings");
  // Scattered over the book, so consecutive postings touch different loans and pages.
  std::vector<TPosting> plan;
  for (int64_t i = 0; i < count; ++i) {
    // 7,919 is prime, so unless the loan count is a multiple of it, the stride reaches every loan
    // before repeating. With 5,000 loans, posting 1 goes to index 2,919 and posting 2 to index
    // 838.
    const auto at = static_cast<size_t>((static_cast<uint64_t>(i) * 7'919ULL) % loans.size());
    // The reference is "BX" followed by the eight-character key of the posting's index, so the
    // references within a plan differ from one another.
    plan.push_back({loans[at], kPostingKES, "BX" + Base36(static_cast<uint64_t>(i))});
  }
  return plan;
}

// The JSON is built by hand. The doubled braces are fmt's escape for a literal brace, and the
// amount prints with two decimals, so 50 becomes 50.00.
std::string RepaymentBody(const TPosting& p) {
  return fmt::format(
      "{{\"loanId\":{},\"amountPaidKES\":{:.2f},\"paymentMode\":\"M-Pesa\",\"mpesaRef\":\"{}\","
      "\"receivedBy\":\"M-Pesa Paybill\",\"notes\":\"Paybill 000000\"}}",
      p.loan_id, p.amount_kes, p.reference);
}

TRate BarePostingRate(const std::filesystem::path& book, const std::vector<TPosting>& plan,
                      const std::string& setup_sql) {
  TOpenBook open(book);
  sqlite3* db = open.Handle();
  if (!setup_sql.empty()) open.db.Connection().Exec(setup_sql);
  // BEGIN IMMEDIATE takes the write lock at the start of each posting, before the loan is read.
  TRawStatement begin(db, "BEGIN IMMEDIATE;");
  TRawStatement commit(db, "COMMIT;");
  TRawStatement loan(db, "SELECT * FROM loans WHERE id = ?1 LIMIT 1;");
  TRawStatement duplicate(db,
                          "SELECT receipt_no FROM repayments WHERE UPPER(mpesa_ref) = ?1 LIMIT 1;");
  // The receipt number starts from the highest repayment id plus one; the next statement then
  // confirms that the number is unused.
  TRawStatement highest(db, "SELECT COALESCE(MAX(id), 0) AS mx FROM repayments;");
  TRawStatement taken(db, "SELECT COUNT(*) AS cnt FROM repayments WHERE receipt_no = ?1;");
  TRawStatement insert(
      db,
      "INSERT INTO repayments (receipt_no, loan_id, loan_no, borrower_id, borrower_name, "
      "payment_date, amount_paid_kes, penalty_alloc_kes, interest_alloc_kes, principal_alloc_kes, "
      "balance_after_kes, payment_mode, mpesa_ref, received_by, notes, created_at) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16);");
  TRawStatement update(
      db,
      "UPDATE loans SET penalties_paid_kes = ?1, interest_paid_kes = ?2, principal_paid_kes = ?3, "
      "total_paid_kes = ?4, balance_due_kes = ?5, next_due_date = ?6, status = ?7, closed_at = ?8 "
      "WHERE id = ?9;");
  // The year, date and timestamp are read once, before the loop. Every posting of a run therefore
  // carries the same payment date and created_at, and no clock reads fall inside the timed part.
  const int64_t year = open.clock.Now().year;
  const std::string today = open.db.FormatDate(open.db.Today());
  const std::string now = open.db.NowTimestamp();
  int64_t checksum = 0;

  // Wall time and CPU time both start after every statement is prepared, so preparation is not
  // counted.
  const auto started = steady_clock::now();
  const double cpu_started = ThreadCpuSeconds();
  for (const TPosting& p : plan) {
    begin.Run();
    loan.Bind(1, int64_t{p.loan_id});
    // A planned loan missing from the copy means the plan and the book disagree, and the run
    // stops.
    if (!loan.Step()) throw std::runtime_error("posting to a loan that is not there");
    // Every column of the loan row is read, not only the ten used below, so the loop pays for a
    // full-row read.
    checksum += loan.ReadRow();
    const std::string loan_no = loan.Text(loan.Column("loan_no"));
    const int64_t borrower_id = loan.Int(loan.Column("borrower_id"));
    const std::string borrower_name = loan.Text(loan.Column("borrower_name"));
    const double principal = loan.Double(loan.Column("principal_kes"));
    const double interest = loan.Double(loan.Column("total_interest_kes"));
    const double penalties = loan.Double(loan.Column("total_penalties_kes"));
    double penalties_paid = loan.Double(loan.Column("penalties_paid_kes"));
    double interest_paid = loan.Double(loan.Column("interest_paid_kes"));
    double principal_paid = loan.Double(loan.Column("principal_paid_kes"));
    const std::string next_due = loan.Text(loan.Column("next_due_date"));
    loan.Reset();

    duplicate.Bind(1, p.reference);
    // A hit means the copy already holds a planned reference. Because plans are deterministic,
    // this is what happens when a book that has already received this plan is reused.
    if (duplicate.Step()) throw std::runtime_error("a benchmark reference is in the book");
    duplicate.Reset();
    highest.Step();
    int64_t number = highest.Int(0) + 1;
    highest.Reset();
    std::string receipt_no;
    // Walks upward from MAX(id) + 1 until COUNT(*) finds a free receipt number. {:04d} pads to at
    // least four digits, so with a highest id of 6 the first candidate is RPY-<year>-0007. Each
    // taken number moves the search on by one.
    for (;; ++number) {
      receipt_no = fmt::format("RPY-{:04d}-{:04d}", year, number);
      taken.Bind(1, receipt_no);
      taken.Step();
      const bool free = taken.Int(0) == 0;
      taken.Reset();
      if (free) break;
    }

    // The waterfall, in whole cents: penalties, then interest, then principal.
    auto cents = [](double kes) {
      // Rounds half away from zero. 12.345 becomes 1234.5 + 0.5, truncated to 1235; -12.345
      // becomes -1235.
      return static_cast<int64_t>(kes * 100.0 + (kes < 0 ? -0.5 : 0.5));
    };
    // A 50.00 payment is 5,000 cents. With 120.00 of penalties and 100.00 paid, 2,000 cents go to
    // penalties. With 500.00 of interest and 490.00 paid, 1,000 go to interest. The remaining
    // 2,000 go to principal. An overpaid bucket counts as owing nothing, because of the max with
    // zero.
    int64_t left = cents(p.amount_kes);
    const int64_t to_penalty =
        std::min(left, std::max<int64_t>(0, cents(penalties) - cents(penalties_paid)));
    left -= to_penalty;
    const int64_t to_interest =
        std::min(left, std::max<int64_t>(0, cents(interest) - cents(interest_paid)));
    left -= to_interest;
    const int64_t to_principal = left;
    penalties_paid += static_cast<double>(to_penalty) / 100.0;
    interest_paid += static_cast<double>(to_interest) / 100.0;
    principal_paid += static_cast<double>(to_principal) / 100.0;
    const double total_paid = penalties_paid + interest_paid + principal_paid;
    // The balance is everything charged less everything paid, recomputed from the updated totals
    // rather than by subtracting the payment.
    const double balance = principal + interest + penalties - total_paid;

    insert.Bind(1, receipt_no)
        .Bind(2, int64_t{p.loan_id})
        .Bind(3, loan_no)
        .Bind(4, borrower_id)
        .Bind(5, borrower_name)
        .Bind(6, today)
        .Bind(7, p.amount_kes)
        .Bind(8, static_cast<double>(to_penalty) / 100.0)
        .Bind(9, static_cast<double>(to_interest) / 100.0)
        .Bind(10, static_cast<double>(to_principal) / 100.0)
        .Bind(11, balance)
        .Bind(12, std::string("M-Pesa"))
        .Bind(13, p.reference)
        .Bind(14, std::string("M-Pesa Paybill"))
        .Bind(15, std::string("Paybill 000000"))
        .Bind(16, now)
        .Run();
    // The status is written back as ACTIVE, with an empty closed_at and the next due date
    // unchanged. PlanPostings keeps each loan's postings under its balance, so no loan reaches
    // zero here.
    update.Bind(1, penalties_paid)
        .Bind(2, interest_paid)
        .Bind(3, principal_paid)
        .Bind(4, total_paid)
        .Bind(5, balance)
        .Bind(6, next_due)
        .Bind(7, std::string("ACTIVE"))
        .Bind(8, std::string())
        .Bind(9, int64_t{p.loan_id})
        .Run();
    commit.Run();
  }
  const double seconds = duration<double>(steady_clock::now() - started).count();
  const double cpu = ThreadCpuSeconds() - cpu_started;
  // A zero checksum means no column data was read, so the rate would not reflect real reads.
  if (checksum == 0) throw std::runtime_error("the loans read back empty");
  const auto n = static_cast<double>(plan.size());
  // Gives the rate and the CPU milliseconds per posting. For example, 3,000 postings in 1.5 s
  // using 0.9 s of CPU give 2,000 per second and 0.3 ms each.
  return {n / seconds, cpu * 1000 / n};
}

TRate StorePostingRate(const std::filesystem::path& book, const std::vector<TPosting>& plan) {
  TOpenBook open(book);
  const auto started = steady_clock::now();
  const double cpu_started = ThreadCpuSeconds();
  for (const TPosting& p : plan) {
    const store::TPostRepaymentResult r = open.db.PostRepayment(
        p.loan_id, p.amount_kes, "M-Pesa", p.reference, "M-Pesa Paybill", "", "Paybill 000000");
    // A refused posting would leave the rate counting work that was not done, so the first refusal
    // stops the run with the store's message.
    if (!r.ok) throw std::runtime_error("the store refused a benchmark posting: " + r.message);
  }
  const double seconds = duration<double>(steady_clock::now() - started).count();
  const double cpu = ThreadCpuSeconds() - cpu_started;
  const auto n = static_cast<double>(plan.size());
  return {n / seconds, cpu * 1000 / n};
}

namespace {

// As the state snapshot and the portfolio figures write them.
constexpr const char* kBorrowerListSql =
    "SELECT b.*,   (SELECT COUNT(*) FROM loans l WHERE l.borrower_id = b.id AND l.status <> "
    "'CLOSED') AS active_loans,   (SELECT COALESCE(SUM(l.balance_due_kes), 0) FROM loans l "
    "WHERE l.borrower_id = b.id AND l.status <> 'CLOSED') AS active_bal FROM borrowers b "
    "ORDER BY b.full_name ASC;";

// Each statement is prepared once in BareStateSeconds and reused for every round.
constexpr const char* kStateQueries[] = {
    "SELECT * FROM settings WHERE id = 1;",
    "SELECT COUNT(*) AS cnt FROM borrowers;",
    "SELECT principal_kes, net_disbursed_kes, processing_fee_kes, total_penalties_kes, "
    "total_interest_kes, status, balance_due_kes, next_due_date FROM loans;",
    "SELECT COUNT(*) AS cnt,   COALESCE(SUM(amount_paid_kes), 0) AS tot_paid,   "
    "COALESCE(SUM(principal_alloc_kes), 0) AS prin_paid,   "
    "COALESCE(SUM(interest_alloc_kes), 0) AS int_paid,   "
    "COALESCE(SUM(penalty_alloc_kes), 0) AS pen_paid,   "
    "COALESCE(SUM(CASE WHEN payment_mode = 'M-Pesa' THEN amount_paid_kes ELSE 0 END), 0) AS "
    "mp_paid,   COALESCE(SUM(CASE WHEN payment_mode = 'Cash' THEN amount_paid_kes ELSE 0 END), "
    "0) AS cash_paid,   COALESCE(SUM(CASE WHEN payment_mode = 'Bank' THEN amount_paid_kes ELSE "
    "0 END), 0) AS bank_paid FROM repayments;",
    "SELECT COUNT(*) AS cnt FROM penalties;",
    kBorrowerListSql,
    "SELECT * FROM loans ORDER BY id DESC LIMIT 200;",
    "SELECT * FROM repayments ORDER BY id DESC LIMIT 120;",
    "SELECT * FROM penalties ORDER BY id DESC LIMIT 100;",
    "SELECT * FROM (  SELECT id AS item_id, loan_id, receipt_no AS ref_no, 'Repayment' AS "
    "kind, borrower_name,          payment_date AS tx_date, payment_mode AS channel, mpesa_ref "
    "AS ref_code,          amount_paid_kes AS amount_kes, created_at FROM repayments   UNION "
    "ALL   SELECT id AS item_id, id AS loan_id, loan_no AS ref_no, 'Disbursement' AS kind, "
    "borrower_name,          disbursed_date AS tx_date, interest_mode AS channel, "
    "loan_officer AS ref_code,          principal_kes AS amount_kes, created_at FROM loans ) "
    "ORDER BY tx_date DESC, created_at DESC LIMIT 60;",
};

}  // namespace

double BareStateSeconds(const std::filesystem::path& book, int repeats) {
  TOpenBook open(book);
  // unique_ptr is used because TRawStatement can be neither copied nor moved.
  std::vector<std::unique_ptr<TRawStatement>> queries;
  for (const char* sql : kStateQueries)
    queries.push_back(std::make_unique<TRawStatement>(open.Handle(), sql));
  std::vector<double> times;
  int64_t checksum = 0;
  for (int r = 0; r <= repeats; ++r) {  // the first round warms the cache and is not counted
    const auto started = steady_clock::now();
    for (auto& q : queries) {
      while (q->Step()) checksum += q->ReadRow();
      q->Reset();
    }
    // Only the rounds after the warm-up round are timed.
    if (r > 0) times.push_back(duration<double>(steady_clock::now() - started).count());
  }
  if (checksum == 0) throw std::runtime_error("the state queries read nothing");
  std::sort(times.begin(), times.end());
  // With an even count this takes the upper of the two middle values. With repeats of 9 there are
  // nine times, and the fifth smallest is returned.
  return times[times.size() / 2];
}

double OpenBookMs(const std::filesystem::path& book) {
  platform::TSystemClock clock;
  const auto started = steady_clock::now();
  // The optional lets the store be built inside the timed span and destroyed after it, so closing
  // the book is not counted.
  std::optional<store::TLoanBookDB> db(std::in_place, book, clock);
  const double ms = duration<double>(steady_clock::now() - started).count() * 1000;
  db.reset();
  return ms;
}

namespace {

// Plans are read on a read-only connection: a TLoanBookDB would leave statistics behind when
// it closes (PRAGMA optimize), and the benchmark books must stay as make_book wrote them.
class TReadOnlyBook {
 public:
  explicit TReadOnlyBook(const std::filesystem::path& file) {
    // As in PlanPostings, a failed open may still leave a handle that must be closed.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string());
    }
  }
  ~TReadOnlyBook() { sqlite3_close(db_); }
  TReadOnlyBook(const TReadOnlyBook&) = delete;
  TReadOnlyBook& operator=(const TReadOnlyBook&) = delete;
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::string BorrowerListPlan(const std::filesystem::path& book) {
  TReadOnlyBook open(book);
  // EXPLAIN QUERY PLAN yields one row per plan step. Their detail columns are joined with "; ".
  TRawStatement q(open.Handle(), (std::string("EXPLAIN QUERY PLAN ") + kBorrowerListSql).c_str());
  std::string plan;
  while (q.Step()) plan += (plan.empty() ? "" : "; ") + q.Text(q.Column("detail"));
  return plan;
}

std::vector<std::string> PostingQueryPlans(const std::filesystem::path& book) {
  TReadOnlyBook open(book);
  std::vector<std::string> lines;
  // These strings must stay identical to the lookups prepared in BarePostingRate; otherwise the
  // printed plans are not those of the measured queries.
  for (const char* sql : {"SELECT * FROM loans WHERE id = ?1 LIMIT 1;",
                          "SELECT receipt_no FROM repayments WHERE UPPER(mpesa_ref) = ?1 LIMIT 1;",
                          "SELECT COALESCE(MAX(id), 0) AS mx FROM repayments;",
                          "SELECT COUNT(*) AS cnt FROM repayments WHERE receipt_no = ?1;"}) {
    TRawStatement q(open.Handle(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
    std::string plan;
    while (q.Step()) plan += (plan.empty() ? "" : "; ") + q.Text(q.Column("detail"));
    lines.push_back(std::string(sql) + " -> " + plan);
  }
  return lines;
}

}  // namespace zendra::bench
