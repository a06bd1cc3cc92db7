/*
 * Builds, updates and exposes the integrations settings kept as one JSON object. FreshIntegrations
 * gives the starting store. ApplyIntegrationSettings copies the members a settings request names
 * into the store through TSettingsRequest, which substitutes TextDefault's value when a member is
 * not text. IntegrationsView builds the outgoing copy: top-level secrets become flags and masks,
 * and provider configs go through MaskedProviderConfig. A mask sent out by the view can come back
 * in a later request; MergeProviderConfig spots it by recomputing MaskSecret of the stored value.
 * Both directions depend on the same kSecretMembers list and on MaskSecret.
 */
#include "suite/integrations.h"

#include <array>
#include <string_view>

#include "suite/helpers.h"

namespace zendra::suite {
namespace {

// Members of provider configs that hold credentials.
constexpr std::array<const char*, 4> kSecretMembers = {"apiKey", "apiSecret", "authToken",
                                                       "accessToken"};

// Defaults of the text members a reader may meet; "" for every other text member.
std::string TextDefault(const std::string& key, const std::string& mspace_endpoint) {
  // These match FreshIntegrations. smsProvider, emailProvider and waProvider are absent from the
  // fresh store, so their defaults come only from here.
  if (key == "paystackCurrency") return "KES";
  if (key == "paypalMode") return "live";
  if (key == "mspaceEndpoint") return mspace_endpoint;
  if (key == "mspaceMethod") return "POST_JSON";
  if (key == "smsProvider") return "mspace";
  if (key == "emailProvider") return "resend";
  if (key == "waProvider") return "direct_wa";
  if (key == "defaultSmsChannel") return "mspace";
  return "";
}

class TSettingsRequest {
 public:
  // Holds references only, so the request and endpoint must outlive it; it is used within one
  // ApplyIntegrationSettings call.
  TSettingsRequest(const TJson& request, const std::string& mspace_endpoint)
      : request_(request), mspace_endpoint_(mspace_endpoint) {}

  bool Has(const std::string& key) const { return HasMember(request_, key); }
  // The request's text, or the member's default when it has another type.
  std::string Text(const std::string& key) const {
    // A present member of the wrong type still counts for Has. For example, "paystackCurrency": 5
    // yields "KES", which is then stored.
    return JsonText(request_, key, TextDefault(key, mspace_endpoint_));
  }
  std::string Trimmed(const std::string& key) const { return Trim(Text(key)); }
  bool Flag(const std::string& key, bool fallback) const {
    return JsonFlag(request_, key, fallback);
  }
  // Called only after Has has confirmed the member exists.
  const TJson& Raw(const std::string& key) const { return request_[key]; }

 private:
  const TJson& request_;
  const std::string& mspace_endpoint_;
};

bool IsSecretMember(const std::string& key) {
  // Exact, case-sensitive comparison with the listed names.
  for (const char* name : kSecretMembers)
    if (key == name) return true;
  return false;
}

// A posted provider config, with every secret that came back in its masked form replaced by
// the stored value it stands for.
TJson MergeProviderConfig(const TJson& posted, const TJson& stored) {
  TJson merged = posted;
  for (auto& [key, value] : merged.items()) {
    // Non-secret members and non-text secrets are kept as posted.
    if (!IsSecretMember(key) || !value.is_string()) continue;
    const std::string stored_value = JsonText(stored, key);
    const std::string mask = MaskSecret(stored_value);
    // A stored 30-character secret masks to its first 5 characters, "..." and its last 4. If the
    // posted text equals that mask exactly, the stored value comes back; any other text replaces
    // it. An empty stored secret gives an empty mask, so nothing is restored.
    if (!mask.empty() && value.get<std::string>() == mask) value = stored_value;
  }
  return merged;
}

TJson MaskedProviderConfig(const TJson& store, const std::string& key) {
  // A missing or non-object config shows as an empty object.
  TJson config = store.contains(key) && store[key].is_object() ? store[key] : TJson::object();
  for (auto& [member, value] : config.items())
    if (IsSecretMember(member) && value.is_string()) value = MaskSecret(value.get<std::string>());
  return config;
}

}  // namespace

std::string DefaultMspaceEndpoint(const std::string& mspace_host) {
  return "https://" + mspace_host + "/smsapi/v2/sendtext";
}

TJson FreshIntegrations(const std::string& mspace_endpoint) {
  return TJson{{"paystackPublicKey", ""},
               {"paystackSecretKey", ""},
               {"paystackCurrency", "KES"},
               {"paypalClientId", ""},
               {"paypalClientSecret", ""},
               {"paypalMode", "live"},
               {"mspaceEndpoint", mspace_endpoint},
               {"mspaceApiKey", ""},
               {"mspaceUsername", ""},
               {"mspaceSenderId", ""},
               {"mspaceMethod", "POST_JSON"},
               {"defaultSmsChannel", "mspace"},
               {"defaultPrinter", ""},
               {"modemPort", ""},
               {"modemImei", ""},
               {"modemModel", ""},
               {"simNetwork", ""},
               {"syncRoomCode", ""},
               {"syncPasskey", ""},
               {"cloudSyncEnabled", false},
               {"lastCloudSyncAt", ""},
               {"notificationsEnabled", true}};
}

void ApplyIntegrationSettings(TJson& store, const TJson& request,
                              const std::string& mspace_endpoint) {
  const TSettingsRequest in(request, mspace_endpoint);
  // Each setter writes only when the request has the member, so absent members leave the store
  // untouched.
  auto set_trimmed = [&](const char* key) {
    if (in.Has(key)) store[key] = in.Trimmed(key);
  };
  auto set_upper = [&](const char* key) {
    if (in.Has(key)) store[key] = Upper(in.Trimmed(key));
  };
  auto set_lower = [&](const char* key) {
    if (in.Has(key)) store[key] = Lower(in.Trimmed(key));
  };
  // A blank secret means "keep the one on file"; the clear flag, applied after, wins.
  auto set_secret = [&](const char* key, const char* clear_flag) {
    if (in.Has(key)) {
      const std::string value = in.Trimmed(key);
      // A secret of only blanks trims to empty and is ignored.
      if (!value.empty()) store[key] = value;
    }
    // Because this runs after the value step, a request with a new key and its clear flag set to
    // true ends with "".
    if (clear_flag != nullptr && in.Has(clear_flag) && in.Flag(clear_flag, false)) store[key] = "";
  };
  auto set_provider_config = [&](const char* key) {
    // A config that is not an object is ignored and the stored one stays.
    if (!in.Has(key) || !in.Raw(key).is_object()) return;
    const TJson stored = store.contains(key) ? store[key] : TJson::object();
    TJson merged = MergeProviderConfig(in.Raw(key), stored);
    store.erase(key);
    store[key] = std::move(merged);
  };

  set_trimmed("paystackPublicKey");
  set_secret("paystackSecretKey", "clearPaystackSecret");
  set_upper("paystackCurrency");
  set_trimmed("paypalClientId");
  set_secret("paypalClientSecret", "clearPaypalSecret");
  set_lower("paypalMode");
  if (in.Has("mspaceEndpoint")) {
    const std::string endpoint = in.Trimmed("mspaceEndpoint");
    // A blank endpoint restores the default instead of storing an empty one.
    store["mspaceEndpoint"] = endpoint.empty() ? mspace_endpoint : endpoint;
  }
  set_secret("mspaceApiKey", "clearMspaceApiKey");
  set_trimmed("mspaceUsername");
  set_trimmed("mspaceSenderId");
  set_upper("mspaceMethod");
  set_lower("smsProvider");
  set_provider_config("smsProviderConfig");
  set_lower("emailProvider");
  set_provider_config("emailProviderConfig");
  set_lower("waProvider");
  set_provider_config("waProviderConfig");
  set_lower("defaultSmsChannel");
  set_trimmed("defaultPrinter");
  set_trimmed("modemPort");
  // Dashes and blanks are dropped, so "35-209900-176148-1" is stored as "352099001761481". No trim
  // is needed, since only digits survive.
  if (in.Has("modemImei")) store["modemImei"] = DigitsOnly(in.Text("modemImei"));
  set_trimmed("modemModel");
  set_trimmed("simNetwork");
  set_upper("syncRoomCode");
  // The pass key has no clear flag, so it can be replaced but never emptied through this path.
  set_secret("syncPasskey", nullptr);
  // A non-boolean value falls back to false here and to true for notifications, matching the fresh
  // store.
  if (in.Has("cloudSyncEnabled")) store["cloudSyncEnabled"] = in.Flag("cloudSyncEnabled", false);
  if (in.Has("notificationsEnabled"))
    store["notificationsEnabled"] = in.Flag("notificationsEnabled", true);
}

TJson IntegrationsView(const TJson& store, const std::string& mspace_endpoint) {
  auto text = [&](const std::string& key) {
    return JsonText(store, key, TextDefault(key, mspace_endpoint));
  };
  // A secret of only blanks counts as not configured.
  auto configured = [&](const std::string& key) { return !Trim(text(key)).empty(); };
  return TJson{{"paystackPublicKey", text("paystackPublicKey")},
               {"paystackSecretConfigured", configured("paystackSecretKey")},
               {"paystackSecretMask", MaskSecret(text("paystackSecretKey"))},
               {"paystackCurrency", text("paystackCurrency")},
               {"paypalClientId", text("paypalClientId")},
               {"paypalSecretConfigured", configured("paypalClientSecret")},
               {"paypalSecretMask", MaskSecret(text("paypalClientSecret"))},
               {"paypalMode", text("paypalMode")},
               {"mspaceEndpoint", text("mspaceEndpoint")},
               {"mspaceApiKeyConfigured", configured("mspaceApiKey")},
               {"mspaceApiKeyMask", MaskSecret(text("mspaceApiKey"))},
               {"mspaceUsername", text("mspaceUsername")},
               {"mspaceSenderId", text("mspaceSenderId")},
               {"mspaceMethod", text("mspaceMethod")},
               {"smsProvider", text("smsProvider")},
               {"smsProviderConfig", MaskedProviderConfig(store, "smsProviderConfig")},
               {"emailProvider", text("emailProvider")},
               {"emailProviderConfig", MaskedProviderConfig(store, "emailProviderConfig")},
               {"waProvider", text("waProvider")},
               {"waProviderConfig", MaskedProviderConfig(store, "waProviderConfig")},
               {"defaultSmsChannel", text("defaultSmsChannel")},
               {"defaultPrinter", text("defaultPrinter")},
               {"modemPort", text("modemPort")},
               {"modemImei", text("modemImei")},
               {"modemModel", text("modemModel")},
               {"simNetwork", text("simNetwork")},
               {"syncRoomCode", text("syncRoomCode")},
               {"syncPasskeyConfigured", configured("syncPasskey")},
               {"cloudSyncEnabled", JsonFlag(store, "cloudSyncEnabled", false)},
               {"lastCloudSyncAt", text("lastCloudSyncAt")},
               {"notificationsEnabled", JsonFlag(store, "notificationsEnabled", true)}};
}

}  // namespace zendra::suite
