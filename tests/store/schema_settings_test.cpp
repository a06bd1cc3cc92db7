// Opening and closing the book, its schema and seed, and the institution settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.h"
#include "store/loan_book_db.h"
#include "support/loan_book.h"
#include "support/sql_peek.h"
#include "support/temp_dir.h"

namespace zendra::store {
namespace {

using ::testing::HasSubstr;
using DB = TLoanBookDB;
namespace fs = std::filesystem;

void ExpectSettings(const TLoanSettings& got, const TLoanSettings& want) {
  EXPECT_EQ(got.institution_name, want.institution_name);
  EXPECT_EQ(got.preset_type, want.preset_type);
  EXPECT_EQ(got.tagline, want.tagline);
  EXPECT_EQ(got.address_line, want.address_line);
  EXPECT_EQ(got.phone_email, want.phone_email);
  EXPECT_EQ(got.license_info, want.license_info);
  EXPECT_EQ(got.paybill_till_info, want.paybill_till_info);
  EXPECT_DOUBLE_EQ(got.default_interest_rate, want.default_interest_rate);
  EXPECT_EQ(got.default_interest_mode, want.default_interest_mode);
  EXPECT_EQ(got.default_term_unit, want.default_term_unit);
  EXPECT_DOUBLE_EQ(got.default_processing_fee_pct, want.default_processing_fee_pct);
  EXPECT_DOUBLE_EQ(got.late_penalty_pct, want.late_penalty_pct);
  EXPECT_EQ(got.grace_period_days, want.grace_period_days);
  EXPECT_EQ(got.receipt_footer, want.receipt_footer);
  EXPECT_EQ(got.logo_data_uri, want.logo_data_uri);
  EXPECT_EQ(got.brand_color, want.brand_color);
  EXPECT_EQ(got.sign1_title, want.sign1_title);
  EXPECT_EQ(got.sign2_title, want.sign2_title);
  EXPECT_EQ(got.sign3_title, want.sign3_title);
}

TLoanSettings SeededDefaults() {
  TLoanSettings s;
  s.institution_name = "Zendra Credit & Microfinance";
  s.preset_type = "microfinance_office";
  s.tagline = "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control";
  s.address_line = "Biashara Plaza, 3rd Floor, P.O. Box 540, Nairobi, Kenya";
  s.phone_email = "+254 700 000 000 | loans@zendracredit.co.ke";
  s.license_info = "Registered Credit & Microfinance Facility";
  s.paybill_till_info = "M-Pesa Paybill: 000000 | Account: Your Loan Number";
  s.default_interest_rate = 12.0;
  s.default_interest_mode = "REDUCING";
  s.default_term_unit = "MONTHS";
  s.default_processing_fee_pct = 3.0;
  s.late_penalty_pct = 5.0;
  s.grace_period_days = 3;
  s.receipt_footer =
      "Prompt repayments grow your credit limit \xE2\x80\x94 Thank you for banking with us!";
  s.logo_data_uri = "";
  s.brand_color = "#4f46e5";
  s.sign1_title = "Loan Officer";
  s.sign2_title = "Credit Manager";
  s.sign3_title = "Managing Director";
  return s;
}

// --- opening, closing, schema ------------------------------------------------------------

class BookFileTest : public ::testing::Test {
 protected:
  support::TTempDir dir_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
};

TEST_F(BookFileTest, OpeningAMissingFolderCreatesItWithSchemaAndSeed) {
  const fs::path file = dir_ / "a" / "b" / "loan_book.sqlite3";
  { DB db(file, clock_); }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(support::ColumnOf(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                    "name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"borrowers", "loans", "penalties", "repayments", "settings"}));
  const std::vector<std::string> indexes = support::ColumnOf(
      file, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'");
  for (const char* name : {"idx_loans_borrower", "idx_loans_status", "idx_repayments_loan",
                           "idx_repayments_mpesa", "idx_penalties_loan"})
    EXPECT_THAT(indexes, ::testing::Contains(std::string(name)));
  EXPECT_EQ(support::CountRows(file, "settings"), 1);
  EXPECT_EQ(support::ColumnOf(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(BookFileTest, SeedHoldsTheFullDefaultRecord) {
  DB db(dir_ / "book.sqlite3", clock_);
  ExpectSettings(db.LoadSettings(), SeededDefaults());
}

TEST_F(BookFileTest, AFirstStartThatFailsWhileSeedingLeavesNoHalfSeededRow) {
  const fs::path file = dir_ / "book.sqlite3";
  { DB db(file, clock_); }
  // A book without its settings row, whose seeding then fails after the first statement.
  support::ExecOn(file, "DELETE FROM settings");
  support::FailUpdatesOf(file, "settings");
  EXPECT_THROW(DB(file, clock_), TDatabaseError);
  EXPECT_EQ(support::CountRows(file, "settings"), 0);
  // The next start seeds the whole default record, not a row of bare literals.
  support::ExecOn(file, "DROP TRIGGER fail_update_settings");
  DB db(file, clock_);
  ExpectSettings(db.LoadSettings(), SeededDefaults());
}

TEST_F(BookFileTest, ReopeningDoesNotSeedAgainAndKeepsEditedSettings) {
  const fs::path file = dir_ / "book.sqlite3";
  TLoanSettings edited = SeededDefaults();
  edited.institution_name = "Kilimo Sacco";
  edited.address_line = "Nakuru";
  edited.default_interest_rate = 7.5;
  {
    DB db(file, clock_);
    ASSERT_TRUE(db.SaveSettings(edited).ok);
  }
  DB reopened(file, clock_);
  EXPECT_EQ(support::CountRows(file, "settings"), 1);
  ExpectSettings(reopened.LoadSettings(), edited);
}

TEST_F(BookFileTest, ClosingLeavesNoWalBehindAndTheMainFileIsComplete) {
  const fs::path file = dir_ / "book.sqlite3";
  const fs::path wal = dir_ / "book.sqlite3-wal";
  // A second connection held open (as a backup would) keeps SQLite from deleting the WAL
  // at close, so only the checkpoint can empty it.
  std::unique_ptr<support::TOpenConnection> viewer;
  {
    DB db(file, clock_);
    viewer = std::make_unique<support::TOpenConnection>(file);
    ASSERT_EQ(viewer->ColumnOf("SELECT COUNT(*) FROM settings"), std::vector<std::string>{"1"});
    const TSaveBorrowerResult b =
        db.SaveBorrower(0, "Achieng Otieno", "A1", "0712345678", "", 0, "", "", 0, "");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(db.DisburseLoan(b.borrower_id, 1000, 10, "FLAT", 2, "MONTHS", 0, "", 0, "", "",
                                "", "2025-01-01")
                    .ok);
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);
  }
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes";
  // The main file alone carries the loan: copy it without its WAL and read the copy.
  const fs::path copy = dir_ / "copy.sqlite3";
  fs::copy_file(file, copy);
  EXPECT_EQ(support::CountRows(copy, "loans"), 1);
}

TEST_F(BookFileTest, OpeningWhileAnotherProcessReadsWaitsAndKeepsEveryPragma) {
  const fs::path file = dir_ / "book.sqlite3";
  { DB db(file, clock_); }
  // A rollback-journal file that another connection is reading: it cannot be switched to
  // WAL, nor the schema step committed, until that read ends a moment later.
  support::ExecOn(file, "PRAGMA journal_mode=DELETE");
  support::TOpenConnection reader(file);
  reader.ColumnOf("BEGIN");
  reader.ColumnOf("SELECT COUNT(*) FROM settings");
  std::thread finish([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.ColumnOf("COMMIT");
  });
  std::unique_ptr<DB> db;
  EXPECT_NO_THROW(db = std::make_unique<DB>(file, clock_));
  finish.join();
  ASSERT_TRUE(db);
  EXPECT_EQ(support::ColumnOf(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  try {
    db->Connection().Exec(
        "INSERT INTO loans (loan_no, borrower_id, borrower_name, borrower_phone, principal_kes, "
        "interest_rate_pct, interest_mode, term_count, term_unit, net_disbursed_kes, "
        "total_interest_kes, total_payable_kes, installment_kes, balance_due_kes, disbursed_date, "
        "next_due_date, maturity_date, created_at) VALUES ('LN-X', 999, '', '', 100, 0, 'FLAT', "
        "1, 'MONTHS', 100, 0, 100, 100, 100, '', '', '', '')");
    ADD_FAILURE() << "a loan without a borrower was stored";
  } catch (const TDatabaseError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
}

TEST_F(BookFileTest, AFileThatIsNotADatabaseFailsToOpen) {
  const fs::path file = dir_ / "junk.sqlite3";
  support::WriteFile(file, std::string(4096, 'x'));
  EXPECT_THROW(DB(file, clock_), TDatabaseError);
  EXPECT_THROW(DB(dir_.Path(), clock_), TDatabaseError);  // a folder, not a file
}

// --- guarantees of the schema ------------------------------------------------------------

class SchemaTest : public support::TLoanBookTest {};

TEST_F(SchemaTest, ASecondSettingsRowIsImpossible) {
  auto insert = [](int id) {
    return fmt::format(
        "INSERT INTO settings (id, institution_name, preset_type, tagline, address_line, "
        "phone_email, license_info, paybill_till_info, receipt_footer, logo_data_uri, "
        "sign1_title, sign2_title, sign3_title) "
        "VALUES ({}, 'X', '', '', '', '', '', '', '', '', '', '', '')",
        id);
  };
  const struct {
    int id;
    const char* error;
  } cases[] = {{2, "CHECK constraint failed"}, {1, "UNIQUE constraint failed: settings.id"}};
  for (const auto& c : cases) {
    try {
      db_.Connection().Exec(insert(c.id));
      ADD_FAILURE() << "a second settings row was stored with id " << c.id;
    } catch (const TDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
  EXPECT_EQ(support::CountRows(File(), "settings"), 1);
}

TEST_F(SchemaTest, ALoanForAnUnknownBorrowerFailsTheForeignKey) {
  try {
    db_.Connection().Exec(
        "INSERT INTO loans (loan_no, borrower_id, borrower_name, borrower_phone, principal_kes, "
        "interest_rate_pct, interest_mode, term_count, term_unit, net_disbursed_kes, "
        "total_interest_kes, total_payable_kes, installment_kes, balance_due_kes, disbursed_date, "
        "next_due_date, maturity_date, created_at) VALUES ('LN-X', 999, 'Nobody', '', 100, 0, "
        "'FLAT', 1, 'MONTHS', 100, 0, 100, 100, 100, '2025-01-01', '2025-02-01', '2025-02-01', "
        "'2025-01-01 00:00:00')");
    ADD_FAILURE() << "a loan without a borrower was stored";
  } catch (const TDatabaseError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(support::CountRows(File(), "loans"), 0);
}

TEST_F(SchemaTest, ReadsSeeWhatAnotherConnectionCommitted) {
  const int32_t id = AddBorrower("A1");
  ASSERT_TRUE(db_.GetBorrower(id).has_value());  // leaves a used statement behind
  support::ExecOn(File(), "UPDATE borrowers SET full_name = 'Renamed Elsewhere'");
  EXPECT_EQ(db_.GetBorrower(id)->full_name, "Renamed Elsewhere");
}

// --- settings ------------------------------------------------------------------------------

class SettingsTest : public support::TLoanBookTest {};

TEST_F(SettingsTest, SavingRepairsEachFieldIntoItsStoredForm) {
  TLoanSettings in = SeededDefaults();
  in.institution_name = "  Kilimo Sacco  ";
  in.tagline = "\t Growing together \n";
  in.default_interest_rate = -3;
  in.default_processing_fee_pct = 12.345;
  in.late_penalty_pct = 12.355;
  in.grace_period_days = -1;
  in.default_interest_mode = "flat rate";
  in.default_term_unit = "";
  in.brand_color = "   ";
  in.logo_data_uri = "  data:image/png;base64,AAAA  ";
  in.sign1_title = " Teller ";
  ASSERT_TRUE(db_.SaveSettings(in).ok);

  TLoanSettings want = in;
  want.institution_name = "Kilimo Sacco";
  want.tagline = "Growing together";
  want.default_interest_rate = 0;
  want.default_processing_fee_pct = 12.34;
  want.late_penalty_pct = 12.36;
  want.grace_period_days = 0;
  want.default_interest_mode = "FLAT";
  want.default_term_unit = "MONTHS";
  want.brand_color = "#4f46e5";
  want.sign1_title = "Teller";  // the logo keeps its spaces
  ExpectSettings(db_.LoadSettings(), want);
}

TEST_F(SettingsTest, NumbersThatAreNotFiniteAreStoredAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TLoanSettings in = SeededDefaults();
  in.default_interest_rate = nan;
  in.default_processing_fee_pct = inf;
  in.late_penalty_pct = -inf;
  ASSERT_TRUE(db_.SaveSettings(in).ok);
  const TLoanSettings got = db_.LoadSettings();
  EXPECT_EQ(got.default_interest_rate, 0);
  EXPECT_EQ(got.default_processing_fee_pct, 0);
  EXPECT_EQ(got.late_penalty_pct, 0);

  in.default_interest_rate = 1e307;  // finite, but a hundred times it is not
  ASSERT_TRUE(db_.SaveSettings(in).ok);
  EXPECT_EQ(db_.LoadSettings().default_interest_rate, 1e307);
}

TEST_F(SettingsTest, BrandColourIsKeptOnlyWhenItCannotBreakOutOfTheStyleSheet) {
  const struct {
    const char* in;
    const char* stored;
  } cases[] = {{"#ABCDEF", "#ABCDEF"},
               {" teal ", "teal"},
               {"rgb(79, 70, 229)", "rgb(79, 70, 229)"},
               {"hsl(240, 50%, 40.5%)", "hsl(240, 50%, 40.5%)"},
               {"red;} body{display:none", "#4f46e5"},
               {"</style><script>", "#4f46e5"},
               {"url(x)'", "#4f46e5"},
               {"", "#4f46e5"}};
  for (const auto& c : cases) {
    TLoanSettings in = SeededDefaults();
    in.brand_color = c.in;
    ASSERT_TRUE(db_.SaveSettings(in).ok);
    EXPECT_EQ(db_.LoadSettings().brand_color, c.stored) << c.in;
  }
}

TEST_F(SettingsTest, AnEmptyInstitutionNameIsRefusedAndChangesNothing) {
  TLoanSettings in = SeededDefaults();
  in.institution_name = " \t ";
  in.address_line = "Somewhere else";
  const TResult r = db_.SaveSettings(in);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Institution name cannot be empty.");
  ExpectSettings(db_.LoadSettings(), SeededDefaults());
}

TEST(ApplyPresetTest, EachPresetFillsItsFieldsAndUnknownNamesPickMicrofinance) {
  const struct {
    const char* name;
    const char* type;
    const char* tagline;
    double rate;
    const char* mode;
    const char* unit;
    double fee;
    int32_t grace;
    const char* colour;
    const char* s1;
    const char* s2;
    const char* s3;
  } cases[] = {
      {"LOGBOOK_ASSET ", "logbook_asset",
       "Secured Motor Vehicle Logbook & Asset Finance, Reducing EMI & Collateral Registry", 5.0,
       "REDUCING", "MONTHS", 4.0, 5, "#3730a3", "Credit Officer", "Collateral Valuer",
       "Operations Director"},
      {"credit_emi_shop", "credit_emi_shop",
       "Hire-Purchase, Phones, Solar & Appliance EMI Installments with Instant Receipts", 10.0,
       "FLAT", "WEEKS", 2.0, 2, "#6366f1", "Credit Advisor", "Branch Supervisor",
       "Shop Proprietor"},
      {"microfinance_office", "microfinance_office",
       "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control", 12.0,
       "REDUCING", "MONTHS", 3.0, 3, "#4f46e5", "Loan Officer", "Credit Manager",
       "Managing Director"},
      {"shop", "microfinance_office",
       "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control", 12.0,
       "REDUCING", "MONTHS", 3.0, 3, "#4f46e5", "Loan Officer", "Credit Manager",
       "Managing Director"},
      {"", "microfinance_office",
       "Biashara Micro-Loans, Flat & Reducing EMI Schedules, Repayments & PAR Control", 12.0,
       "REDUCING", "MONTHS", 3.0, 3, "#4f46e5", "Loan Officer", "Credit Manager",
       "Managing Director"},
  };
  for (const auto& c : cases) {
    TLoanSettings s;
    s.institution_name = "Own Name";
    s.address_line = "Own Address";
    s.phone_email = "Own Phone";
    s.license_info = "Own Licence";
    s.paybill_till_info = "Own Paybill";
    s.receipt_footer = "Own Footer";
    s.logo_data_uri = "data:,own";
    s.late_penalty_pct = 9;
    DB::ApplyPreset(c.name, s);
    TLoanSettings want;
    want.preset_type = c.type;
    want.tagline = c.tagline;
    want.default_interest_rate = c.rate;
    want.default_interest_mode = c.mode;
    want.default_term_unit = c.unit;
    want.default_processing_fee_pct = c.fee;
    want.late_penalty_pct = 5.0;
    want.grace_period_days = c.grace;
    want.brand_color = c.colour;
    want.sign1_title = c.s1;
    want.sign2_title = c.s2;
    want.sign3_title = c.s3;
    want.institution_name = "Own Name";
    want.address_line = "Own Address";
    want.phone_email = "Own Phone";
    want.license_info = "Own Licence";
    want.paybill_till_info = "Own Paybill";
    want.receipt_footer = "Own Footer";
    want.logo_data_uri = "data:,own";
    SCOPED_TRACE(c.name);
    ExpectSettings(s, want);
  }
}

}  // namespace
}  // namespace zendra::store
