/*
 * Drives the integration settings through the suite's routes: GET /api/zendra/info returns a
 * masked view under "integrations", and POST /api/zendra/integrations normalises a request and
 * merges it into zendra_integrations.json. The fixture helpers wrap those calls, so each test
 * saves through Save and then reads either the masked view or the raw stored file. The tests cover
 * defaults when no usable file exists, the stored key order and layout, per-member normalisation,
 * secret masking, and provider secrets sent back in masked form.
 */
#include "suite/integrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "suite_fixture.h"

namespace zendra::suite {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// At 28 characters the mask keeps the first five and last four characters with "..." between, as
// SecretsLeaveOnlyMasked expects; the 12-character secret there is masked whole.
constexpr const char* kLongKey = "sk_live_0123456789abcdefXYZ9";  // 28 characters
// Exact success body of every save. Save compares against it, so a save that the route rejects or
// words differently fails at the call.
constexpr const char* kSaved =
    R"({"ok":true,"message":"Saved Paystack, MSpace Bulk SMS & Hardware preferences."})";

class IntegrationsTest : public testing::SuiteTest {
 protected:
  // Masked view as a client sees it: the whole info response parsed, then its integrations member.
  TJson View() { return Parse(Call("GET", "/api/zendra/info"))["integrations"]; }
  // Raw stored file with unmasked values, for checking what a save wrote.
  TJson Stored() { return ReadStore("zendra_integrations.json"); }
  // ASSERT_EQ inside a helper returns only from the helper, so a failed save is reported but the
  // calling test carries on.
  void Save(const TJson& request) {
    ASSERT_EQ(Post("/api/zendra/integrations", request).body, kSaved);
  }
};

TEST_F(IntegrationsTest, NoFileShowsTheDefaults) {
  TJson view = View();
  EXPECT_EQ(view["paystackCurrency"], "KES");
  EXPECT_EQ(view["paypalMode"], "live");
  EXPECT_EQ(view["mspaceMethod"], "POST_JSON");
  EXPECT_EQ(view["mspaceEndpoint"], "https://api.mspace.co.ke/smsapi/v2/sendtext");
  EXPECT_EQ(view["smsProvider"], "mspace");
  EXPECT_EQ(view["emailProvider"], "resend");
  EXPECT_EQ(view["waProvider"], "direct_wa");
  EXPECT_EQ(view["defaultSmsChannel"], "mspace");
  EXPECT_EQ(view["notificationsEnabled"], true);
  EXPECT_EQ(view["cloudSyncEnabled"], false);
  // Secret flags are present and false, and masks are present as empty strings, rather than being
  // left out.
  for (const char* flag : {"paystackSecretConfigured", "paypalSecretConfigured",
                           "mspaceApiKeyConfigured", "syncPasskeyConfigured"})
    EXPECT_EQ(view[flag], false) << flag;
  for (const char* mask : {"paystackSecretMask", "paypalSecretMask", "mspaceApiKeyMask"})
    EXPECT_EQ(view[mask], "") << mask;
  EXPECT_EQ(view["smsProviderConfig"], TJson::object());
  // Reading the view writes nothing; the file first appears on a save.
  EXPECT_FALSE(std::filesystem::exists(Data("zendra_integrations.json")));

  // Member order of the view is fixed.
  std::vector<std::string> keys;
  // Collects member names in the order the parsed view yields them, so the check depends on that
  // order surviving the round trip.
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "paystackPublicKey");
  EXPECT_EQ(keys[1], "paystackSecretConfigured");
  EXPECT_EQ(keys.back(), "notificationsEnabled");
  // The view has 31 members against the 22 stored keys, because it adds the configured flags,
  // masks and provider members on top of the stored values.
  EXPECT_EQ(keys.size(), 31u);
}

// Saving an empty object still writes every table member with its default, and only those 22
// members; provider members such as smsProvider are not part of a fresh store.
TEST_F(IntegrationsTest, FreshStoreIsWrittenOnFirstSaveInTableOrder) {
  Save(TJson::object());
  TJson stored = Stored();
  std::string keys;
  for (const auto& [key, value] : stored.items()) keys += key + " ";
  // Each key is followed by a space in the loop, hence the trailing space.
  EXPECT_EQ(keys,
            "paystackPublicKey paystackSecretKey paystackCurrency paypalClientId "
            "paypalClientSecret paypalMode mspaceEndpoint mspaceApiKey mspaceUsername "
            "mspaceSenderId mspaceMethod defaultSmsChannel defaultPrinter modemPort modemImei "
            "modemModel simNetwork syncRoomCode syncPasskey cloudSyncEnabled lastCloudSyncAt "
            "notificationsEnabled ");
  // Two-space pretty print.
  EXPECT_THAT(support::ReadFile(Data("zendra_integrations.json")),
              HasSubstr("{\n  \"paystackPublicKey\": \"\",\n"));
}

TEST_F(IntegrationsTest, MalformedOrWrongKindFileReadsAsNoFileUntilTheNextSave) {
  // An array, truncated JSON, a bare string and an empty file all read as "no file"; the bad
  // content is left on disk byte for byte.
  for (const char* bad : {"[]", "[1, 2", "\"text\"", ""}) {
    WriteStore("zendra_integrations.json", bad);
    EXPECT_EQ(View()["paystackCurrency"], "KES") << bad;
    EXPECT_EQ(support::ReadFile(Data("zendra_integrations.json")), bad);
  }
  // Only a save replaces the bad file, writing an object of defaults plus the saved member.
  Save(TJson{{"defaultPrinter", "EPSON"}});
  EXPECT_TRUE(Stored().is_object());
  EXPECT_EQ(Stored()["defaultPrinter"], "EPSON");
  EXPECT_EQ(Stored()["paystackCurrency"], "KES");
}

TEST_F(IntegrationsTest, StoredValuesOfTheWrongTypeReadAsDefaults) {
  // The type is checked per member: a string or a number where a boolean belongs, and a number
  // where text belongs, each give the default instead of being converted.
  WriteStore("zendra_integrations.json",
             R"({"notificationsEnabled":"no","cloudSyncEnabled":1,"paypalMode":7})");
  TJson view = View();
  EXPECT_EQ(view["notificationsEnabled"], true);
  EXPECT_EQ(view["cloudSyncEnabled"], false);
  EXPECT_EQ(view["paypalMode"], "live");
}

TEST_F(IntegrationsTest, SaveNormalisesEachMember) {
  // Each member has its own rule: currency and room code trimmed and upper-cased, mode and
  // provider trimmed and lower-cased, method upper-cased, and a blank endpoint reset to its
  // default.
  Save(TJson{{"paystackSecretKey", kLongKey},
             {"paystackCurrency", "kes "},
             {"paypalMode", " Sandbox"},
             {"syncRoomCode", "room-7a"},
             {"mspaceEndpoint", "   "},
             {"mspaceMethod", "get"},
             {"modemImei", "35-209900 176148/1"},
             {"smsProvider", " AfricasTalking "},
             {"smsProviderConfig", {{"username", "shop"}}},
             {"cloudSyncEnabled", "yes"},
             {"notificationsEnabled", 0}});
  TJson stored = Stored();
  EXPECT_EQ(stored["paystackSecretKey"], kLongKey);
  EXPECT_EQ(stored["paystackCurrency"], "KES");
  EXPECT_EQ(stored["paypalMode"], "sandbox");
  EXPECT_EQ(stored["syncRoomCode"], "ROOM-7A");
  EXPECT_EQ(stored["mspaceEndpoint"], "https://api.mspace.co.ke/smsapi/v2/sendtext");
  EXPECT_EQ(stored["mspaceMethod"], "GET");
  // Only the digits are kept: "35-209900 176148/1" loses its dash, space and slash and becomes
  // "352099001761481".
  EXPECT_EQ(stored["modemImei"], "352099001761481");
  EXPECT_EQ(stored["smsProvider"], "africastalking");
  EXPECT_EQ(stored["cloudSyncEnabled"], false);     // not a boolean: false
  EXPECT_EQ(stored["notificationsEnabled"], true);  // not a boolean: true

  // Blank secret keeps the key; a text where an object belongs leaves the config alone.
  Save(TJson{{"paystackSecretKey", "   "}, {"smsProviderConfig", "oops"}});
  // A blank secret counts as "no change", not as a request to clear it.
  EXPECT_EQ(Stored()["paystackSecretKey"], kLongKey);
  EXPECT_EQ(Stored()["smsProviderConfig"], (TJson{{"username", "shop"}}));
  EXPECT_EQ(Stored()["paypalMode"], "sandbox");  // not named, not changed

  // A new key and the clear flag together: clearing wins.
  Save(TJson{{"paystackSecretKey", "sk_new_key"}, {"clearPaystackSecret", true}});
  EXPECT_EQ(Stored()["paystackSecretKey"], "");
  // A wrong-typed text member reads as its default.
  Save(TJson{{"paystackCurrency", 12}});
  EXPECT_EQ(Stored()["paystackCurrency"], "KES");
}

TEST_F(IntegrationsTest, SecretsLeaveOnlyMasked) {
  // The whole info body is searched for each raw secret below, so no member anywhere in the
  // response may carry one, not just the integrations view.
  Save(TJson{
      {"paystackSecretKey", kLongKey},
      {"paypalClientSecret", "short-secret"},  // 12 characters
      {"mspaceApiKey", "0123456789abcdef0123456789abcdef"},
      {"syncPasskey", "pass-key-1"},
      {"emailProviderConfig", {{"apiKey", kLongKey}, {"authToken", "tok123"}, {"from", "a@b.c"}}}});
  TSuiteResponse info = Call("GET", "/api/zendra/info");
  for (const char* secret :
       {kLongKey, "short-secret", "0123456789abcdef0123456789abcdef", "pass-key-1", "tok123"})
    EXPECT_THAT(info.body, Not(HasSubstr(secret))) << secret;
  TJson view = Parse(info)["integrations"];
  EXPECT_EQ(view["paystackSecretConfigured"], true);
  // Worked example: the 28-character key gives "sk_li" + "..." + "XYZ9".
  EXPECT_EQ(view["paystackSecretMask"], "sk_li...XYZ9");
  // The 12-character secret gets no partial mask, only eight asterisks.
  EXPECT_EQ(view["paypalSecretMask"], "********");
  EXPECT_EQ(view["mspaceApiKeyMask"], "01234...cdef");
  EXPECT_EQ(view["syncPasskeyConfigured"], true);
  // The passkey is reported only through its configured flag and is never echoed, not even masked.
  EXPECT_FALSE(view.contains("syncPasskey"));
  // Inside a provider config only the secret-like members are masked, with the same rules; "from"
  // passes through as stored.
  EXPECT_EQ(view["emailProviderConfig"],
            (TJson{{"apiKey", "sk_li...XYZ9"}, {"authToken", "********"}, {"from", "a@b.c"}}));
}

TEST_F(IntegrationsTest, ProviderSecretSentBackMaskedKeepsTheStoredValue) {
  // Round trip: the config the view returns carries masks, and sending that config back must not
  // overwrite the stored secrets with their masks.
  Save(TJson{{"waProviderConfig",
              {{"apiKey", kLongKey},
               {"accessToken", "tok123"},
               {"apiSecret", "gone"},
               {"instance", "1"}}}});
  TJson shown = View()["waProviderConfig"];
  shown["instance"] = "2";
  shown.erase("apiSecret");  // left out: absent after the save
  // apiKey and accessToken come back as their own masks and so keep their stored values; instance
  // changes, and apiSecret is dropped because it was left out.
  Save(TJson{{"waProviderConfig", shown}});
  EXPECT_EQ(Stored()["waProviderConfig"],
            (TJson{{"apiKey", kLongKey}, {"accessToken", "tok123"}, {"instance", "2"}}));

  // A new value or an empty one is stored as sent; a mask of another secret is not a match.
  Save(TJson{{"waProviderConfig", {{"apiKey", "********"}, {"accessToken", ""}}}});
  // Eight asterisks is not the mask of the stored 28-character key (that mask is "sk_li...XYZ9"),
  // so it is stored literally, and so is the empty token.
  EXPECT_EQ(Stored()["waProviderConfig"], (TJson{{"apiKey", "********"}, {"accessToken", ""}}));
}

}  // namespace
}  // namespace zendra::suite
