/*
 * Exercises POST /api/zendra/notify. Each accepted notification is put first in
 * zendra_notifications.json, and when the fixture environment names a desktop session the route
 * also runs notify-send through the fixture's runner_. osDelivered in the reply tells whether that
 * run counted as shown. The tests cover the notificationsEnabled switch and its force override,
 * the defaults for a body that is not JSON, a blank body, and the 25-entry cap on the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "suite_fixture.h"

namespace zendra::suite {
namespace {

// Reply when the entry is only logged: no desktop session, switched off, or the run failed.
constexpr const char* kInApp =
    R"({"ok":true,"osDelivered":false,"message":"Notification logged in app alert center."})";
// Reply when notify-send was run and its result was accepted.
constexpr const char* kDelivered =
    R"({"ok":true,"osDelivered":true,"message":"Notification logged and dispatched to OS notification center."})";

class NotificationsTest : public testing::SuiteTest {
 protected:
  // The log is newest first, so index 0 is the latest entry.
  TJson Log() { return ReadStore("zendra_notifications.json"); }
};

// Neither DISPLAY nor DBUS_SESSION_BUS_ADDRESS is set, so the runner is never called; the entry
// takes its time from the fixture clock and its kind defaults to "info".
TEST_F(NotificationsTest, WithoutDesktopSessionItIsLoggedButNotShown) {
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"title", "Backup"}, {"body", "Done"}}).body, kInApp);
  EXPECT_TRUE(runner_.runs.empty());
  EXPECT_EQ(Log(), TJson::parse(R"([{"createdAt":"2025-03-01 09:00:00","title":"Backup",)"
                                R"("body":"Done","kind":"info"}])"));
}

// Setting the session bus variable alone is enough to count as a desktop session.
TEST_F(NotificationsTest, DesktopGetsTitleAndEscapedBodyAsSeparateArguments) {
  env_.vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/run/user/1000/bus";
  EXPECT_EQ(
      Post("/api/zendra/notify",
           TJson{{"title", " Mama's <Shop> "}, {"body", "Paid 5 & 6 < 7 'now'"}, {"kind", "sale"}})
          .body,
      kDelivered);
  ASSERT_EQ(runner_.runs.size(), 1u);
  // The title is trimmed but not escaped, while "&" and "<" in the body become entities and
  // apostrophes stay. The "--" stops option parsing, so text that starts with "-" is not read as
  // an option.
  EXPECT_EQ(runner_.runs[0],
            (std::vector<std::string>{"notify-send", "--app-name=Zendra Loan: Credit & EMI", "--",
                                      "Mama's <Shop>", "Paid 5 &amp; 6 &lt; 7 'now'"}));
  // Each run is given a 4.5 s limit.
  EXPECT_EQ(runner_.limits[0], std::chrono::milliseconds(4500));
  // The log keeps the text as written.
  EXPECT_EQ(Log()[0]["body"], "Paid 5 & 6 < 7 'now'");
  EXPECT_EQ(Log()[0]["kind"], "sale");

  // Both failing runner results below still log the entry but answer with the in-app reply.
  runner_.result = {true, false, 1, "no notification daemon"};
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"body", "x"}}).body, kInApp);
  runner_.result = {false, false, -1, ""};  // notify-send not installed
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"body", "x"}}).body, kInApp);
}

TEST_F(NotificationsTest, SwitchedOffMeansLoggedOnlyUnlessForced) {
  env_.vars["DISPLAY"] = ":0";
  // The switch lives in the integrations store, so turning it off goes through that save route.
  ASSERT_EQ(Post("/api/zendra/integrations", TJson{{"notificationsEnabled", false}}).status, 200);
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"body", "quiet"}}).body, kInApp);
  EXPECT_TRUE(runner_.runs.empty());
  // force overrides the switch; both notifications are logged either way.
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"body", "loud"}, {"force", true}}).body, kDelivered);
  EXPECT_EQ(runner_.runs.size(), 1u);
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(NotificationsTest, DefaultsEmptyBodyAndTheTwentyFifthLimit) {
  env_.vars["DISPLAY"] = ":0";
  // A body that is not JSON is treated as empty and gets the default title, body and kind, then
  // delivered because DISPLAY is set.
  EXPECT_EQ(Call("POST", "/api/zendra/notify", "not json").body, kDelivered);
  EXPECT_EQ(Log()[0]["title"], "Zendra Loan: Credit & EMI");
  EXPECT_EQ(Log()[0]["body"], "Desktop & mobile notification channel active.");
  EXPECT_EQ(Log()[0]["kind"], "info");

  // A body that is present but blank: nothing logged, nothing shown, still ok.
  EXPECT_EQ(Post("/api/zendra/notify", TJson{{"body", "  "}}).body, kInApp);
  EXPECT_EQ(Log().size(), 1u);

  // Starts at n2 because the default entry is already first: 1 + 25 = 26 entries, so the oldest
  // one falls off the 25-entry cap.
  for (int i = 2; i <= 26; ++i)
    Post("/api/zendra/notify", TJson{{"title", "n" + std::to_string(i)}, {"body", "b"}});
  TJson log = Log();
  ASSERT_EQ(log.size(), 25u);
  EXPECT_EQ(log[0]["title"], "n26");
  EXPECT_EQ(log[24]["title"], "n2");  // the first one was pushed out
}

}  // namespace
}  // namespace zendra::suite
