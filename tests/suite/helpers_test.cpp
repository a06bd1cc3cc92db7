#include "suite/helpers.h"

#include <gtest/gtest.h>

#include "suite/suite_config.h"
#include "suite_fixture.h"

namespace zendra::suite {
namespace {

TEST(SuiteTextTest, DigitsUrlXmlAndJsonEscaping) {
  EXPECT_EQ(DigitsOnly("+254 (712) 345-678 x"), "254712345678");
  EXPECT_EQ(DigitsOnly("none"), "");

  EXPECT_EQ(UrlEncode("a b&c~"), "a%20b%26c~");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UrlEncode("AZaz09-._~+/="), "AZaz09-._~%2B%2F%3D");

  EXPECT_EQ(XmlEscape("<a href='x'>&</a>"), "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(XmlEscape("say \"hi\""), "say &quot;hi&quot;");

  EXPECT_EQ(JsonEscape("a\"b\\c/d"), "a\\\"b\\\\c/d");
  EXPECT_EQ(JsonEscape("\b\t\n\f\r"), "\\b\\t\\n\\f\\r");
  EXPECT_EQ(JsonEscape(std::string("\x01\x1f", 2)), "\\u0001\\u001f");
  EXPECT_EQ(JsonEscape(std::string("nul\0!", 5)), "nul\\u0000!");
  EXPECT_EQ(JsonEscape("Caf\xC3\xA9 \x7f"), "Caf\xC3\xA9 \x7f");
}

TEST(SuiteTextTest, MaskSecretHidesShortSecretsWhole) {
  const struct {
    std::string secret, mask;
  } cases[] = {
      {"", ""},
      {"   \t", ""},
      {"  abc  ", "********"},
      {"x", "********"},
      {"sk_test_123", "********"},                   // 11: the old rule showed most of it
      {"abcdefghijklmnopqrstuvw", "********"},       // 23
      {"abcdefghijklmnopqrstuvwx", "abcde...uvwx"},  // 24
      {" sk_live_0123456789abcdefXYZ9 ", "sk_li...XYZ9"},
      // Characters, not bytes: 24 code points of which several take two bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "abcdefghijklmn"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecret(c.secret), c.mask) << "[" << c.secret << "]";
}

TEST(SuiteTextTest, BasicAuthHeaderAndSha256) {
  EXPECT_EQ(BasicAuthHeader("Aladdin", "open sesame"),
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SuiteTextTest, NormalizeMsisdnRules) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0712 345 678", "+254712345678"},
      {"254712345678", "+254712345678"},
      {"712345678", "+254712345678"},
      {"110345678", "+254110345678"},
      {"n/a", ""},
      {"44 20 7946 0000", "+442079460000"},
      {"612345678", "+612345678"},
      {"07123", "+07123"},
      {"+254-712-345-678", "+254712345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMsisdn(c.in), c.out) << c.in;
}

TEST(SuiteTextTest, QueryValueFirstMatchAsWritten) {
  const struct {
    const char* query;
    const char* name;
    const char* value;
  } cases[] = {
      {"id=CUST-1&x=2", "id", "CUST-1"},
      {"ID=7&id=8", "id", "7"},
      {"x=1&Token=a%20b+c", "token", "a%20b+c"},
      {"x=1", "id", ""},
      {"", "id", ""},
      {"id", "id", ""},
      {"idx=1&id=2", "id", "2"},
      {"a=1&&id=3", "id", "3"},
      {"id=a=b", "id", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryValue(c.query, c.name), c.value) << c.query;
}

TEST(SuiteTextTest, UrlHostAndServiceBaseOverride) {
  EXPECT_EQ(UrlHost("https://api.example.co.ke:8443/path?q=1"), "api.example.co.ke");
  EXPECT_EQ(UrlHost("http://[::1]:9000/"), "[::1]");
  EXPECT_EQ(UrlHost("not a url"), "");

  const std::string configured = "https://api.zendrasuite.co.ke";
  const struct {
    const char* env;
    std::string expected;
  } cases[] = {
      {"", configured},
      {"   ", configured},
      {" https://mirror.example.org/ ", "https://mirror.example.org"},
      {"HTTPS://Mirror.example.org\\", "HTTPS://Mirror.example.org"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://mirror.example.org", configured},  // plain http off the machine
      {"http://127.evil.example", configured},    // a name, not a loopback address
      {"ftp://127.0.0.1", configured},
      {"mirror.example.org", configured},
  };
  for (const auto& c : cases) EXPECT_EQ(SuiteServiceBase(configured, c.env), c.expected) << c.env;
}

TEST(SuiteTextTest, TimestampsAndIntervals) {
  EXPECT_EQ(FormatTimestamp({2025, 3, 1, 9, 5, 7, 123}), "2025-03-01 09:05:07");
  // 2024 is a leap year: 1 March is 60 days after 1 January, not 59.
  EXPECT_EQ(SecondsOf({2024, 3, 1, 0, 0, 0, 0}) - SecondsOf({2024, 1, 1, 0, 0, 0, 0}), 60 * 86400);
  EXPECT_EQ(SecondsOf({2025, 1, 1, 0, 0, 0, 0}) - SecondsOf({2024, 12, 31, 23, 59, 0, 0}), 60);
  EXPECT_EQ(SecondsOf({1970, 1, 1, 0, 0, 1, 0}), 1);
}

TEST(RunProcessCaptureTest, TrimsOutputAndSucceedsOnlyOnExitZero) {
  testing::TFakeRunner runner;
  std::string output;
  runner.result = {true, false, 0, "\r\n  192.168.1.5 \t\n"};
  EXPECT_TRUE(RunProcessCapture(runner, "probe", {"-a", "b c"}, output, 3500));
  EXPECT_EQ(output, "192.168.1.5");
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0], (std::vector<std::string>{"probe", "-a", "b c"}));
  EXPECT_EQ(runner.limits[0], std::chrono::milliseconds(3500));

  const struct {
    const char* name;
    platform::TProcessResult result;
    const char* output;
  } failures[] = {
      {"exit code 2", {true, false, 2, "ERROR\n"}, "ERROR"},
      {"timed out", {true, true, -1, "partial "}, "partial"},
      {"not started", {false, false, -1, ""}, ""},
      {"killed by a signal", {true, false, -1, ""}, ""},
  };
  for (const auto& f : failures) {
    runner.result = f.result;
    output = "stale";
    EXPECT_FALSE(RunProcessCapture(runner, "probe", {}, output, 100)) << f.name;
    EXPECT_EQ(output, f.output) << f.name;
  }
}

TEST(RunProcessCaptureTest, RealProgramWithLargeOutputAndTimeLimit) {
  auto runner = platform::NewProcessRunner();
  std::string output;
  EXPECT_TRUE(RunProcessCapture(
      *runner, "sh", {"-c", "head -c 1100000 /dev/zero | tr '\\000' y; echo"}, output, 60'000));
  EXPECT_EQ(output, std::string(1'100'000, 'y'));  // the final line end trimmed away

  EXPECT_FALSE(
      RunProcessCapture(*runner, "sh", {"-c", "echo started; exec sleep 30"}, output, 250));
  EXPECT_EQ(output, "started");
}

}  // namespace
}  // namespace zendra::suite
