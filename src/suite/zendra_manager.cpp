/*
 * Holds the manager's identity and request routing. The constructor fixes the slug, service base,
 * machine id and LAN address, then creates the data, updates and backups folders.
 * HandleSuiteRequest passes each request through shell assets, the access gate and a fixed route
 * table, in that order. Handlers get a TRouteContext whose body is parsed only for POST. Many
 * routes answer a fixed 501, while the rest build JSON from identity fields and, under lock_, the
 * update fields and stores.
 */
#include "suite/zendra_manager.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/process.h"
#include "suite/helpers.h"
#include "suite/integrations.h"

namespace zendra::suite {

namespace {

// Machine ids are hashed with this prefix, so its length is pinned here; a different prefix would
// give every installation a new id.
static_assert(std::string_view(TZendraManager::kMachineIdPrefix).size() == 10,
              "machine ids of every installation are made with the same 10-character prefix");

// RouteRequest strips this prefix before matching and relies on HandleSuiteRequest having checked
// that it is present.
constexpr std::string_view kSuitePrefix = "/api/zendra/";
constexpr const char* kNotAvailableYet =
    R"({"ok":false,"error":"This feature is not available in this version yet."})";
constexpr const char* kUnknownAction =
    R"({"ok":false,"error":"Requested action is not available."})";

// Characters that have no business in a web address and that a launcher might interpret.
bool IsRefusedUrlCharacter(char c) {
  // Refuses control characters (codes below 32) and double quote, dollar, single quote and
  // backtick before a URL reaches the launcher.
  return static_cast<unsigned char>(c) < 32 || c == '"' || c == '$' || c == '\'' || c == '`';
}

// Marks the answer handled and serialises the body with DumpCompact; the content type stays the
// JSON default of TSuiteResponse.
TSuiteResponse Json(int status, const TJson& body) {
  TSuiteResponse response;
  response.handled = true;
  response.status = status;
  response.body = DumpCompact(body);
  return response;
}

}  // namespace

// A dependency is owned only when the config leaves it null. own_runner_ and own_environment_ are
// declared before runner_ and environment_, so they are built first and the references can bind to
// them.
TZendraManager::TZendraManager(const TSuiteConfig& config)
    : app_slug_(Lower(Trim(config.app_slug))),
      app_name_(Trim(config.app_name)),
      app_dir_(config.app_dir),
      data_dir_(config.app_dir / "data"),
      clock_(config.clock),
      listen_port_(config.listen_port),
      request_shutdown_(config.request_shutdown),
      services_(config.services),
      own_runner_(config.runner ? nullptr : platform::NewProcessRunner()),
      own_environment_(config.environment ? nullptr : platform::NewSystemEnvironment()),
      runner_(config.runner ? *config.runner : *own_runner_),
      environment_(config.environment ? *config.environment : *own_environment_) {
  // The service base and the machine id both read environment_, bound in the initialiser list. The
  // folders are made last, and a failure there throws out of the constructor.
  service_base_ = SuiteServiceBase(services_.suite_api_base, environment_.Get("ZENDRA_API_BASE"));
  machine_id_ = ComputeMachineId(environment_, app_dir_);
  lan_address_ =
      config.detect_lan_address ? config.detect_lan_address() : platform::DetectLanAddress();
  platform::CreatePrivateDirectories(data_dir_);
  platform::CreatePrivateDirectories(app_dir_ / "updates");
  platform::CreatePrivateDirectories(app_dir_ / "backups");
}

TZendraManager::~TZendraManager() = default;

std::string TZendraManager::ComputeMachineId(const platform::TEnvironment& env,
                                             const std::filesystem::path& app_dir) {
  std::string folder = app_dir.generic_string();
  // A trailing slash is forced so that the same folder, written with or without one, gives the
  // same id.
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Missing names give empty parts, but the separators stay, so each name keeps its position in
  // the hashed text.
  const std::string names = env.Get("COMPUTERNAME") + "|" + env.HostName() + "|" + env.Get("USER") +
                            "|" + env.Get("USERNAME") + "|" + folder;
  // Only the first 12 hex digits of the SHA-256 are kept, upper-cased, after "ZNM-".
  return "ZNM-" + Upper(Sha256Hex(kMachineIdPrefix + names).substr(0, 12));
}

std::filesystem::path TZendraManager::SuiteDataPath(const std::string& file_name) const {
  return data_dir_ / file_name;
}

// An empty listen_port callback falls back to kDefaultPort (19025).
uint16_t TZendraManager::Port() const { return listen_port_ ? listen_port_() : kDefaultPort; }

std::string TZendraManager::Now() const { return FormatTimestamp(clock_.Now()); }

std::string TZendraManager::LanPhoneUrl() const {
  return fmt::format("http://{}:{}/", lan_address_, Port());
}

TSuiteResponse TZendraManager::HandleSuiteRequest(const TSuiteRequest& request) {
  // Shell assets are answered before the access gate, so they need no session. The gate then sees
  // every other path, including paths outside the suite prefix, before those come back unhandled.
  if (auto asset = ServeShellAsset(request)) return *asset;
  if (auto refusal = AccessGate(request)) return *refusal;
  if (!StartsWith(request.path, kSuitePrefix)) return TSuiteResponse{};
  if (auto answer = RouteRequest(request)) return *answer;
  // A path under the prefix that matches no method and path pair gets 404, so it never reaches the
  // loan book routes.
  TSuiteResponse missing;
  missing.handled = true;
  missing.status = 404;
  missing.body = kUnknownAction;
  return missing;
}

std::optional<TSuiteResponse> TZendraManager::RouteRequest(const TSuiteRequest& request) {
  struct TRoute {
    const char* method;
    const char* path;  // after "/api/zendra/"
    TRouteHandler handler;
  };
  using M = TZendraManager;
  // Matching is exact on the method and on the path after the prefix, with no case folding and no
  // trailing-slash tolerance. Some paths appear once per method and share a handler.
  static const TRoute kRoutes[] = {
      {"GET", "rbac/config", &M::RbacConfigRoute},
      {"GET", "info", &M::InfoRoute},
      {"GET", "customer-paystack/verify", &M::NotAvailableYet},
      {"GET", "customer-paypal/verify", &M::NotAvailableYet},
      {"GET", "hardware/scan", &M::NotAvailableYet},
      {"POST", "hardware/scan", &M::NotAvailableYet},
      {"GET", "sync/ping", &M::SyncPingRoute},
      {"GET", "sync/export", &M::NotAvailableYet},
      {"GET", "backup/status", &M::NotAvailableYet},
      {"GET", "backup/download", &M::NotAvailableYet},
      {"GET", "business-profile", &M::BusinessProfileRoute},
      {"GET", "customers", &M::CustomersRoute},
      {"DELETE", "customers", &M::CustomersRoute},
      {"POST", "check-update", &M::CheckUpdateRoute},
      {"POST", "restart-update", &M::RestartUpdateRoute},
      {"POST", "open-url", &M::OpenUrlRoute},
      {"POST", "support-ticket", &M::NotAvailableYet},
      {"POST", "integrations", &M::IntegrationsRoute},
      {"POST", "hardware/print", &M::NotAvailableYet},
      {"POST", "sms/send", &M::NotAvailableYet},
      {"POST", "customer-paystack/charge", &M::NotAvailableYet},
      {"POST", "customer-paypal/create", &M::NotAvailableYet},
      {"POST", "sync/import", &M::NotAvailableYet},
      {"POST", "sync/cloud-now", &M::NotAvailableYet},
      {"POST", "notify", &M::NotifyRoute},
      {"POST", "backup/config", &M::NotAvailableYet},
      {"POST", "backup/pick-folder", &M::NotAvailableYet},
      {"POST", "backup/run-now", &M::NotAvailableYet},
      {"POST", "backup/restore", &M::NotAvailableYet},
      {"POST", "backup/cloud/status", &M::NotAvailableYet},
      {"POST", "backup/cloud/restore", &M::NotAvailableYet},
      {"POST", "backup/cloud/delete", &M::NotAvailableYet},
      {"POST", "business-profile", &M::BusinessProfileRoute},
      {"POST", "customers", &M::CustomersRoute},
      {"POST", "messaging/send", &M::NotAvailableYet},
      {"POST", "provider-request", &M::NotAvailableYet},
      {"POST", "hardware/cash-drawer", &M::NotAvailableYet},
      {"POST", "error-report", &M::NotAvailableYet},
      {"POST", "rbac/login", &M::RbacLoginRoute},
      {"POST", "rbac/logout", &M::RbacLogoutRoute},
      {"POST", "rbac/save", &M::RbacSaveRoute},
      {"POST", "rbac/audit", &M::RbacAuditRoute},
  };
  // The prefix is cut without checking, because HandleSuiteRequest calls this only after
  // StartsWith has confirmed it.
  const std::string_view path = std::string_view(request.path).substr(kSuitePrefix.size());
  for (const TRoute& route : kRoutes) {
    if (request.method != route.method || path != route.path) continue;
    // Only POST bodies are parsed; GET and DELETE handlers always see an empty object.
    TRouteContext context{
        request, request.method == "POST" ? ParseBodyObject(request.body) : TJson::object()};
    // The first matching entry wins, and its member pointer is called on this manager.
    return (this->*route.handler)(context);
  }
  return std::nullopt;
}

TSuiteResponse TZendraManager::NotAvailableYet(const TRouteContext&) {
  TSuiteResponse response;
  response.handled = true;
  response.status = 501;
  // The route is known, so it gets 501 with a fixed body rather than the 404 used for unknown
  // paths.
  response.body = kNotAvailableYet;
  return response;
}

TSuiteResponse TZendraManager::InfoRoute(const TRouteContext& context) {
  TSuiteResponse response;
  response.handled = true;
  // The session decides whether the stores are included in the info object.
  response.body = BuildInfoJSON(HasValidSession(context.request));
  return response;
}

std::string TZendraManager::BuildInfoJSON(bool signed_in) {
  // The lock is held for the whole build, so the update fields and the stores are read together.
  // Because lock_ is recursive, helpers called here can take it again.
  std::lock_guard lock(lock_);
  const TVendorContact& vendor = services_.vendor;
  // readyToRestart needs both the "ready_to_restart" status and a non-empty pending script.
  TJson info = {{"ok", true},
                {"appSlug", app_slug_},
                {"appName", app_name_},
                {"version", kVersion},
                {"platform", kPlatform},
                {"machineId", machine_id_},
                {"lanPhoneURL", LanPhoneUrl()},
                {"productPageURL", service_base_ + "/apps/" + app_slug_},
                {"about",
                 {{"company", vendor.company},
                  {"headquarters", vendor.headquarters},
                  {"website", vendor.website},
                  {"aboutUrl", vendor.about_url},
                  {"email", vendor.email},
                  {"supportEmail", vendor.support_email},
                  {"enterpriseEmail", vendor.enterprise_email},
                  {"phone", vendor.phone},
                  {"whatsapp", vendor.whatsapp},
                  {"whatsappUrl", vendor.whatsapp_url}}},
                {"update",
                 {{"status", update_status_},
                  {"currentVersion", kVersion},
                  {"latestVersion", latest_version_},
                  {"releaseNotes", release_notes_},
                  {"readyToRestart",
                   update_status_ == "ready_to_restart" && !pending_update_script_.empty()}}}};
  // Without a session (staff access on) the page shows only what the sign-in screen needs:
  // provider settings, the business's details, logs and tickets stay behind the sign-in.
  if (signed_in) {
    info["integrations"] = IntegrationsView(LoadIntegrations(), MspaceEndpoint());
    info["businessProfile"] = LoadBusinessProfile();
    info["notifications"] = LoadNotifications();
    // The hardware text is parsed without exceptions; when it is not a JSON object, the hardware
    // key is left out.
    TJson hardware = TJson::parse(hardware_document_, nullptr, false);
    if (hardware.is_object()) info["hardware"] = std::move(hardware);
    info["smsLogs"] = LoadSmsLog();
    info["tickets"] = LoadTickets();
  }
  return DumpCompact(info);
}

TSuiteResponse TZendraManager::SyncPingRoute(const TRouteContext&) {
  // The port is read once so that the port field and lanPhoneURL agree; this route does not take
  // lock_.
  const uint16_t port = Port();
  return Json(200, TJson{{"ok", true},
                         {"appSlug", app_slug_},
                         {"appName", app_name_},
                         {"version", kVersion},
                         {"machineId", machine_id_},
                         {"port", port},
                         {"lanPhoneURL", fmt::format("http://{}:{}/", lan_address_, port)}});
}

TSuiteResponse TZendraManager::OpenUrlRoute(const TRouteContext& context) {
  // Any failure (bad scheme, refused character, no display, or a launcher that did not start) is
  // answered with 422.
  if (OpenUrlInBrowser(Trim(JsonText(context.body, "url"))))
    return Json(200, TJson{{"ok", true}, {"opened", true}});
  return Json(
      422,
      TJson{{"ok", false}, {"opened", false}, {"error", "Invalid or unsupported browser URL."}});
}

bool TZendraManager::HasDisplay() const {
  // A non-empty DISPLAY or WAYLAND_DISPLAY counts as a display.
  return !environment_.Get("DISPLAY").empty() || !environment_.Get("WAYLAND_DISPLAY").empty();
}

bool TZendraManager::OpenUrlInBrowser(const std::string& url) {
  const std::string trimmed = Trim(url);
  const std::string lower = Lower(trimmed);
  // The scheme check ignores letter case, but the trimmed text is launched exactly as written.
  if (!StartsWith(lower, "https://") && !StartsWith(lower, "http://")) return false;
  for (char c : trimmed)
    if (IsRefusedUrlCharacter(c)) return false;
  // Without a display there is no browser to show it in: reported as not opened.
  if (!HasDisplay()) return false;
  // The URL goes to xdg-open as its own argument and is not waited for; the result only tells
  // whether the runner started it.
  return runner_.StartDetached({"xdg-open", trimmed});
}

TSuiteResponse TZendraManager::CheckUpdateRoute(const TRouteContext&) {
  // Only returns a message naming the service base's host; no check is started in this handler.
  return Json(200, TJson{{"ok", true},
                         {"message", "Checking " + UrlHost(service_base_) +
                                         " for latest updates in background..."}});
}

TSuiteResponse TZendraManager::RestartUpdateRoute(const TRouteContext&) {
  {
    // The lock is released before the shutdown request, so lock_ is free while the owner shuts
    // down.
    std::lock_guard lock(lock_);
    // No update can be pending in this version; the script slot is consumed all the same.
    pending_update_script_.clear();
  }
  // The answer is built before request_shutdown_ runs, so the callback is called after the restart
  // answer exists and before it is sent.
  TSuiteResponse response = Json(200, TJson{{"ok", true}, {"restarting", true}});
  if (request_shutdown_) request_shutdown_();
  return response;
}

}  // namespace zendra::suite
