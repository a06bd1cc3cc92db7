#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "suite/json_store.h"
#include "suite/staff_access.h"
#include "suite/suite_config.h"
#include "suite/suite_hook.h"

namespace zendra::platform {
class TClock;
class TEnvironment;
class TProcessRunner;
}  // namespace zendra::platform

namespace zendra::suite {

// The host of the suite services beside the loan book: identity, the data folder and its JSON
// stores, the shell assets, staff access, and the "/api/zendra/" routes. One per process,
// owned by the API server, which offers it every request before its own routes.
//
// Threads: HandleSuiteRequest runs on many connection threads at once. `lock_` guards the JSON
// stores, the sessions, the PIN throttles and the update fields; it is never held while an
// outside program runs, and the manager never calls back into the loan book, so it is never
// held together with the loan book's lock.
class TZendraManager final : public TSuiteHook {
 public:
  static constexpr const char* kVersion = "1.2.0";
  static constexpr const char* kPlatform = "linux64";
  static constexpr uint16_t kDefaultPort = 19025;
  // Put in front of the machine's names before hashing them into the machine id. A fixed
  // setting of the program, not a secret: every installation uses the same one.
  static constexpr const char* kMachineIdPrefix = "ZendraMID|";

  // Creates the folders data, updates and backups (0700) under config.app_dir and works out
  // the machine id and the LAN address. Throws std::system_error when a folder cannot be made.
  explicit TZendraManager(const TSuiteConfig& config);
  ~TZendraManager() override;
  TZendraManager(const TZendraManager&) = delete;
  TZendraManager& operator=(const TZendraManager&) = delete;

  // Shell assets first, then staff access, then the "/api/zendra/" routes; any other path
  // comes back not handled. Failures of the disk (a store that cannot be written) are thrown,
  // for the server's exception handler to answer 500.
  TSuiteResponse HandleSuiteRequest(const TSuiteRequest& request) override;

  // "ZNM-" and 12 upper-case hex digits from the machine's names, the user and the program's
  // folder: moving the program gives another id.
  static std::string ComputeMachineId(const platform::TEnvironment& env,
                                      const std::filesystem::path& app_dir);

  const std::string& MachineId() const { return machine_id_; }
  const std::string& LanAddress() const { return lan_address_; }
  // The suite cloud base URL in use (no trailing "/").
  const std::string& ServiceBase() const { return service_base_; }
  std::filesystem::path SuiteDataPath(const std::string& file_name) const;

  // Shows a desktop notification and logs it for the alert centre. False when the body is
  // empty (nothing logged), when notifications are off and `force` is not set, or when the
  // desktop did not show it. Takes the lock only around the store work.
  bool NotifyDesktop(const std::string& title, const std::string& body, bool force,
                     const std::string& kind);

  // Stores, read afresh and written whole. Callers that change one hold lock_ around load and
  // save; every Save throws std::system_error when the disk refuses.
  TJson LoadRbac() const;
  void SaveRbac(const TJson& config) const;
  TJson LoadIntegrations() const;
  void SaveIntegrations(const TJson& store) const;
  TJson LoadNotifications() const;
  void AddNotification(const std::string& title, const std::string& body, const std::string& kind);
  TJson LoadBusinessProfile() const;
  TJson LoadCustomers() const;
  TJson LoadSmsLog() const;
  TJson LoadTickets() const;

 private:
  // What a route handler gets: the request, and its body parsed as a JSON object for POST
  // (an empty object for other methods and for bodies that are not JSON objects).
  struct TRouteContext {
    const TSuiteRequest& request;
    TJson body;
  };
  using TRouteHandler = TSuiteResponse (TZendraManager::*)(const TRouteContext&);

  // Identity and routing (zendra_manager.cpp).
  uint16_t Port() const;
  std::string Now() const;
  std::string LanPhoneUrl() const;
  std::optional<TSuiteResponse> RouteRequest(const TSuiteRequest& request);
  TSuiteResponse NotAvailableYet(const TRouteContext&);
  TSuiteResponse InfoRoute(const TRouteContext& context);
  TSuiteResponse SyncPingRoute(const TRouteContext& context);
  TSuiteResponse OpenUrlRoute(const TRouteContext& context);
  TSuiteResponse CheckUpdateRoute(const TRouteContext& context);
  TSuiteResponse RestartUpdateRoute(const TRouteContext& context);
  std::string BuildInfoJSON(bool signed_in);
  bool OpenUrlInBrowser(const std::string& url);
  bool HasDisplay() const;

  // Shell assets (shell_assets.cpp).
  std::optional<TSuiteResponse> ServeShellAsset(const TSuiteRequest& request) const;

  // Staff access (manager_staff_access.cpp).
  std::optional<TSuiteResponse> AccessGate(const TSuiteRequest& request);
  const TJson* SessionUser(const TJson& config, const std::string& token) const;
  std::string NewSessionToken(const std::string& user_id);
  bool HasValidSession(const TSuiteRequest& request);
  TJson RbacConfigView(const TJson& config, const std::string& token) const;
  TSuiteResponse RbacConfigRoute(const TRouteContext& context);
  TSuiteResponse RbacLoginRoute(const TRouteContext& context);
  TSuiteResponse RbacLogoutRoute(const TRouteContext& context);
  TSuiteResponse RbacSaveRoute(const TRouteContext& context);
  TSuiteResponse RbacAuditRoute(const TRouteContext& context);

  // Integrations, notifications, business profile and customers (manager_stores.cpp).
  TSuiteResponse IntegrationsRoute(const TRouteContext& context);
  TSuiteResponse NotifyRoute(const TRouteContext& context);
  TSuiteResponse BusinessProfileRoute(const TRouteContext& context);
  TSuiteResponse CustomersRoute(const TRouteContext& context);
  std::string NewCustomerId(const TJson& book);
  std::string MspaceEndpoint() const;

  // Identity: written by the constructor only, read without the lock afterwards.
  const std::string app_slug_, app_name_;
  const std::filesystem::path app_dir_, data_dir_;
  const platform::TClock& clock_;
  const std::function<uint16_t()> listen_port_;
  const std::function<void()> request_shutdown_;
  const TSuiteServices services_;
  std::unique_ptr<platform::TProcessRunner> own_runner_;
  std::unique_ptr<platform::TEnvironment> own_environment_;
  platform::TProcessRunner& runner_;
  const platform::TEnvironment& environment_;
  std::string service_base_, machine_id_, lan_address_;

  // Re-entrant, so a route that holds it can call helpers that take it again.
  mutable std::recursive_mutex lock_;
  // Guarded by lock_.
  std::string update_status_ = "up_to_date";
  std::string latest_version_ = kVersion;
  std::string release_notes_;
  std::string pending_update_script_;  // stays empty until downloaded updates exist
  std::string hardware_document_ = R"({"printers":[],"modems":[]})";
  bool background_busy_ = false;
  std::map<std::string, std::string> sessions_;  // token -> user id; memory only
  TPinThrottle sign_in_throttle_;                // keyed by user id
  TPinThrottle admin_pin_throttle_;              // one key: the administrator PIN of a save
  int64_t last_customer_stamp_ = 0;
  // The staff access configuration as last read, with the identity of the file it came from.
  struct TRbacFileStamp {
    bool exists = false;
    uintmax_t size = 0;
    std::filesystem::file_time_type changed{};
    bool operator==(const TRbacFileStamp&) const = default;
  };
  struct TRbacCache {
    TRbacFileStamp stamp;
    TJson config;
  };
  mutable std::optional<TRbacCache> rbac_cache_;
  // The file's identity now; nothing when it cannot be read (then nothing is kept).
  std::optional<TRbacFileStamp> CurrentRbacStamp() const;
  // Whether staff access is on, without copying the configuration.
  bool RbacEnabled() const;
  // The backup scheduler thread joins here once backups are built; it will be declared last,
  // so that it stops before anything it uses is destroyed.
};

}  // namespace zendra::suite
