#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace zendra::platform {
namespace {

using std::chrono::milliseconds;

class ProcessRunnerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TProcessRunner> runner_ = NewProcessRunner();
};

TEST_F(ProcessRunnerTest, CapturesStdoutAndStderrAndTheExitCode) {
  TProcessResult ok = runner_->Run({"sh", "-c", "echo out; echo err 1>&2"}, milliseconds(10'000));
  EXPECT_TRUE(ok.started);
  EXPECT_FALSE(ok.timed_out);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.output, "out\nerr\n");

  TProcessResult failed =
      runner_->Run({"sh", "-c", "printf partial; exit 3"}, milliseconds(10'000));
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.output, "partial");
}

TEST_F(ProcessRunnerTest, EachArgumentArrivesWholeWithoutAShell) {
  // A shell would split at the blank, expand $HOME and run the command after the semicolon.
  TProcessResult result =
      runner_->Run({"printf", "[%s]", "a b", "$HOME", "x; echo injected", "it's \"quoted\""},
                   milliseconds(10'000));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "[a b][$HOME][x; echo injected][it's \"quoted\"]");
}

TEST_F(ProcessRunnerTest, CapturesOutputLargerThanAMegabyte) {
  // 1,500,000 bytes: far more than a pipe holds, so the child blocks unless we keep reading.
  TProcessResult result = runner_->Run(
      {"sh", "-c", "head -c 1500000 /dev/zero | tr '\\000' x; echo ."}, milliseconds(60'000));
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.output.size(), 1'500'002u);
  EXPECT_EQ(result.output.find_first_not_of('x'), 1'500'000u);
  EXPECT_EQ(result.output.substr(1'500'000), ".\n");
}

TEST_F(ProcessRunnerTest, TimeLimitKillsTheProgramAndKeepsWhatItPrinted) {
  // The sleep is a grandchild of the runner; it must die too, or it would hold the pipe.
  TProcessResult result =
      runner_->Run({"sh", "-c", "echo before; sleep 30; echo after"}, milliseconds(300));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.output, "before\n");
}

TEST_F(ProcessRunnerTest, MissingProgramIsNotStarted) {
  TProcessResult result = runner_->Run({"zendra-no-such-program-here"}, milliseconds(1'000));
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(runner_->StartDetached({"zendra-no-such-program-here"}));
  EXPECT_FALSE(runner_->Run({}, milliseconds(1'000)).started);
}

TEST_F(ProcessRunnerTest, StandardInputIsEmpty) {
  // A program that reads its input must see end of file, not hang on the server's terminal.
  TProcessResult result = runner_->Run({"sh", "-c", "cat; echo done"}, milliseconds(10'000));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.output, "done\n");
}

TEST_F(ProcessRunnerTest, DetachedProgramRunsWithoutBeingWaitedFor) {
  support::TTempDir dir;
  const std::filesystem::path marker = dir / "marker";
  ASSERT_TRUE(runner_->StartDetached({"sh", "-c", "sleep 0.2; echo ran > \"$0\"", marker}));
  EXPECT_FALSE(std::filesystem::exists(marker));  // the call did not wait for the sleep
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(milliseconds(50));
  // The program may still be writing when the file appears; give it a moment to finish.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(support::ReadFile(marker), "ran\n");
}

}  // namespace
}  // namespace zendra::platform
