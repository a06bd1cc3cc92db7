#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "suite/json_store.h"

// The rules of staff access: the configuration's shape, permissions, PIN hashes and the audit
// log. Pure functions over the configuration object; the manager holds its lock around them.
namespace zendra::suite {

// Put in front of every PIN before hashing. A fixed setting of the program, not a secret:
// stored hashes are compared with new ones, so it must never change.
inline constexpr std::string_view kPinHashPrefix = "ZendraPIN|01";
inline constexpr size_t kAuditLogLimit = 100;
inline constexpr std::string_view kDefaultAdminId = "usr-admin";

// The configuration of a fresh installation: staff access off, five system roles and one
// administrator without a PIN, created at `created_at` ("yyyy-mm-dd hh:nn:ss").
TJson DefaultRbacConfig(const std::string& created_at);

// The first user whose "id" or "username" equals `key`, letter case ignored; null when `key`
// is empty or nobody matches. The pointer lives as long as `config` is not changed.
const TJson* FindUser(const TJson& config, std::string_view key);
// The first role whose "id" equals `id`, letter case ignored.
const TJson* FindRole(const TJson& config, std::string_view id);

// Whether an active user may perform `action` ("canCreate", "canDelete", ...): a full-access
// role or the "admin" role id allow everything; custom permissions, when switched on, replace
// the role's.
bool HasPermission(const TJson& config, const TJson* user, std::string_view action);

// "" for an empty PIN; else SHA-256 hex of kPinHashPrefix + slug + "|" + id + "|" + PIN
// (id and PIN trimmed).
std::string PinHash(std::string_view app_slug, std::string_view user_id, std::string_view pin);

// Puts {ts, actor (trimmed, "System" when empty), event} at the front of "auditLog" and keeps
// the newest kAuditLogLimit entries.
void AddAudit(TJson& config, std::string_view actor, std::string_view event, const std::string& ts);

// A user as answers show it: "pin" and "pinHash" removed, "hasPin" added.
TJson PublicUserCopy(const TJson& user);

// Counts wrong PINs per key (a user id, or one key for the administrator PIN). Five wrong
// values within 15 minutes lock the key for 5 minutes; while locked even the right PIN is
// refused, so guessing a 4-digit PIN takes years instead of minutes. Times are seconds from
// SecondsOf. Not thread-safe: the manager's lock guards it.
class TPinThrottle {
 public:
  static constexpr int kFailureLimit = 5;
  static constexpr int64_t kWindowSeconds = 15 * 60;
  static constexpr int64_t kLockSeconds = 5 * 60;

  bool IsLocked(const std::string& key, int64_t now) const;
  void RecordFailure(const std::string& key, int64_t now);
  void Clear(const std::string& key);

 private:
  struct TEntry {
    std::deque<int64_t> failures;  // times of wrong values within the window, oldest first
    int64_t locked_until = 0;
  };
  std::map<std::string, TEntry> entries_;
};

}  // namespace zendra::suite
