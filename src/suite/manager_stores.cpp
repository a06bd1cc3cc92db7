// The suite's small stores: integration settings, the notification log, the business
// profile, the customer book, and the SMS log and support tickets that the information route
// shows.
#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "suite/helpers.h"
#include "suite/integrations.h"
#include "suite/zendra_manager.h"

namespace zendra::suite {
namespace {

// Each name is joined to the suite data folder by SuiteDataPath.
constexpr const char* kIntegrationsFile = "zendra_integrations.json";
constexpr const char* kNotificationsFile = "zendra_notifications.json";
constexpr const char* kBusinessFile = "zendra_business.json";
constexpr const char* kCustomersFile = "zendra_customers.json";
constexpr const char* kSmsLogFile = "zendra_sms_log.json";
constexpr const char* kTicketsFile = "zendra_tickets.json";

// The notification log keeps at most 25 entries, newest first.
constexpr size_t kNotificationLogLimit = 25;
// Time limit in milliseconds given to the notify-send run.
constexpr int64_t kNotifyLimitMs = 4500;
constexpr const char* kDefaultNotificationBody = "Desktop & mobile notification channel active.";
// The member that carries the staff session token for the access gate; it is no part of the
// business's details and must not be stored or shown with them.
constexpr const char* kGateTokenMember = "_zndToken";

TSuiteResponse Answer(int status, const TJson& body) {
  TSuiteResponse response;
  response.handled = true;
  response.status = status;
  response.body = DumpCompact(body);
  return response;
}

// The notifier reads its body as markup: &, < and > would otherwise vanish or break it.
std::string EscapeNotifierMarkup(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only &, < and > are replaced; for example "a < b" becomes "a &lt; b". Quotes pass through
    // unchanged.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The digits run year (4), month, day, hour, minute, second (2 each), then milliseconds (3): 17
// digits, so a later time gives a larger number.
int64_t CustomerStamp(const platform::TLocalTime& t) {
  return std::stoll(fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second, t.millisecond));
}

// Entries that are not objects are skipped.
bool BookHasId(const TJson& book, const std::string& id) {
  for (const TJson& item : book)
    if (item.is_object() && JsonText(item, "id") == id) return true;
  return false;
}

}  // namespace

std::string TZendraManager::MspaceEndpoint() const {
  return DefaultMspaceEndpoint(services_.mspace_host);
}

// A missing or unusable file gives fresh defaults built from the SMS endpoint.
TJson TZendraManager::LoadIntegrations() const {
  return LoadStore(SuiteDataPath(kIntegrationsFile), TJson::value_t::object)
      .value_or(FreshIntegrations(MspaceEndpoint()));
}

void TZendraManager::SaveIntegrations(const TJson& store) const {
  SaveStore(SuiteDataPath(kIntegrationsFile), store);
}

// The settings are loaded, merged and written whole under the lock, so two saves cannot
// interleave.
TSuiteResponse TZendraManager::IntegrationsRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  TJson store = LoadIntegrations();
  ApplyIntegrationSettings(store, context.body, MspaceEndpoint());
  SaveIntegrations(store);
  return Answer(200, TJson{{"ok", true},
                           {"message", "Saved Paystack, MSpace Bulk SMS & Hardware preferences."}});
}

TJson TZendraManager::LoadNotifications() const {
  return LoadArrayStore(SuiteDataPath(kNotificationsFile));
}

// The new entry goes to the front, and the oldest are dropped from the back until 25 remain.
void TZendraManager::AddNotification(const std::string& title, const std::string& body,
                                     const std::string& kind) {
  std::lock_guard lock(lock_);
  TJson log = LoadNotifications();
  log.insert(log.begin(),
             TJson{{"createdAt", Now()}, {"title", title}, {"body", body}, {"kind", kind}});
  while (log.size() > kNotificationLogLimit) log.erase(log.end() - 1);
  SaveStore(SuiteDataPath(kNotificationsFile), log);
}

bool TZendraManager::NotifyDesktop(const std::string& title, const std::string& body, bool force,
                                   const std::string& kind) {
  std::string shown_title = Trim(title);
  if (shown_title.empty()) shown_title = app_name_;
  const std::string shown_body = Trim(body);
  // An empty body is neither logged nor shown.
  if (shown_body.empty()) return false;
  bool enabled = true;
  {
    std::lock_guard lock(lock_);
    enabled = JsonFlag(LoadIntegrations(), "notificationsEnabled", true);
  }
  // Logged before the setting is applied, so the in-app log records even notifications that are
  // not shown on the desktop.
  AddNotification(shown_title, shown_body, kind);
  // force overrides a disabled notification setting; the setting defaults to on.
  if (!force && !enabled) return false;
  // The notifier needs a desktop session to talk to; without one it could only fail slowly.
  const bool has_desktop = !environment_.Get("DBUS_SESSION_BUS_ADDRESS").empty() || HasDisplay();
  if (!has_desktop) return false;
  // Outside the lock: a slow notifier must not hold up other suite requests.
  std::string output;
  return RunProcessCapture(
      runner_, "notify-send",
      {"--app-name=" + app_name_, "--", shown_title, EscapeNotifierMarkup(shown_body)}, output,
      kNotifyLimitMs);
}

TSuiteResponse TZendraManager::NotifyRoute(const TRouteContext& context) {
  const TJson& body = context.body;
  // Missing members fall back to the app name, the default body and "info".
  const bool shown = NotifyDesktop(Trim(JsonText(body, "title", app_name_)),
                                   Trim(JsonText(body, "body", kDefaultNotificationBody)),
                                   JsonFlag(body, "force"), Trim(JsonText(body, "kind", "info")));
  return Answer(200, TJson{{"ok", true},
                           {"osDelivered", shown},
                           {"message", std::string("Notification logged") +
                                           (shown ? " and dispatched to OS notification center"
                                                  : " in app alert center") +
                                           "."}});
}

TJson TZendraManager::LoadBusinessProfile() const {
  return LoadObjectStore(SuiteDataPath(kBusinessFile));
}

// Only POST saves. Each member of the body except the gate token overwrites the stored one; a
// value that is not a string is stored as "". Members missing from the body keep their stored
// values.
TSuiteResponse TZendraManager::BusinessProfileRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  TJson profile = LoadBusinessProfile();
  const bool save = context.request.method == "POST";
  if (save) {
    for (const auto& [name, value] : context.body.items()) {
      if (name == kGateTokenMember) continue;
      profile[name] = value.is_string() ? Trim(value.get<std::string>()) : std::string();
    }
    SaveStore(SuiteDataPath(kBusinessFile), profile);
  }
  TJson answer = {{"ok", true}, {"profile", profile}};
  if (save) answer["message"] = "Business details & Tax PIN saved.";
  return Answer(200, answer);
}

TJson TZendraManager::LoadCustomers() const {
  return LoadArrayStore(SuiteDataPath(kCustomersFile));
}

std::string TZendraManager::NewCustomerId(const TJson& book) {
  // Two saves within one millisecond would otherwise get the same id, and the second would
  // replace the first customer: each id is later than the one before and unused in the book.
  std::lock_guard lock(lock_);
  // If the clock gives the same stamp S twice, the second call gets S+1; an id already in the book
  // pushes it higher again.
  int64_t stamp = std::max(CustomerStamp(clock_.Now()), last_customer_stamp_ + 1);
  while (BookHasId(book, fmt::format("CUST-{:017}", stamp))) ++stamp;
  last_customer_stamp_ = stamp;
  return fmt::format("CUST-{:017}", stamp);
}

TSuiteResponse TZendraManager::CustomersRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  const TSuiteRequest& request = context.request;
  const TJson& body = context.body;
  const TJson book = LoadCustomers();
  // Reading needs no body; the book is returned as stored.
  if (request.method == "GET") return Answer(200, TJson{{"ok", true}, {"customers", book}});

  if (request.method == "DELETE" ||
      (request.method == "POST" && Lower(JsonText(body, "action")) == "delete")) {
    // The query id wins over the body id. An empty id removes only entries whose id reads as
    // empty. Entries that are not objects are dropped in the rewrite.
    std::string id = Trim(QueryValue(request.query, "id"));
    if (id.empty()) id = Trim(JsonText(body, "id"));
    TJson kept = TJson::array();
    for (const TJson& item : book)
      if (item.is_object() && JsonText(item, "id") != id) kept.push_back(item);
    SaveStore(SuiteDataPath(kCustomersFile), kept);
    return Answer(200, TJson{{"ok", true}, {"customers", kept}});
  }

  const std::string name = Trim(JsonText(body, "name"));
  if (name.empty()) return Answer(422, TJson{{"ok", false}, {"error", "Enter customer name."}});
  std::string id = Trim(JsonText(body, "id"));
  if (id.empty()) id = NewCustomerId(book);
  const std::string phone = Trim(JsonText(body, "phone"));
  // Fields not sent are saved empty, because the record is rebuilt from the body and not merged.
  // The kraPin and nfcTag fields are uppercased.
  TJson customer = {{"id", id},
                    {"name", name},
                    {"phone", phone},
                    {"email", Trim(JsonText(body, "email"))},
                    {"kraPin", Upper(Trim(JsonText(body, "kraPin")))},
                    {"address", Trim(JsonText(body, "address"))},
                    {"nfcTag", Upper(Trim(JsonText(body, "nfcTag")))},
                    {"notes", Trim(JsonText(body, "notes"))},
                    {"updatedAt", Now()}};
  // The saved customer goes first.
  TJson next = TJson::array({customer});
  for (const TJson& item : book) {
    if (!item.is_object()) continue;
    const bool same_id = JsonText(item, "id") == id;
    const bool same_person =
        EqualsIgnoreCase(JsonText(item, "name"), name) && JsonText(item, "phone") == phone;
    // Any entry with the same id, or with the same name (ignoring case) and exactly the same
    // phone, is replaced. For example, saving "ann" with phone "0700" and no id drops an existing
    // "Ann" with phone "0700" and gives the new record a fresh id.
    if (!same_id && !same_person) next.push_back(item);
  }
  SaveStore(SuiteDataPath(kCustomersFile), next);
  return Answer(200, TJson{{"ok", true},
                           {"customer", customer},
                           {"customers", next},
                           {"message", "Customer saved for instant recall!"}});
}

TJson TZendraManager::LoadSmsLog() const { return LoadArrayStore(SuiteDataPath(kSmsLogFile)); }

TJson TZendraManager::LoadTickets() const { return LoadArrayStore(SuiteDataPath(kTicketsFile)); }

}  // namespace zendra::suite
