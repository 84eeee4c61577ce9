// Window permissions: the permission sets granted to the window "main", resolved into the
// allow-list, and the open-URL address check.
#include "config/acl.h"

#include <re2/re2.h>

namespace dravelin::config {

// The array is declared without a bound, so sizeof cannot give its length here; the byte count has
// to come from the second symbol, and the two must describe the same data.
extern const unsigned char kLinkClickScript[];
extern const std::size_t kLinkClickScript_size;

namespace {

// These arrays hold bare operation names; the AccessControlList constructor adds the "plugin:"
// prefix and the service. They have static storage, so the spans that kGranted keeps on them stay
// valid for the whole run.
constexpr std::string_view kAppDefault[] = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "version",           "shell_version"};
constexpr std::string_view kEventDefault[] = {"emit", "emit_to", "listen", "unlisten"};
// This name is also in kEventDefault, so "plugin:event|emit" ends up with two equal grants under
// one entry. Removing it from one set alone does not withdraw the permission.
constexpr std::string_view kEventEmit[] = {"emit"};
constexpr std::string_view kEventListen[] = {"listen"};
constexpr std::string_view kImageDefault[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuDefault[] = {"append",
                                             "create_default",
                                             "get",
                                             "insert",
                                             "is_checked",
                                             "is_enabled",
                                             "items",
                                             "new",
                                             "popup",
                                             "prepend",
                                             "remove",
                                             "remove_at",
                                             "set_accelerator",
                                             "set_as_app_menu",
                                             "set_as_help_menu_for_nsapp",
                                             "set_as_window_menu",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_checked",
                                             "set_enabled",
                                             "set_icon",
                                             "set_text",
                                             "text"};
constexpr std::string_view kPathDefault[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResourcesDefault[] = {"close"};
constexpr std::string_view kTrayDefault[] = {"get_by_id",
                                             "new",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_icon_as_template",
                                             "set_icon_with_as_template",
                                             "set_menu",
                                             "set_show_menu_on_left_click",
                                             "set_temp_dir_path",
                                             "set_title",
                                             "set_tooltip",
                                             "set_visible"};
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "internal_toggle_devtools",
                                                "webview_position", "webview_size"};
constexpr std::string_view kWindowDefault[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
// "show", like "hide", "close" and "set_focus" below, is missing from kWindowDefault, so its own
// set is the only thing that grants it. "is_visible" is different: the default set has it too.
constexpr std::string_view kWindowShow[] = {"show"};
constexpr std::string_view kWindowHide[] = {"hide"};
constexpr std::string_view kWindowClose[] = {"close"};
constexpr std::string_view kWindowSetFocus[] = {"set_focus"};
constexpr std::string_view kWindowIsVisible[] = {"is_visible"};
constexpr std::string_view kDeepLinkDefault[] = {"get_current"};
constexpr std::string_view kNotificationDefault[] = {"batch",
                                                     "cancel",
                                                     "check_permissions",
                                                     "create_channel",
                                                     "delete_channel",
                                                     "get_active",
                                                     "get_pending",
                                                     "is_permission_granted",
                                                     "list_channels",
                                                     "notify",
                                                     "permission_state",
                                                     "register_action_types",
                                                     "register_listener",
                                                     "remove_active",
                                                     "request_permission",
                                                     "show"};
constexpr std::string_view kProcessExit[] = {"exit"};
constexpr std::string_view kShellOpen[] = {"open"};

// The constructor reads only the service and the operations of a row; the identifier has no effect
// on what is allowed. Rows may share a service. The six "window" rows, for example, hold 28 + 5
// names, of which "is_visible" is a repeat, and so give 32 distinct operations.
constexpr PermissionSet kGranted[] = {
    {"core:app:default", "app", kAppDefault},
    {"core:event:default", "event", kEventDefault},
    {"core:image:default", "image", kImageDefault},
    {"core:menu:default", "menu", kMenuDefault},
    {"core:path:default", "path", kPathDefault},
    {"core:resources:default", "resources", kResourcesDefault},
    {"core:tray:default", "tray", kTrayDefault},
    {"core:webview:default", "webview", kWebviewDefault},
    {"core:window:default", "window", kWindowDefault},
    {"core:window:allow-show", "window", kWindowShow},
    {"core:window:allow-hide", "window", kWindowHide},
    {"core:window:allow-close", "window", kWindowClose},
    {"core:window:allow-set-focus", "window", kWindowSetFocus},
    {"core:window:allow-is-visible", "window", kWindowIsVisible},
    {"core:event:allow-emit", "event", kEventEmit},
    {"core:event:allow-listen", "event", kEventListen},
    {"deep-link:default", "deep-link", kDeepLinkDefault},
    {"notification:default", "notification", kNotificationDefault},
    {"process:allow-exit", "process", kProcessExit},
    {"shell:allow-open", "shell", kShellOpen},
};

// Used both to build the keys and to recognise service operations, so the two always agree. The
// callers' names must start with the same text, because a name without it counts as an application
// command and is not looked up.
constexpr std::string_view kServicePrefix = "plugin:";

}  // namespace

// Names and the window label are copied into strings owned by the list, so neither argument has to
// outlive the call. An empty `sets` gives a list that refuses every service operation.
AccessControlList::AccessControlList(std::span<const PermissionSet> sets, std::string_view window) {
  for (const PermissionSet& set : sets) {
    for (std::string_view op : set.operations) {
      // The service "window" and the operation "show" become "plugin:window|show". Lookup compares
      // the whole text, so this spelling must match what callers send, character for character.
      std::string name =
          std::string(kServicePrefix) + std::string(set.service) + "|" + std::string(op);
      // operator[] creates an empty grant list the first time a name appears, and later sets
      // append to it without looking for duplicates. The origin is always local here, so a list
      // built this way has no grant that a remote page could match.
      entries_[std::move(name)].push_back(Grant{OriginKind::kLocal, std::string(window)});
    }
  }
}

const AccessControlList& AccessControlList::compiled() {
  // Initialisation of a function-local static runs once even when threads race to the first call.
  // The object is never deleted, so references to it and pointers such as AppContext::acl stay
  // valid even while other statics are destroyed at exit.
  static const AccessControlList* acl = new AccessControlList(kGranted, "main");
  return *acl;
}

std::expected<void, std::string> AccessControlList::check(std::string_view operation,
                                                          std::string_view window_label,
                                                          bool local_origin) const {
  // Application commands succeed before the window label or the origin is looked at, so success
  // for such a name says nothing about who called.
  if (!is_service_operation(operation)) return {};
  const OriginKind origin = local_origin ? OriginKind::kLocal : OriginKind::kRemote;
  // The map's std::less<> comparator lets find take the string_view directly, without building a
  // temporary string. The match is exact: a trailing space or a different letter case after the
  // prefix finds no entry.
  if (auto it = entries_.find(operation); it != entries_.end()) {
    for (const Grant& grant : it->second) {
      // One and the same grant has to match both origin and label. The label is compared whole, so
      // a grant for "main" does not cover "main2" or "Main".
      if (grant.origin == origin && grant.window == window_label) return {};
    }
  }
  // An unknown operation and a known one without a fitting grant both end here with the same text,
  // so the message does not tell the two cases apart.
  return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
}

// The span views a constant table with static storage, so callers may keep it without copying the
// rows.
std::span<const PermissionSet> granted_permission_sets() {
  return kGranted;
}

// Only the prefix is tested, not whether a service or an operation follows. A bare "plugin:"
// therefore counts as a service operation, and check then refuses it because no entry has that
// name.
bool is_service_operation(std::string_view name) {
  return name.starts_with(kServicePrefix);
}

std::expected<void, std::string> acl_check(std::string_view operation,
                                           std::string_view window_label, bool local_origin) {
  return AccessControlList::compiled().check(operation, window_label, local_origin);
}

std::expected<void, std::string> check_open_url(std::string_view url) {
  // Compiling a pattern is costly, so it is done on the first call and the object is kept for the
  // rest of the run. A const RE2 can be used by several threads at once.
  static const RE2* pattern = new RE2(kOpenUrlPattern);
  if (RE2::PartialMatch(url, *pattern)) return {};
  return std::unexpected(
      "Scoped command argument at position 0 was found, but failed regex validation " +
      std::string(kOpenUrlPattern));
}

// The view points straight at the embedded bytes, without a copy, and its length comes from the
// size symbol rather than from a search for a terminator.
std::string_view link_click_script() {
  return std::string_view(reinterpret_cast<const char*>(kLinkClickScript), kLinkClickScript_size);
}

}  // namespace dravelin::config
