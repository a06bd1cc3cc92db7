/*
 * Tests the desktop host's helpers: reading a port out of a server URL with a fallback, deciding
 * from arguments and the environment whether to run headless, finding an icon in the program
 * folder, and waiting for a server URL. Each test calls a helper directly with prepared input, so
 * none of them needs a running server.
 */
#include "host/desktop_ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"

namespace zendra::host {
namespace {

// Blanks around the digits are dropped (" 443 " gives 443) and a URL without a scheme still works,
// while a missing, zero, negative, non-numeric or above-65535 port, and the empty string, all give
// the fallback 19000.
TEST(ParsePortFromURLTest, FallsBackWhenThePortIsUnusable) {
  const struct {
    const char* url;
    uint16_t port;
  } cases[] = {{"http://127.0.0.1:19025/", 19025}, {"http://127.0.0.1:19026", 19026},
               {"127.0.0.1:8080/x", 8080},          {"http://127.0.0.1/", 19000},
               {"http://127.0.0.1:0/", 19000},      {"http://127.0.0.1:65536/", 19000},
               {"http://127.0.0.1:abc/", 19000},    {"http://127.0.0.1: 443 /", 443},
               {"http://127.0.0.1:-5/", 19000},     {"", 19000}};
  for (const auto& c : cases) EXPECT_EQ(ParsePortFromURL(c.url, 19000), c.port) << c.url;
}

TEST(IsHeadlessRequestedTest, SwitchesAndTheEnvironmentVariable) {
  // Cleared first so a value inherited from the shell cannot turn the false cases true.
  unsetenv("ZENDRA_HEADLESS");
  const struct {
    std::vector<std::string> args;
    bool headless;
  } cases[] = {{{"--headless"}, true},         {{" --HEADLESS-SERVER "}, true},
               {{"x", "--server-only"}, true}, {{"--headless=1"}, false},
               {{}, false},                    {{"headless"}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsHeadlessRequested(c.args), c.headless) << (c.args.empty() ? "" : c.args.back());

  const struct {
    const char* value;
    bool headless;
  } env[] = {{"1", true}, {" 1", false}, {"true", false}, {"0", false}};
  for (const auto& e : env) {
    setenv("ZENDRA_HEADLESS", e.value, 1);
    EXPECT_EQ(IsHeadlessRequested({}), e.headless) << e.value;
  }
  // With the upper-case name gone, the pass below can come only from the lower-case variable.
  unsetenv("ZENDRA_HEADLESS");
  setenv("zendra_headless", "1", 1);  // the name is compared without regard to case
  EXPECT_TRUE(IsHeadlessRequested({}));
  unsetenv("zendra_headless");
}

TEST(FindAppIconTest, PrefersTheNamedIconThenTheFolderThenUi) {
  support::TTempDir dir;
  std::filesystem::create_directories(dir / "ui");
  EXPECT_EQ(FindAppIcon(dir.Path()), "");
  support::WriteFile(dir / "ui/zz.ico", "");
  EXPECT_EQ(FindAppIcon(dir.Path()), dir / "ui/zz.ico");
  support::WriteFile(dir / "b.ico", "");
  support::WriteFile(dir / "a.ICO", "");
  // a.ICO wins over b.ico although it was written later, and over ui/zz.ico; the extension is
  // matched without regard to case.
  EXPECT_EQ(FindAppIcon(dir.Path()), dir / "a.ICO");
  support::WriteFile(dir / "ui/app-icon.ico", "");
  EXPECT_EQ(FindAppIcon(dir.Path()), dir / "ui/app-icon.ico");
}

TEST(WaitForServerURLTest, KeepsTheURLWhenNothingListens) {
  // Port 1 to 16 on loopback: nothing of ours listens there.
  EXPECT_EQ(WaitForServerURL("http://127.0.0.1:1/", 80), "http://127.0.0.1:1/");
}

}  // namespace
}  // namespace zendra::host
