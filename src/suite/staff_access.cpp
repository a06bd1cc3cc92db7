/*
 * Builds the default staff access configuration and answers questions about any configuration
 * passed in: user and role lookup, permission checks, PIN hashing, audit entries and the public
 * view of a user. These functions keep no state of their own and read or change only the JSON
 * object they are given, so callers must hold whatever lock guards that object. TPinThrottle is
 * the one stateful piece. RecordFailure collects failure times per key and sets a lock deadline,
 * IsLocked compares that deadline with the time given, and Clear forgets the key.
 */
#include "suite/staff_access.h"

#include "suite/helpers.h"

namespace zendra::suite {
namespace {

// The assert pins the prefix to 12 characters; a prefix of another length would change every
// PinHash result, and PINs already stored would stop matching.
static_assert(kPinHashPrefix.size() == 12, "stored PIN hashes depend on the 12-character prefix");

// The eight action keys. Position i pairs with character i of the flags string given to Actions,
// so this order fixes what each flag means.
constexpr const char* kActionNames[] = {"canCreate",         "canEdit",       "canDelete",
                                        "canExport",         "canPrint",      "canViewFinancials",
                                        "canManageSettings", "canManageUsers"};

// Flags in the order of kActionNames, written as "CEDXPFSU" with 1 for allowed.
TJson Actions(std::string_view flags) {
  TJson actions = TJson::object();
  // Only the character '1' allows; any other character denies. For example "10001000" allows
  // canCreate and canPrint only.
  for (size_t i = 0; i < std::size(kActionNames); ++i) actions[kActionNames[i]] = flags[i] == '1';
  return actions;
}

TJson Role(const char* id, const char* name, const char* description, bool full_access, TJson views,
           TJson tabs, std::string_view flags) {
  // Every role built here is marked isSystem, and its flags string becomes the actions object
  // through Actions.
  return TJson{{"id", id},
               {"name", name},
               {"description", description},
               {"isSystem", true},
               {"fullAccess", full_access},
               {"allowedViews", std::move(views)},
               {"allowedSuiteTabs", std::move(tabs)},
               {"actions", Actions(flags)}};
}

// Shared lookup behind FindUser and FindRole. It scans the named array in order and returns the
// first object whose id, or its username when also_username is set, matches key with letter case
// ignored. It returns null for an empty key, a config that is not an object, or a list that is
// missing or not an array.
const TJson* FindByKey(const TJson& config, const char* list, std::string_view key,
                       bool also_username) {
  if (key.empty() || !config.is_object()) return nullptr;
  auto it = config.find(list);
  if (it == config.end() || !it->is_array()) return nullptr;
  for (const TJson& item : *it) {
    // Entries that are not objects are skipped, so the rest of the list can still match.
    if (!item.is_object()) continue;
    // Items are taken in array order, so an earlier item matching by username wins over a later
    // item matching by id.
    if (EqualsIgnoreCase(JsonText(item, "id"), key)) return &item;
    if (also_username && EqualsIgnoreCase(JsonText(item, "username"), key)) return &item;
  }
  return nullptr;
}

}  // namespace

TJson DefaultRbacConfig(const std::string& created_at) {
  TJson roles = TJson::array();
  roles.push_back(Role("admin", "Owner / Administrator",
                       "Full unrestricted access to every screen, financial report, user "
                       "management, backups & settings.",
                       true, TJson::array({"*"}), TJson::array({"*"}), "11111111"));
  // Manager flags "11011100" allow create, edit, export, print and view financials, and deny
  // delete, manage settings and manage users.
  roles.push_back(
      Role("manager", "Branch / Shift Manager",
           "Operational oversight, daily reports, stock & staff workflows; cannot "
           "delete backups or manage admin accounts.",
           false, TJson::array({"*"}),
           TJson::array({"customers", "hardware", "backups", "updates", "support", "about"}),
           "11011100"));
  // Cashier flags "10001000" allow only create and print.
  roles.push_back(Role("cashier", "Cashier / Front Desk",
                       "Counter operations, sales, collections, check-ins & receipts. Hides "
                       "financial reports, payouts & settings.",
                       false, TJson::array({"__preset_frontdesk__"}),
                       TJson::array({"customers", "hardware"}), "10001000"));
  // Accountant flags "00011100" allow export, print and view financials.
  roles.push_back(Role("accountant", "Accountant / Auditor",
                       "Financial oversight, reconciliation, reports & exports. Cannot alter "
                       "system settings or delete records.",
                       false, TJson::array({"__preset_finance__"}),
                       TJson::array({"customers", "backups", "about"}), "00011100"));
  // Viewer flags "00001000" allow print only.
  roles.push_back(Role("viewer", "Read-Only Viewer",
                       "Inspect assigned screens only. All create, edit, delete, refund & "
                       "settings actions are blocked.",
                       false, TJson::array({"0"}), TJson::array(), "00001000"));

  // The only starting user has the admin role, all eight actions and an empty pinHash, so
  // PublicUserCopy reports hasPin false for it.
  TJson admin = {{"id", kDefaultAdminId},
                 {"name", "Admin / Owner"},
                 {"username", "admin"},
                 {"roleId", "admin"},
                 {"pinHash", ""},
                 {"active", true},
                 {"useCustomPermissions", false},
                 {"allowedViews", TJson::array({"*"})},
                 {"allowedSuiteTabs", TJson::array({"*"})},
                 {"actions", Actions("11111111")},
                 {"createdAt", created_at}};

  // Staff access starts off, with no login on start, autoLockMinutes 0 and an empty audit log.
  return TJson{{"enabled", false},
               {"requireLoginOnStart", false},
               {"autoLockMinutes", 0},
               {"roles", std::move(roles)},
               {"users", TJson::array({std::move(admin)})},
               {"auditLog", TJson::array()}};
}

const TJson* FindUser(const TJson& config, std::string_view key) {
  return FindByKey(config, "users", key, true);
}

const TJson* FindRole(const TJson& config, std::string_view id) {
  return FindByKey(config, "roles", id, false);
}

bool HasPermission(const TJson& config, const TJson* user, std::string_view action) {
  // An absent, non-object or inactive user is refused every action; true is passed as the fallback
  // when the active field is read.
  if (user == nullptr || !user->is_object() || !JsonFlag(*user, "active", true)) return false;
  const std::string role_id = JsonText(*user, "roleId");
  const TJson* role = FindRole(config, role_id);
  // A full-access role allows every action before any actions table is read. So does a roleId of
  // "admin" in any letter case, even when no role with that id exists.
  if (role != nullptr && JsonFlag(*role, "fullAccess")) return true;
  if (EqualsIgnoreCase(role_id, "admin")) return true;
  const std::string name(action);
  // When useCustomPermissions is on and the user has an actions object, that object alone decides.
  // If the flag is on but the user's actions is missing or not an object, the role's table is used
  // instead.
  if (JsonFlag(*user, "useCustomPermissions") && user->contains("actions") &&
      (*user)["actions"].is_object())
    return JsonFlag((*user)["actions"], name);
  if (role != nullptr && role->contains("actions") && (*role)["actions"].is_object())
    return JsonFlag((*role)["actions"], name);
  // Without a usable actions table on either the user or the role, the action is denied; a roleId
  // that names no role also ends here.
  return false;
}

std::string PinHash(std::string_view app_slug, std::string_view user_id, std::string_view pin) {
  // Only the PIN is tested for emptiness; the trimmed user id may be empty. Example: slug "s", id
  // " u1 " and PIN " 1234 " hash the prefix followed by "s|u1|1234".
  const std::string trimmed_pin = Trim(pin);
  if (trimmed_pin.empty()) return "";
  return Sha256Hex(std::string(kPinHashPrefix) + std::string(app_slug) + "|" + Trim(user_id) + "|" +
                   trimmed_pin);
}

void AddAudit(TJson& config, std::string_view actor, std::string_view event,
              const std::string& ts) {
  // A missing auditLog, or one that is not an array, is replaced with an empty array, and any old
  // value is discarded.
  if (!config.contains("auditLog") || !config["auditLog"].is_array())
    config["auditLog"] = TJson::array();
  TJson& log = config["auditLog"];
  std::string who = Trim(actor);
  if (who.empty()) who = "System";
  // New entries go to the front, so the log reads newest first; entries past kAuditLogLimit are
  // dropped from the back, oldest first.
  log.insert(log.begin(), TJson{{"ts", ts}, {"actor", who}, {"event", std::string(event)}});
  while (log.size() > kAuditLogLimit) log.erase(log.end() - 1);
}

TJson PublicUserCopy(const TJson& user) {
  TJson copy = user;
  // hasPin is worked out before the hash is erased; a hash made only of whitespace counts as no
  // PIN.
  const bool has_pin = !Trim(JsonText(user, "pinHash")).empty();
  copy.erase("pinHash");
  copy.erase("pin");
  // Any stored hasPin is erased and replaced with the computed value.
  copy.erase("hasPin");
  copy["hasPin"] = has_pin;
  return copy;
}

bool TPinThrottle::IsLocked(const std::string& key, int64_t now) const {
  auto it = entries_.find(key);
  // A key never seen is not locked, and neither is a key whose deadline has passed. The deadline
  // is exclusive: when now equals locked_until, the key is open again.
  return it != entries_.end() && now < it->second.locked_until;
}

void TPinThrottle::RecordFailure(const std::string& key, int64_t now) {
  // operator[] creates the entry on the first failure of a key.
  TEntry& entry = entries_[key];
  // Failures at least kWindowSeconds old are dropped first, so only failures from the last 15
  // minutes count.
  while (!entry.failures.empty() && now - entry.failures.front() >= kWindowSeconds)
    entry.failures.pop_front();
  entry.failures.push_back(now);
  // Reaching kFailureLimit sets the lock and empties the list, so counting starts again from zero.
  // Example: failures at 0, 60, 120, 180 and 240 lock the key until 540.
  if (static_cast<int>(entry.failures.size()) >= kFailureLimit) {
    entry.locked_until = now + kLockSeconds;
    entry.failures.clear();
  }
}

// Forgets both the failure times and any lock for the key.
void TPinThrottle::Clear(const std::string& key) { entries_.erase(key); }

}  // namespace zendra::suite
