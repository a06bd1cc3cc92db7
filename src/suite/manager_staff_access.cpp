// Staff access: the gate in front of every "/api/" request, the staff sessions, and the
// sign-in, sign-out, save, audit and configuration routes.
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "platform/clock.h"
#include "suite/helpers.h"
#include "suite/zendra_manager.h"

namespace zendra::suite {
namespace {

// Each store name here is joined to the suite data folder by SuiteDataPath, so staff access lives
// in one JSON object file beside the other stores.
constexpr std::string_view kRbacFile = "zendra_rbac.json";
// A session token is this prefix followed by 24 uppercase hex digits, so 32 characters in all.
constexpr std::string_view kTokenPrefix = "ZNDSESS-";
constexpr size_t kTokenRandomBytes = 12;  // 24 hex digits
// One shared throttle key for every Admin PIN attempt, since that PIN is not tied to a named user;
// failures from any client count toward the same lockout.
constexpr const char* kAdminPinKey = "admin-pin";

constexpr const char* kSignInRequired =
    "Please sign in with your staff account to perform this action.";
constexpr const char* kRestricted = "This action is restricted by your administrator.";
constexpr const char* kNoExport =
    "Your account does not have permission to export or download data.";
constexpr const char* kNoFinancials =
    "Your account does not have permission to view financial reports.";
constexpr const char* kReadOnly =
    "Your account has read-only access and cannot create or modify records.";
constexpr const char* kTooManyPins = "Too many incorrect PIN attempts. Try again in a few minutes.";

// Reached without any session even when staff access is on: what the sign-in screen needs.
// The save and audit routes make their own checks.
constexpr std::array<std::string_view, 8> kUngatedPaths = {
    "/api/zendra/info",        "/api/zendra/sync/ping",  "/api/zendra/error-report",
    "/api/zendra/rbac/config", "/api/zendra/rbac/login", "/api/zendra/rbac/logout",
    "/api/zendra/rbac/save",   "/api/zendra/rbac/audit"};

// POST and PUT paths holding one of these only read, preview or trigger; they need no write
// permission.
constexpr std::array<std::string_view, 8> kReadOnlyPostMarkers = {"-view",
                                                                  "preview",
                                                                  "status",
                                                                  "scan",
                                                                  "check-update",
                                                                  "verify",
                                                                  "/api/zendra/open-url",
                                                                  "/api/zendra/notify"};

// Exact, case-sensitive comparison only: "/api/zendra/info/" or "/API/zendra/info" does not match
// "/api/zendra/info".
template <size_t N>
bool IsOneOf(std::string_view path, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list)
    if (path == item) return true;
  return false;
}

TSuiteResponse Answer(int status, const TJson& body) {
  TSuiteResponse response;
  response.handled = true;
  response.status = status;
  response.body = DumpCompact(body);
  return response;
}

// 401 with rbacRequired set, so the client can tell a missing or expired session apart from a
// refused permission.
TSuiteResponse SignInRequired() {
  return Answer(401, TJson{{"ok", false}, {"rbacRequired", true}, {"error", kSignInRequired}});
}

// 403 with rbacDenied set: the user is signed in, but the role lacks the permission.
TSuiteResponse Denied(const char* message) {
  return Answer(403, TJson{{"ok", false}, {"rbacDenied", true}, {"error", message}});
}

TSuiteResponse Refused(int status, const char* message) {
  return Answer(status, TJson{{"ok", false}, {"error", message}});
}

TSuiteResponse Ok() { return Answer(200, TJson{{"ok", true}}); }

// Prefers _znd_tok and falls back to token; the access gate reads only _znd_tok from the query.
std::string TokenFromQuery(const std::string& query) {
  std::string token = Trim(QueryValue(query, "_znd_tok"));
  if (token.empty()) token = Trim(QueryValue(query, "token"));
  return token;
}

// Returns a copy, or an empty array when `object` is not an object, lacks the key, or holds
// another type there.
TJson ArrayMember(const TJson& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_array()) return object[key];
  return TJson::array();
}

}  // namespace

TJson TZendraManager::LoadRbac() const {
  // Every gated request needs the configuration. It is read again whenever the file's
  // identity (size, time of change) differs from the copy kept here, so an edit on disk
  // still counts at the next request, while an unchanged file is not parsed over and over.
  const std::optional<TRbacFileStamp> stamp = CurrentRbacStamp();
  // The stamp is taken before the lock, so the stat call never runs while other requests wait.
  std::lock_guard lock(lock_);
  if (rbac_cache_ && rbac_cache_->stamp == stamp) return rbac_cache_->config;
  // A null value marks a missing or unusable file; it is replaced by the defaults below.
  TJson config = LoadStore(SuiteDataPath(std::string(kRbacFile)), TJson::value_t::object)
                     .value_or(TJson());
  if (config.is_null()) config = DefaultRbacConfig(Now());
  // Only a readable stamp is cached. A missing file has a stamp whose exists flag is false, so the
  // defaults are reused until the file appears; a failed stat is never cached and forces a reload
  // next time.
  if (stamp) rbac_cache_ = TRbacCache{*stamp, config};
  return config;
}

std::optional<TZendraManager::TRbacFileStamp> TZendraManager::CurrentRbacStamp() const {
  // One stat call: size and time of change of the file, or its absence.
  std::error_code error;
  const std::filesystem::path file = SuiteDataPath(std::string(kRbacFile));
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  TRbacFileStamp stamp;
  // A missing file is a valid state and gives a stamp with exists false, which compares equal on
  // every call.
  if (status.type() == std::filesystem::file_type::not_found) return stamp;
  // Stat errors and anything that is not a regular file give no stamp, which keeps the cache from
  // ever matching.
  if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  stamp.exists = true;
  stamp.size = std::filesystem::file_size(file, error);
  stamp.changed = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return stamp;
}

// On a cache hit only the flag is read and the configuration is not copied; otherwise LoadRbac
// reads the file and refreshes the cache.
bool TZendraManager::RbacEnabled() const {
  const std::optional<TRbacFileStamp> stamp = CurrentRbacStamp();
  std::lock_guard lock(lock_);
  if (rbac_cache_ && rbac_cache_->stamp == stamp) return JsonFlag(rbac_cache_->config, "enabled");
  return JsonFlag(LoadRbac(), "enabled");
}

// The cache is cleared before writing, because the new file could have the same size and a time of
// change that the file system records too coarsely to differ. The cache stays cleared even when
// SaveStore throws.
void TZendraManager::SaveRbac(const TJson& config) const {
  std::lock_guard lock(lock_);
  rbac_cache_.reset();
  SaveStore(SuiteDataPath(std::string(kRbacFile)), config);
}

// The returned pointer points into `config` and is only valid while that object is alive and
// unchanged. A session whose user was deleted or made inactive gives null, but its entry stays in
// sessions_.
const TJson* TZendraManager::SessionUser(const TJson& config, const std::string& token) const {
  std::lock_guard lock(lock_);
  const std::string key = Trim(token);
  if (key.empty()) return nullptr;
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return nullptr;
  const TJson* user = FindUser(config, it->second);
  if (user == nullptr || !JsonFlag(*user, "active", true)) return nullptr;
  return user;
}

// Random bytes are drawn before anything is stored, so a generator failure throws and leaves
// sessions_ untouched. Each token maps to one user id; the user's record is looked up again on
// every use.
std::string TZendraManager::NewSessionToken(const std::string& user_id) {
  std::array<unsigned char, kTokenRandomBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    throw std::runtime_error("The secure random generator failed; no session was started.");
  std::string token(kTokenPrefix);
  for (unsigned char b : random) token += fmt::format("{:02X}", b);
  std::lock_guard lock(lock_);
  sessions_[token] = user_id;
  return token;
}

// With staff access off, every request counts as valid; otherwise only the query token is checked,
// and never the body.
bool TZendraManager::HasValidSession(const TSuiteRequest& request) {
  std::lock_guard lock(lock_);
  const TJson config = LoadRbac();
  if (!JsonFlag(config, "enabled")) return true;
  return SessionUser(config, TokenFromQuery(request.query)) != nullptr;
}

// No value lets the request through, and a response stops it. Paths outside /api/, the ungated
// list and OPTIONS preflights return before the lock and before any read of the configuration.
std::optional<TSuiteResponse> TZendraManager::AccessGate(const TSuiteRequest& request) {
  const std::string& path = request.path;
  if (!StartsWith(path, "/api/")) return std::nullopt;
  if (IsOneOf(path, kUngatedPaths)) return std::nullopt;
  const std::string method = Upper(Trim(request.method));
  if (method == "OPTIONS") return std::nullopt;

  std::lock_guard lock(lock_);
  // The common case, staff access off, needs no copy of the configuration.
  if (!RbacEnabled()) return std::nullopt;
  // Rechecked on a fresh copy, because the file may change between the cheap check and this read.
  const TJson config = LoadRbac();
  if (!JsonFlag(config, "enabled")) return std::nullopt;

  // The body is read only when needed: for the token when the query has none, and for the
  // action of a customer-book POST.
  std::optional<TJson> body;
  // Parses at most once, and only when the token or the customer action needs it.
  auto parsed_body = [&]() -> const TJson& {
    if (!body) body = ParseBodyObject(request.body);
    return *body;
  };
  // A body token counts only when the query has no _znd_tok and the body is not blank.
  std::string token = Trim(QueryValue(request.query, "_znd_tok"));
  if (token.empty() && !Trim(request.body).empty())
    token = Trim(JsonText(parsed_body(), "_zndToken"));
  const TJson* user = SessionUser(config, token);
  // With staff access on, nothing under /api/ is read or written without a signed-in user.
  if (user == nullptr) return SignInRequired();

  auto allowed = [&](const char* action) { return HasPermission(config, user, action); };
  // The action is trimmed and lowercased, so " Delete " also counts as a delete.
  const bool deletes_customer = method == "POST" && path == "/api/zendra/customers" &&
                                Lower(Trim(JsonText(parsed_body(), "action"))) == "delete";

  // a: deleting, by DELETE or by a customer-book POST whose action is "delete".
  if (method == "DELETE" || deletes_customer)
    return allowed("canDelete") ? std::nullopt : std::optional(Denied(kRestricted));
  // b, c, d: settings of the book, the suite, the business and the backups.
  if (path == "/api/settings" || path == "/api/preset" || path == "/api/zendra/integrations" ||
      (path == "/api/zendra/business-profile" && method != "GET") ||
      path == "/api/zendra/backup/config" || path == "/api/zendra/backup/restore" ||
      path == "/api/zendra/backup/run-now")
    return allowed("canManageSettings") ? std::nullopt : std::optional(Denied(kRestricted));
  // e: data leaving the program; the portfolio export also shows the book's finances.
  if (path == "/api/zendra/backup/download" || path == "/api/export-reports" ||
      path == "/api/zendra/sync/export") {
    // Either permission opens an export. The portfolio export below also needs canViewFinancials,
    // so a user with canExport but without it gets the financial-reports message.
    if (!allowed("canExport") && !allowed("canManageSettings")) return Denied(kNoExport);
    if (path == "/api/export-reports" && !allowed("canViewFinancials"))
      return Denied(kNoFinancials);
    return std::nullopt;
  }
  if (path == "/api/report-preview")
    return allowed("canViewFinancials") ? std::nullopt : std::optional(Denied(kNoFinancials));
  // f: any other write.
  if (method == "POST" || method == "PUT") {
    // Markers match as substrings anywhere in the path: "/api/zendra/sync/status" matches
    // "status", and so does any longer path that contains a marker.
    bool reads_only = false;
    for (std::string_view marker : kReadOnlyPostMarkers)
      if (path.find(marker) != std::string::npos) reads_only = true;
    // Either canCreate or canEdit is enough for any remaining POST or PUT. Methods other than
    // POST, PUT and DELETE fall through as reads.
    if (!reads_only && !allowed("canCreate") && !allowed("canEdit")) return Denied(kReadOnly);
  }
  // g: reading, for a signed-in user.
  return std::nullopt;
}

// With staff access off and no session, the default administrator is reported as the current user.
// The trimmed token is echoed only when it is non-empty.
TJson TZendraManager::RbacConfigView(const TJson& config, const std::string& token) const {
  std::lock_guard lock(lock_);
  TJson users = TJson::array();
  for (const TJson& user : ArrayMember(config, "users"))
    if (user.is_object()) users.push_back(PublicUserCopy(user));
  const TJson* current = SessionUser(config, token);
  if (current == nullptr && !JsonFlag(config, "enabled"))
    current = FindUser(config, kDefaultAdminId);
  TJson view = {{"ok", true},
                {"enabled", JsonFlag(config, "enabled")},
                {"requireLoginOnStart", JsonFlag(config, "requireLoginOnStart")},
                {"autoLockMinutes", JsonInteger(config, "autoLockMinutes", 0)},
                {"roles", ArrayMember(config, "roles")},
                {"users", std::move(users)},
                {"currentUser", current ? PublicUserCopy(*current) : TJson(nullptr)},
                {"auditLog", ArrayMember(config, "auditLog")}};
  const std::string trimmed = Trim(token);
  if (!trimmed.empty()) view["token"] = trimmed;
  return view;
}

// Ungated, so the sign-in screen can read roles and users before anyone signs in; the token comes
// from the query.
TSuiteResponse TZendraManager::RbacConfigRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  return Answer(200, RbacConfigView(LoadRbac(), TokenFromQuery(context.request.query)));
}

TSuiteResponse TZendraManager::RbacLoginRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  TJson config = LoadRbac();
  // userId is tried first, then username; both go through the same FindUser lookup.
  std::string key = Trim(JsonText(context.body, "userId"));
  if (key.empty()) key = Trim(JsonText(context.body, "username"));
  const std::string pin = Trim(JsonText(context.body, "pin"));

  const TJson* found = FindUser(config, key);
  if (found == nullptr) return Refused(404, "User account not found.");
  const TJson user = *found;  // a copy: the audit below changes `config`
  if (!JsonFlag(user, "active", true))
    return Refused(403, "This staff account is currently suspended. Contact your administrator.");

  const std::string user_id = JsonText(user, "id");
  // The name falls back to the key that was typed, for the audit entries.
  const std::string name = JsonText(user, "name", key);
  // Lowercased and trimmed, so case variants of one id share a single failure count.
  const std::string throttle_key = Lower(Trim(user_id));
  const int64_t now = SecondsOf(clock_.Now());
  // The lockout is checked before the PIN, so even a correct PIN is refused while it lasts, and
  // each refusal is audited.
  if (sign_in_throttle_.IsLocked(throttle_key, now)) {
    AddAudit(config, name, "Sign-in refused: locked after repeated incorrect PINs", Now());
    SaveRbac(config);
    return Refused(429, kTooManyPins);
  }
  const std::string stored = Trim(JsonText(user, "pinHash"));
  // An account with no stored hash can never sign in with a PIN. Each failure is counted, audited
  // and saved before the 401 answer.
  if (stored.empty() || PinHash(app_slug_, user_id, pin) != stored) {
    sign_in_throttle_.RecordFailure(throttle_key, now);
    AddAudit(config, name, "Failed PIN sign-in attempt blocked", Now());
    SaveRbac(config);
    return Refused(401, "Incorrect PIN. Please try again.");
  }
  // A success resets this user's failure count.
  sign_in_throttle_.Clear(throttle_key);

  // This can throw before the sign-in is audited; nothing is saved in that case.
  const std::string token = NewSessionToken(user_id);
  // The role is "staff" in the audit text when the user has no roleId.
  AddAudit(config, name, "Signed in (" + JsonText(user, "roleId", "staff") + ")", Now());
  SaveRbac(config);
  return Answer(200, TJson{{"ok", true},
                           {"token", token},
                           {"user", PublicUserCopy(user)},
                           {"config", RbacConfigView(config, token)}});
}

// The token comes from the body. Sign-out is audited only for a live session, but the token is
// erased and Ok is returned in every case, even for an unknown token.
TSuiteResponse TZendraManager::RbacLogoutRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  const std::string token = Trim(JsonText(context.body, "token"));
  TJson config = LoadRbac();
  if (const TJson* user = SessionUser(config, token)) {
    const std::string name = JsonText(*user, "name", "Staff");
    AddAudit(config, name, "Signed out / locked workstation", Now());
    SaveRbac(config);
  }
  sessions_.erase(token);
  return Ok();
}

TSuiteResponse TZendraManager::RbacAuditRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  TJson config = LoadRbac();
  const std::string token = Trim(JsonText(context.body, "token"));
  const TJson* user = SessionUser(config, token);
  // The actor rules below depend on this flag.
  const bool enabled = JsonFlag(config, "enabled");
  // With staff access on, entries come only from signed-in staff and carry their own name,
  // so the log cannot be filled with invented actors.
  if (enabled && user == nullptr) return SignInRequired();
  const std::string event = Trim(JsonText(context.body, "event"));
  // An empty event is accepted but writes nothing.
  if (event.empty()) return Ok();
  std::string actor;
  if (enabled) {
    actor = JsonText(*user, "name", "Staff");
  } else {
    // With staff access off, the caller may name any actor; a blank actor falls back to the
    // session user's name, and otherwise stays empty.
    actor = Trim(JsonText(context.body, "actor"));
    if (actor.empty() && user != nullptr) actor = JsonText(*user, "name", "Staff");
  }
  AddAudit(config, actor, event, Now());
  SaveRbac(config);
  return Ok();
}

TSuiteResponse TZendraManager::RbacSaveRoute(const TRouteContext& context) {
  std::lock_guard lock(lock_);
  const TJson& body = context.body;
  TJson current = LoadRbac();
  const std::string token = Trim(JsonText(body, "token"));
  const std::string admin_pin = Trim(JsonText(body, "adminPin"));

  // A copy of the user, because `current` changes when a failed Admin PIN is audited, and a
  // pointer into it would then dangle.
  std::optional<TJson> acting;
  if (const TJson* user = SessionUser(current, token)) acting = *user;
  // Granted when staff access is off, or when the session user holds canManageUsers; otherwise
  // only an Admin PIN can grant.
  bool granted = !JsonFlag(current, "enabled") ||
                 (acting && HasPermission(current, &*acting, "canManageUsers"));
  if (!granted && !admin_pin.empty()) {
    const int64_t now = SecondsOf(clock_.Now());
    // During a lockout the PIN is not tried and nothing is audited.
    if (admin_pin_throttle_.IsLocked(kAdminPinKey, now)) return Refused(429, kTooManyPins);
    for (const TJson& user : ArrayMember(current, "users")) {
      if (!user.is_object() || !JsonFlag(user, "active", true) ||
          !HasPermission(current, &user, "canManageUsers"))
        continue;
      const std::string stored = Trim(JsonText(user, "pinHash"));
      // Hashes depend on each user's id, so the PIN is hashed again for every candidate; the first
      // active manager whose hash matches becomes the acting user.
      if (!stored.empty() && PinHash(app_slug_, JsonText(user, "id"), admin_pin) == stored) {
        acting = user;
        granted = true;
        break;
      }
    }
    if (granted) {
      admin_pin_throttle_.Clear(kAdminPinKey);
    } else {
      // The failure is counted and audited, and then the request falls through to the denial
      // below.
      admin_pin_throttle_.RecordFailure(kAdminPinKey, now);
      AddAudit(current, "Admin PIN", "Failed Admin PIN on staff access save", Now());
      SaveRbac(current);
    }
  }
  if (!granted)
    return Denied("Administrator permission or Admin PIN is required to update users and roles.");

  // Each setting is taken from the body when present with the right type, otherwise kept from the
  // current file.
  TJson next = {{"enabled", JsonFlag(body, "enabled", JsonFlag(current, "enabled"))},
                {"requireLoginOnStart",
                 JsonFlag(body, "requireLoginOnStart", JsonFlag(current, "requireLoginOnStart"))},
                {"autoLockMinutes",
                 JsonInteger(body, "autoLockMinutes", JsonInteger(current, "autoLockMinutes", 0))},
                {"roles", HasMember(body, "roles") && body["roles"].is_array()
                              ? body["roles"]
                              : ArrayMember(current, "roles")}};

  // A users array in the body replaces the whole list; without one, the current users are
  // reworked.
  const TJson source = HasMember(body, "users") && body["users"].is_array()
                           ? body["users"]
                           : ArrayMember(current, "users");
  // Shared by all ids generated in this save: missing ids become "usr-<tick>-<index>", for example
  // tick 5000 and index 2 give "usr-5000-2", so the index keeps them distinct.
  const int64_t tick = platform::TickMilliseconds();
  TJson users = TJson::array();
  bool has_admin = false, admin_has_pin = false;
  for (size_t i = 0; i < source.size(); ++i) {
    if (!source[i].is_object()) continue;
    TJson user = source[i];
    if (Trim(JsonText(user, "id")).empty()) user["id"] = fmt::format("usr-{}-{}", tick, i);
    const std::string id = JsonText(user, "id");
    const std::string pin = Trim(JsonText(user, "pin"));
    // The plain PIN and the hasPin flag are never stored; only the hash remains.
    user.erase("pin");
    user.erase("hasPin");
    if (!pin.empty()) {
      user["pinHash"] = PinHash(app_slug_, id, pin);
    } else if (Trim(JsonText(user, "pinHash")).empty()) {
      const TJson* before = FindUser(current, id);
      user["pinHash"] = before ? JsonText(*before, "pinHash") : "";
    }
    // An administrator is an active user whose roleId is "admin" in any letter case.
    if (JsonFlag(user, "active", true) && EqualsIgnoreCase(JsonText(user, "roleId"), "admin")) {
      has_admin = true;
      if (!Trim(JsonText(user, "pinHash")).empty()) admin_has_pin = true;
    }
    users.push_back(std::move(user));
  }
  // Both refusals return before saving, so the file on disk is unchanged.
  if (!has_admin)
    return Refused(422, "At least one active Owner / Administrator account must remain enabled.");
  if (JsonFlag(next, "enabled") && !admin_has_pin)
    return Refused(422,
                   "Set a 4-8 digit PIN on your Owner / Administrator account before turning on "
                   "Staff Access.");

  next["users"] = std::move(users);
  // The audit log always carries over from the file; the body cannot replace it.
  next["auditLog"] = ArrayMember(current, "auditLog");
  std::string note = Trim(JsonText(body, "auditNote"));
  if (note.empty()) note = "Updated staff users, roles & screen permissions";
  // With staff access off and no session, the entry is credited to "Admin".
  AddAudit(next, acting ? JsonText(*acting, "name", "Admin") : "Admin", note, Now());
  SaveRbac(next);

  std::string answer_token = token;
  // A request without a token gets a new session for the acting user, or for the default
  // administrator, so the client stays signed in once staff access is turned on.
  if (token.empty()) {
    if (acting) {
      answer_token = NewSessionToken(JsonText(*acting, "id"));
    } else if (const TJson* admin = FindUser(next, kDefaultAdminId)) {
      answer_token = NewSessionToken(JsonText(*admin, "id"));
    }
  }
  return Answer(200, RbacConfigView(next, answer_token));
}

}  // namespace zendra::suite
