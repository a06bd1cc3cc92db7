// Construction, schema, seed, settings, reference numbers and the row readers.
#include "store/loan_book_db.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using text::Lower;
using text::Trim;
using text::TrimCopy;
using text::Upper;

// Makes sure the folder of the file exists (private: it holds the whole loan book); a
// folder that cannot be made shows up as a failure to open the database right after.
const std::filesystem::path& WithFolder(const std::filesystem::path& file) {
  // Returns the same reference it was given so it can wrap the path in conn_'s initializer, which
  // makes the folder before the database file is opened. A system_error from making the folder is
  // swallowed here.
  try {
    if (file.has_parent_path()) platform::CreatePrivateDirectories(file.parent_path());
  } catch (const std::system_error&) {
  }
  return file;
}

// CreateSchema runs every statement on each start. IF NOT EXISTS makes that a no-op for tables and
// indexes already present, though it never adds a column to an existing table. The CHECK (id = 1)
// on settings keeps that table to a single row, which every settings query addresses by id 1.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS settings ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " institution_name TEXT NOT NULL, preset_type TEXT NOT NULL, tagline TEXT NOT NULL,"
    " address_line TEXT NOT NULL, phone_email TEXT NOT NULL, license_info TEXT NOT NULL,"
    " paybill_till_info TEXT NOT NULL,"
    " default_interest_rate REAL NOT NULL DEFAULT 12.0,"
    " default_interest_mode TEXT NOT NULL DEFAULT 'REDUCING',"
    " default_term_unit TEXT NOT NULL DEFAULT 'MONTHS',"
    " default_processing_fee_pct REAL NOT NULL DEFAULT 3.0,"
    " late_penalty_pct REAL NOT NULL DEFAULT 5.0,"
    " grace_period_days INTEGER NOT NULL DEFAULT 3,"
    " receipt_footer TEXT NOT NULL, logo_data_uri TEXT NOT NULL,"
    " brand_color TEXT NOT NULL DEFAULT '#4f46e5',"
    " sign1_title TEXT NOT NULL, sign2_title TEXT NOT NULL, sign3_title TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS borrowers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " borrower_code TEXT NOT NULL UNIQUE, full_name TEXT NOT NULL,"
    " national_id TEXT NOT NULL UNIQUE, phone TEXT NOT NULL, business_employer TEXT NOT NULL,"
    " credit_limit_kes REAL NOT NULL DEFAULT 0,"
    " collateral_type TEXT NOT NULL DEFAULT 'Guarantor',"
    " collateral_desc TEXT NOT NULL DEFAULT '',"
    " collateral_value_kes REAL NOT NULL DEFAULT 0,"
    " notes TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS loans ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " loan_no TEXT NOT NULL UNIQUE,"
    " borrower_id INTEGER NOT NULL REFERENCES borrowers(id),"
    " borrower_name TEXT NOT NULL, borrower_phone TEXT NOT NULL,"
    " principal_kes REAL NOT NULL, interest_rate_pct REAL NOT NULL,"
    " interest_mode TEXT NOT NULL, term_count INTEGER NOT NULL, term_unit TEXT NOT NULL,"
    " processing_fee_kes REAL NOT NULL DEFAULT 0, net_disbursed_kes REAL NOT NULL,"
    " total_interest_kes REAL NOT NULL, total_payable_kes REAL NOT NULL,"
    " installment_kes REAL NOT NULL,"
    " total_penalties_kes REAL NOT NULL DEFAULT 0,"
    " principal_paid_kes REAL NOT NULL DEFAULT 0,"
    " interest_paid_kes REAL NOT NULL DEFAULT 0,"
    " penalties_paid_kes REAL NOT NULL DEFAULT 0,"
    " total_paid_kes REAL NOT NULL DEFAULT 0,"
    " balance_due_kes REAL NOT NULL,"
    " collateral_desc TEXT NOT NULL DEFAULT '',"
    " collateral_value_kes REAL NOT NULL DEFAULT 0,"
    " guarantor_name TEXT NOT NULL DEFAULT '', guarantor_phone TEXT NOT NULL DEFAULT '',"
    " loan_officer TEXT NOT NULL DEFAULT 'Loan Officer',"
    " disbursed_date TEXT NOT NULL, next_due_date TEXT NOT NULL, maturity_date TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'ACTIVE', closed_at TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS repayments ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " receipt_no TEXT NOT NULL UNIQUE,"
    " loan_id INTEGER NOT NULL REFERENCES loans(id), loan_no TEXT NOT NULL,"
    " borrower_id INTEGER NOT NULL REFERENCES borrowers(id), borrower_name TEXT NOT NULL,"
    " payment_date TEXT NOT NULL, amount_paid_kes REAL NOT NULL,"
    " penalty_alloc_kes REAL NOT NULL DEFAULT 0,"
    " interest_alloc_kes REAL NOT NULL DEFAULT 0,"
    " principal_alloc_kes REAL NOT NULL DEFAULT 0,"
    " balance_after_kes REAL NOT NULL, payment_mode TEXT NOT NULL,"
    " mpesa_ref TEXT NOT NULL DEFAULT '',"
    " received_by TEXT NOT NULL DEFAULT 'Loan Officer',"
    " notes TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS penalties ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " penalty_no TEXT NOT NULL UNIQUE,"
    " loan_id INTEGER NOT NULL REFERENCES loans(id), loan_no TEXT NOT NULL,"
    " borrower_name TEXT NOT NULL, penalty_date TEXT NOT NULL,"
    " penalty_amount_kes REAL NOT NULL, reason TEXT NOT NULL, applied_by TEXT NOT NULL,"
    " created_at TEXT NOT NULL)",

    "CREATE INDEX IF NOT EXISTS idx_loans_borrower ON loans(borrower_id)",
    "CREATE INDEX IF NOT EXISTS idx_loans_status ON loans(status, next_due_date)",
    "CREATE INDEX IF NOT EXISTS idx_repayments_loan ON repayments(loan_id)",
    "CREATE INDEX IF NOT EXISTS idx_repayments_mpesa ON repayments(mpesa_ref)",
    "CREATE INDEX IF NOT EXISTS idx_penalties_loan ON penalties(loan_id)",
    // The lookups match without regard to letter case; these expression indexes let them
    // find a row without scanning the table as the book grows.
    "CREATE INDEX IF NOT EXISTS idx_repayments_mpesa_upper ON repayments(UPPER(mpesa_ref))",
    "CREATE INDEX IF NOT EXISTS idx_repayments_receipt_upper ON repayments(UPPER(receipt_no))",
    "CREATE INDEX IF NOT EXISTS idx_loans_no_upper ON loans(UPPER(loan_no))",
    "CREATE INDEX IF NOT EXISTS idx_borrowers_nid_upper ON borrowers(UPPER(national_id))",
};

// Only these (table, column) pairs carry reference codes; anything else is a programming
// error, so no caller can turn NextCode into SQL of its choosing.
bool IsCodeColumn(std::string_view table, std::string_view column) {
  // These identifiers are later pasted into SQL text by NextCode, because table and column names
  // cannot be bound as parameters.
  return (table == "borrowers" && column == "borrower_code") ||
         (table == "loans" && column == "loan_no") ||
         (table == "repayments" && column == "receipt_no") ||
         (table == "penalties" && column == "penalty_no");
}

// NaN and infinities become 0, so the clamps that follow always see a number.
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }

// Writes the stored form of `s` over row 1, inside the caller's transaction.
void UpdateSettingsRow(TSqlConnection& conn, const TLoanSettings& s) {
  // Rates and percentages are stored rounded with RoundMoney and never below zero; for example, -2
  // and NaN both become 0.
  auto percent = [](double value) {
    return std::max(0.0, TLoanBookDB::RoundMoney(Finite(value)));
  };
  // Surrounding blanks are trimmed before the check. A value that fails, an empty one included, is
  // replaced by the default colour.
  std::string brand = TrimCopy(s.brand_color);
  // The colour lands inside the documents' style sheet, where HTML escaping does not
  // protect: only plain colour words, hex values and rgb()/hsl() forms are kept.
  if (!TLoanBookDB::IsSafeBrandColor(brand)) brand = "#4f46e5";
  TSqlStatement st(conn,
                   "UPDATE settings SET institution_name = :nm, preset_type = :pt, tagline = :tg, "
                   "address_line = :ad, phone_email = :pe, license_info = :li, "
                   "paybill_till_info = :pb, default_interest_rate = :ir, "
                   "default_interest_mode = :im, default_term_unit = :tu, "
                   "default_processing_fee_pct = :pf, late_penalty_pct = :lp, "
                   "grace_period_days = :gp, receipt_footer = :rf, logo_data_uri = :lg, "
                   "brand_color = :bc, sign1_title = :s1, sign2_title = :s2, sign3_title = :s3 "
                   "WHERE id = 1;");
  // Text fields are stored trimmed, except the logo data, which is kept as given. Grace days below
  // zero are stored as 0, and the mode and the term unit pass through their normalizers.
  st.Bind(":nm", Trim(s.institution_name))
      .Bind(":pt", Trim(s.preset_type))
      .Bind(":tg", Trim(s.tagline))
      .Bind(":ad", Trim(s.address_line))
      .Bind(":pe", Trim(s.phone_email))
      .Bind(":li", Trim(s.license_info))
      .Bind(":pb", Trim(s.paybill_till_info))
      .Bind(":ir", percent(s.default_interest_rate))
      .Bind(":im", TLoanBookDB::NormalizeInterestMode(s.default_interest_mode))
      .Bind(":tu", TLoanBookDB::NormalizeTermUnit(s.default_term_unit))
      .Bind(":pf", percent(s.default_processing_fee_pct))
      .Bind(":lp", percent(s.late_penalty_pct))
      .Bind(":gp", std::max<int32_t>(0, s.grace_period_days))
      .Bind(":rf", Trim(s.receipt_footer))
      .Bind(":lg", s.logo_data_uri)
      .Bind(":bc", brand)
      .Bind(":s1", Trim(s.sign1_title))
      .Bind(":s2", Trim(s.sign2_title))
      .Bind(":s3", Trim(s.sign3_title));
  // The update runs inside the transaction the caller holds; SeedSettings and SaveSettings each
  // commit it themselves.
  st.Run();
}

}  // namespace

// The folder is made inside conn_'s initializer, because the connection opens the file there,
// before the constructor body runs.
TLoanBookDB::TLoanBookDB(const std::filesystem::path& file, const platform::TClock& clock)
    : path_(file), clock_(clock), conn_(WithFolder(file)) {
  // Before the WAL and shared-memory files exist: SQLite gives them the database's mode.
  platform::RestrictToOwner(path_);
  // One at a time, and the busy timeout first: in a single call, a journal mode that cannot
  // change at once (another process is reading the file) would fail without waiting and
  // skip every pragma after it, foreign keys included.
  for (const char* pragma :
       {"PRAGMA busy_timeout=5000;", "PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
        "PRAGMA temp_store=MEMORY;", "PRAGMA cache_size=-8000;", "PRAGMA mmap_size=33554432;",
        "PRAGMA foreign_keys=ON;"})
    conn_.ExecQuietly(pragma);
  // The schema comes first, since SeedSettings counts and inserts rows in the settings table.
  CreateSchema();
  // Seeding happens only when the settings table is empty, so a reopen keeps the saved settings.
  SeedSettings();
}

TLoanBookDB::~TLoanBookDB() {
  // A transaction still open at destruction is committed, so its writes are kept.
  if (conn_.InTransaction()) conn_.ExecQuietly("COMMIT");
  // optimize may write fresh statistics, so it runs before the checkpoint: run after it, it
  // would leave those pages in the WAL whenever another connection keeps the file open.
  conn_.ExecQuietly("PRAGMA optimize; PRAGMA wal_checkpoint(TRUNCATE);");
}

void TLoanBookDB::CreateSchema() {
  // The statements run in one transaction that is committed at the end, so the schema changes of
  // one start are written together.
  TTransaction tx(conn_);
  for (const char* sql : kSchema) conn_.Exec(sql);
  tx.Commit();
}

void TLoanBookDB::SeedSettings() {
  {
    // The inner scope ends the count query before the transaction below begins. Any existing row
    // means the settings were seeded or saved already, and they are left untouched.
    auto q = OpenQuery("SELECT COUNT(*) AS cnt FROM settings;");
    if (q.Step() && q.Int64("cnt") > 0) return;
  }
  TLoanSettings s;
  s.institution_name = "Zendra Credit & Microfinance";
  s.address_line = "Biashara Plaza, 3rd Floor, P.O. Box 540, Nairobi, Kenya";
  s.phone_email = "+254 700 000 000 | loans@zendracredit.co.ke";
  s.license_info = "Registered Credit & Microfinance Facility";
  s.paybill_till_info = "M-Pesa Paybill: 000000 | Account: Your Loan Number";
  s.receipt_footer = "Prompt repayments grow your credit limit \u2014 Thank you for banking with us!";
  // The preset fills the tagline, default rates, modes, grace days, colour and signature titles.
  // The fields set above stay, because ApplyPreset does not touch them.
  ApplyPreset("microfinance_office", s);
  // The literal row and the full record go in together: were the second step to fail on its
  // own, the bare literal row would stay, and no later start would seed again.
  TTransaction tx(conn_);
  // UpdateSettingsRow only updates row 1, so the row must exist first; this insert supplies every
  // NOT NULL column that has no default.
  conn_.Exec(
      "INSERT INTO settings (id, institution_name, preset_type, tagline, address_line, "
      "phone_email, license_info, paybill_till_info, default_interest_rate, "
      "default_interest_mode, default_term_unit, default_processing_fee_pct, late_penalty_pct, "
      "grace_period_days, receipt_footer, logo_data_uri, brand_color, sign1_title, sign2_title, "
      "sign3_title) VALUES (1, 'Zendra Credit & Microfinance', 'microfinance_office', '', '', "
      "'', '', '', 12.0, 'REDUCING', 'MONTHS', 3.0, 5.0, 3, '', '', '#4f46e5', 'Loan Officer', "
      "'Credit Manager', 'Managing Director');");
  // Overwrites the literal values with the preset record, cleaned the same way a later
  // SaveSettings cleans them.
  UpdateSettingsRow(conn_, s);
  tx.Commit();
}

// ---------------------------------------------------------------------------------------
// Settings and presets

void TLoanBookDB::ApplyPreset(std::string_view preset_name, TLoanSettings& s) {
  // After trimming and lower-casing, any name other than the two matched below falls to the
  // microfinance_office values. So " LOGBOOK_ASSET " picks the logbook preset and an empty name
  // gets the default. Only preset fields change; name, address, contacts, footer and logo keep
  // their values.
  const std::string key = Lower(Trim(preset_name));
  // Every preset shares the same late penalty.
  s.late_penalty_pct = 5.0;
  if (key == "logbook_asset") {
    s.preset_type = "logbook_asset";
    s.tagline = "Secured Motor Vehicle Logbook & Asset Finance, Reducing EMI & Collateral Registry";
    s.default_interest_rate = 5.0;
    s.default_interest_mode = "REDUCING";
    s.default_term_unit = "MONTHS";
    s.default_processing_fee_pct = 4.0;
    s.grace_period_days = 5;
    s.brand_color = "#3730a3";
    s.sign1_title = "Credit Officer";
    s.sign2_title = "Collateral Valuer";
    s.sign3_title = "Operations Director";
  } else if (key == "credit_emi_shop") {
    s.preset_type = "credit_emi_shop";
    s.tagline = "Hire-Purchase, Phones, Solar & Appliance EMI Installments with Instant Receipts";
    s.default_interest_rate = 10.0;
    s.default_interest_mode = "FLAT";
    s.default_term_unit = "WEEKS";
    s.default_processing_fee_pct = 2.0;
    s.grace_period_days = 2;
    s.brand_color = "#6366f1";
    s.sign1_title = "Credit Advisor";
    s.sign2_title = "Branch Supervisor";
    s.sign3_title = "Shop Proprietor";
  } else {
    s.preset_type = "microfinance_office";
    s.tagline = "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control";
    s.default_interest_rate = 12.0;
    s.default_interest_mode = "REDUCING";
    s.default_term_unit = "MONTHS";
    s.default_processing_fee_pct = 3.0;
    s.grace_period_days = 3;
    s.brand_color = "#4f46e5";
    s.sign1_title = "Loan Officer";
    s.sign2_title = "Credit Manager";
    s.sign3_title = "Managing Director";
  }
}

// With no row 1, the settings come back default-constructed rather than as an error. The column
// names read here must match the settings table in kSchema.
TLoanSettings TLoanBookDB::LoadSettings() {
  TLoanSettings s;
  auto q = OpenQuery("SELECT * FROM settings WHERE id = 1;");
  if (!q.Step()) return s;
  s.institution_name = q.Text("institution_name");
  s.preset_type = q.Text("preset_type");
  s.tagline = q.Text("tagline");
  s.address_line = q.Text("address_line");
  s.phone_email = q.Text("phone_email");
  s.license_info = q.Text("license_info");
  s.paybill_till_info = q.Text("paybill_till_info");
  s.default_interest_rate = q.Double("default_interest_rate");
  s.default_interest_mode = q.Text("default_interest_mode");
  s.default_term_unit = q.Text("default_term_unit");
  s.default_processing_fee_pct = q.Double("default_processing_fee_pct");
  s.late_penalty_pct = q.Double("late_penalty_pct");
  s.grace_period_days = q.Int("grace_period_days");
  s.receipt_footer = q.Text("receipt_footer");
  s.logo_data_uri = q.Text("logo_data_uri");
  s.brand_color = q.Text("brand_color");
  s.sign1_title = q.Text("sign1_title");
  s.sign2_title = q.Text("sign2_title");
  s.sign3_title = q.Text("sign3_title");
  return s;
}

bool TLoanBookDB::IsSafeBrandColor(std::string_view color) {
  // Checks characters only, not the form of the colour: letters, digits, '#', parentheses, comma,
  // dot, percent, hyphen and space. So "#4f46e5" and "rgb(1, 2, 3)" pass, while anything with ';',
  // braces, quotes or '<' fails, and so does an empty string.
  if (color.empty()) return false;
  for (char c : color) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '#' || c == '(' || c == ')' || c == ',' || c == '.' || c == '%' || c == '-' ||
              c == ' ';
    if (!ok) return false;
  }
  return true;
}

TResult TLoanBookDB::SaveSettings(const TLoanSettings& s) {
  // A name of only blanks counts as empty, and nothing is written in that case. All other fields
  // are cleaned by UpdateSettingsRow rather than refused.
  if (Trim(s.institution_name).empty()) return {false, "Institution name cannot be empty."};
  TTransaction tx(conn_);
  UpdateSettingsRow(conn_, s);
  tx.Commit();
  return {true, ""};
}

// ---------------------------------------------------------------------------------------
// Reference numbers

std::string TLoanBookDB::NextCode(std::string_view prefix, std::string_view table,
                                  std::string_view column, bool with_year) {
  // The check comes before any SQL is formatted, because table and column go into the statement
  // text as they stand.
  if (!IsCodeColumn(table, column))
    throw std::invalid_argument(fmt::format("no reference codes in {}.{}", table, column));
  // Numbering starts at the largest id plus one, so an empty table gives 1 and a table whose
  // largest id is 41 starts at 42. Numbers are padded to at least four digits, so 42 gives
  // prefix-0042 and 12345 stays five digits; with_year puts the clock's year between prefix and
  // number.
  int64_t n = 1;
  {
    auto q = OpenQuery(fmt::format("SELECT COALESCE(MAX(id), 0) AS mx FROM {};", table));
    if (q.Step()) n = q.Int64("mx") + 1;
  }
  // The year is read once per call, before probing, so every candidate of one call carries the
  // same year.
  const int year = clock_.Now().year;
  const std::string count_sql =
      fmt::format("SELECT COUNT(*) AS cnt FROM {} WHERE {} = :code;", table, column);
  // Each turn probes one candidate and moves to the next number while the code is taken, so codes
  // already present are skipped rather than repeated.
  for (;; ++n) {
    std::string code = with_year ? fmt::format("{}-{:04d}-{:04d}", prefix, year, n)
                                 : fmt::format("{}-{:04d}", prefix, n);
    // The statement is prepared again for each candidate; the SQL text itself is formatted only
    // once, above.
    TSqlStatement q(conn_, count_sql);
    q.Bind(":code", code);
    if (q.Step() && q.Int64("cnt") == 0) return code;
  }
}

std::optional<std::string> TLoanBookDB::FindReceiptByReference(std::string_view reference) {
  // An empty reference returns nothing at once, so repayments stored with an empty mpesa_ref never
  // match.
  if (reference.empty()) return std::nullopt;
  TSqlStatement q(conn_, "SELECT receipt_no FROM repayments WHERE UPPER(mpesa_ref) = :ref LIMIT 1;");
  // Both sides are upper-cased, so the match ignores letter case and can use the UPPER(mpesa_ref)
  // index.
  q.Bind(":ref", Upper(reference));
  if (!q.Step()) return std::nullopt;
  return q.Text("receipt_no");
}

// ---------------------------------------------------------------------------------------
// Row readers and time

TLoanRecord TLoanBookDB::ReadLoanRow(const TSqlStatement& q) {
  // Reads the columns of a loans row by name, so the statement must select all of them, as SELECT
  // * does.
  TLoanRecord l;
  l.id = q.Int("id");
  l.loan_no = q.Text("loan_no");
  l.borrower_id = q.Int("borrower_id");
  l.borrower_name = q.Text("borrower_name");
  l.borrower_phone = q.Text("borrower_phone");
  l.principal_kes = q.Double("principal_kes");
  l.interest_rate_pct = q.Double("interest_rate_pct");
  l.interest_mode = q.Text("interest_mode");
  l.term_count = q.Int("term_count");
  l.term_unit = q.Text("term_unit");
  l.processing_fee_kes = q.Double("processing_fee_kes");
  l.net_disbursed_kes = q.Double("net_disbursed_kes");
  l.total_interest_kes = q.Double("total_interest_kes");
  l.total_payable_kes = q.Double("total_payable_kes");
  l.installment_kes = q.Double("installment_kes");
  l.total_penalties_kes = q.Double("total_penalties_kes");
  l.principal_paid_kes = q.Double("principal_paid_kes");
  l.interest_paid_kes = q.Double("interest_paid_kes");
  l.penalties_paid_kes = q.Double("penalties_paid_kes");
  l.total_paid_kes = q.Double("total_paid_kes");
  l.balance_due_kes = q.Double("balance_due_kes");
  l.collateral_desc = q.Text("collateral_desc");
  l.collateral_value_kes = q.Double("collateral_value_kes");
  l.guarantor_name = q.Text("guarantor_name");
  l.guarantor_phone = q.Text("guarantor_phone");
  l.loan_officer = q.Text("loan_officer");
  l.disbursed_date = q.Text("disbursed_date");
  l.next_due_date = q.Text("next_due_date");
  l.maturity_date = q.Text("maturity_date");
  l.status = q.Text("status");
  l.closed_at = q.Text("closed_at");
  l.created_at = q.Text("created_at");
  // Days past due, the overdue flag and the PAR bucket are not stored. They are worked out at each
  // read from the next due date, status and balance against today's clock date, so the same row
  // can read differently on different days.
  l.days_past_due = DaysPastDue(l.next_due_date, l.status, l.balance_due_kes, Today());
  l.is_overdue = l.days_past_due > 0;
  l.par_bucket = ParBucket(l.days_past_due, l.status, l.balance_due_kes);
  return l;
}

TRepaymentRecord TLoanBookDB::ReadRepaymentRow(const TSqlStatement& q) {
  // Maps a repayments row by column name; the statement must include every column read here.
  TRepaymentRecord r;
  r.id = q.Int("id");
  r.receipt_no = q.Text("receipt_no");
  r.loan_id = q.Int("loan_id");
  r.loan_no = q.Text("loan_no");
  r.borrower_id = q.Int("borrower_id");
  r.borrower_name = q.Text("borrower_name");
  r.payment_date = q.Text("payment_date");
  r.amount_paid_kes = q.Double("amount_paid_kes");
  r.penalty_alloc_kes = q.Double("penalty_alloc_kes");
  r.interest_alloc_kes = q.Double("interest_alloc_kes");
  r.principal_alloc_kes = q.Double("principal_alloc_kes");
  r.balance_after_kes = q.Double("balance_after_kes");
  r.payment_mode = q.Text("payment_mode");
  r.mpesa_ref = q.Text("mpesa_ref");
  r.received_by = q.Text("received_by");
  r.notes = q.Text("notes");
  r.created_at = q.Text("created_at");
  return r;
}

TPenaltyRecord TLoanBookDB::ReadPenaltyRow(const TSqlStatement& q) {
  // The same holds for penalties rows: every column named here must be in the result.
  TPenaltyRecord p;
  p.id = q.Int("id");
  p.penalty_no = q.Text("penalty_no");
  p.loan_id = q.Int("loan_id");
  p.loan_no = q.Text("loan_no");
  p.borrower_name = q.Text("borrower_name");
  p.penalty_date = q.Text("penalty_date");
  p.penalty_amount_kes = q.Double("penalty_amount_kes");
  p.reason = q.Text("reason");
  p.applied_by = q.Text("applied_by");
  p.created_at = q.Text("created_at");
  return p;
}

TBorrowerRecord TLoanBookDB::ReadBorrowerRow(const TSqlStatement& q) {
  // GetBorrower passes a SELECT * row; the column names follow the borrowers table in kSchema.
  TBorrowerRecord b;
  b.id = q.Int("id");
  b.borrower_code = q.Text("borrower_code");
  b.full_name = q.Text("full_name");
  b.national_id = q.Text("national_id");
  b.phone = q.Text("phone");
  b.business_employer = q.Text("business_employer");
  b.credit_limit_kes = q.Double("credit_limit_kes");
  b.collateral_type = q.Text("collateral_type");
  b.collateral_desc = q.Text("collateral_desc");
  b.collateral_value_kes = q.Double("collateral_value_kes");
  b.notes = q.Text("notes");
  b.created_at = q.Text("created_at");
  return b;
}

TDate TLoanBookDB::Today() const {
  // Built from clock_'s local year, month and day, the same source NowTimestamp uses.
  const platform::TLocalTime now = clock_.Now();
  return TDate{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
               std::chrono::day{static_cast<unsigned>(now.day)}};
}

std::string TLoanBookDB::NowTimestamp() const {
  // Zero-padded local time as year-month-day hour:minute:second, so stored timestamps sort as text
  // in time order.
  const platform::TLocalTime t = clock_.Now();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

}  // namespace zendra::store
