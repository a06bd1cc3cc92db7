// The built program, started as a user would start it, in a folder of its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zendra {
namespace {

using namespace std::chrono_literals;
using TJson = nlohmann::ordered_json;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_ / "zendra-loan-book";
    // The fixture is rebuilt for every test, so each test copies the built program into its own
    // dir_ and never shares a loan book with another test.
    std::filesystem::copy_file(ZENDRA_PROGRAM, program_);
  }

  // Starts the copy with no arguments, env as its environment list (by default only
  // ZENDRA_HEADLESS=1) and dir_ as working directory, which is why the book is found under
  // dir_/data.
  std::unique_ptr<support::TChildProcess> Start(std::vector<std::string> env = {"ZENDRA_HEADLESS=1"}) {
    return std::make_unique<support::TChildProcess>(program_, std::vector<std::string>{}, env,
                                                    dir_.Path());
  }

  // The port from "[ZendraCode] Local engine listening at http://127.0.0.1:<port>/".
  static int PortFromBanner(const std::string& line) {
    const std::string prefix = "[ZendraCode] Local engine listening at http://127.0.0.1:";
    // rfind(prefix, 0) is a starts-with test and runs first, so back() is never reached on an
    // empty line; for "...127.0.0.1:19025/" stoi stops at the '/' and gives 19025, and any other
    // line gives -1.
    if (line.rfind(prefix, 0) != 0 || line.back() != '/') return -1;
    return std::stoi(line.substr(prefix.size()));
  }

  support::TTempDir dir_;
  std::filesystem::path program_;
};

// Both passes share one dir_ and so one book: the SIGINT pass finds the SIGTERM pass's repayment
// as well as its own.
TEST_F(ProgramTest, ServesTheBookAndShutsDownCleanlyOnSignals) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    auto child = Start();
    auto banner = child->ReadLine(30s);
    ASSERT_TRUE(banner) << child->Stderr();
    const int port = PortFromBanner(*banner);
    // The test expects a port from 19025 to 19040 inclusive; -1 from a wrong banner fails here
    // too.
    ASSERT_GE(port, 19025) << *banner;
    ASSERT_LE(port, 19040) << *banner;

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    // Records a failure instead of stopping the test; with no response it returns a null TJson, so
    // later subscripts such as borrower["borrowerId"] give null rather than throwing.
    auto post = [&client](const char* path, const TJson& body) {
      auto res = client.Post(path, body.dump(), "application/json");
      EXPECT_TRUE(res) << path;
      if (!res) return TJson();
      EXPECT_EQ(res->status, 200) << path << " " << res->body;
      return TJson::parse(res->body);
    };
    // The national ID and slip reference differ per signal, so the second pass does not reuse the
    // first pass's values in the same book.
    const std::string nid = "E2E" + std::to_string(signal_number);
    TJson borrower = post("/api/borrower", {{"fullName", "Achieng Otieno"},
                                            {"nationalId", nid},
                                            {"phone", "0722000000"}});
    TJson loan = post("/api/loan", {{"borrowerId", borrower["borrowerId"]},
                                    {"principalKES", 20000},
                                    {"termCount", 3}});
    post("/api/repayment", {{"loanId", loan["loanId"]},
                            {"amountPaidKES", 1500},
                            {"paymentMode", "Cash"},
                            {"mpesaRef", "SLIP-" + nid}});

    child->Signal(signal_number);
    // An empty optional means the process was still running after 30 seconds.
    auto code = child->Wait(30s);
    ASSERT_TRUE(code) << "still running after the signal";
    EXPECT_EQ(*code, 0) << child->Stderr();

    const auto db = dir_ / "data/loan_book.sqlite3";
    const auto wal = dir_ / "data/loan_book.sqlite3-wal";
    // An absent or empty WAL file after exit shows the database was checkpointed before the
    // process ended.
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    // One row after the SIGTERM pass, two after the SIGINT pass, since the book persists across
    // loop iterations.
    EXPECT_EQ(support::CountRows(db, "repayments"), signal_number == SIGTERM ? 1 : 2);
    // Masking with perms::all leaves only the permission bits; the folder must be rwx for its
    // owner and closed to group and others.
    EXPECT_EQ(std::filesystem::status(dir_ / "data").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST_F(ProgramTest, SuiteNamesTheRealPortAndRestartEndsTheProgramInOrder) {
  auto child = Start();
  auto banner = child->ReadLine(30s);
  ASSERT_TRUE(banner) << child->Stderr();
  const int port = PortFromBanner(*banner);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto ping = client.Get("/api/zendra/sync/ping");
  ASSERT_TRUE(ping);
  TJson answer = TJson::parse(ping->body);
  EXPECT_EQ(answer["port"], port);
  // For port 19025 the URL must end in ":19025/".
  EXPECT_TRUE(answer["lanPhoneURL"].get<std::string>().ends_with(":" + std::to_string(port) + "/"));

  auto restart = client.Post("/api/zendra/restart-update", "{}", "application/json");
  ASSERT_TRUE(restart);
  EXPECT_EQ(TJson::parse(restart->body), (TJson{{"ok", true}, {"restarting", true}}));
  // The reply comes first, then the spawned process must end with code 0; no relaunched process is
  // looked for.
  auto code = child->Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->Stderr();
  const auto wal = dir_ / "data/loan_book.sqlite3-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
}

TEST_F(ProgramTest, ABookThatCannotBeOpenedGivesOneLineAndExitCodeOne) {
  // A plain file named data stands where the book's folder should be, so opening the book must
  // fail.
  support::WriteFile(dir_ / "data", "not a folder");
  auto child = Start();
  auto code = child->Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  const std::string err = child->Stderr();
  EXPECT_NE(err.find((dir_ / "data/loan_book.sqlite3").string()), std::string::npos) << err;
  // Exactly one newline in stderr pins the error to a single line naming the book's path.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(ProgramTest, HeadlessSwitchesAreReadFromTheCommandLine) {
  // The only argument carries spaces and upper case, and the environment list is empty, so the
  // test expects the program to accept this argument as its headless switch.
  auto child = std::make_unique<support::TChildProcess>(
      program_, std::vector<std::string>{" --HEADLESS "}, std::vector<std::string>{}, dir_.Path());
  auto banner = child->ReadLine(30s);
  ASSERT_TRUE(banner) << child->Stderr();
  EXPECT_GT(PortFromBanner(*banner), 0) << *banner;
  child->Signal(SIGTERM);
  // Comparing the optional with 0 also fails when the process is still running.
  EXPECT_EQ(child->Wait(30s), 0);
}

}  // namespace
}  // namespace zendra
