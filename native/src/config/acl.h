// Window permissions: the compiled allow-list of shell service operations, the open-URL
// address check, and the link-click script the shell places in every page.
//
// A service operation is named "plugin:<service>|<operation>". Application commands (any
// other name) are not on the list and need no grant.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::config {

// Where the calling page came from: the program's own asset table, or anywhere else.
enum class OriginKind { kLocal, kRemote };

// One grant of an operation: the origin kind it admits and the whole window label it admits.
struct Grant {
  OriginKind origin = OriginKind::kLocal;
  std::string window;
  friend bool operator==(const Grant&, const Grant&) = default;
};

// A named bundle of one service's operations, as granted to the window.
struct PermissionSet {
  std::string_view identifier;  // e.g. "core:window:default", "shell:allow-open"
  std::string_view service;     // e.g. "window"
  std::span<const std::string_view> operations;
};

// The allow-list: operation name -> its grants.
class AccessControlList {
 public:
  // Resolves the granted permission sets into the list, each set granted to `window` for
  // local content. An operation in several sets gets one grant per set. Thread: any.
  AccessControlList(std::span<const PermissionSet> sets, std::string_view window);

  // The program's compiled list (built once). Thread: any.
  static const AccessControlList& compiled();

  // Succeeds when `operation` is an application command, or a service operation with a grant
  // for this window label and origin; otherwise fails with
  // "Command <operation> not allowed by ACL". Thread: any.
  std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                         bool local_origin) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> entries_;
};

// The permission sets granted to the window "main". Thread: any.
std::span<const PermissionSet> granted_permission_sets();

// True for a "plugin:" name (a shell service operation). Thread: any.
bool is_service_operation(std::string_view name);

// AccessControlList::compiled().check(...). Thread: any.
std::expected<void, std::string> acl_check(std::string_view operation,
                                           std::string_view window_label, bool local_origin);

// The open-URL service's default address pattern (RE2 syntax, matched from the start).
inline constexpr std::string_view kOpenUrlPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Checks the address handed to "plugin:shell|open" (its argument at position 0) against the
// pattern. Fails with "Scoped command argument at position 0 was found, but failed regex
// validation <pattern>". Thread: any (the pattern is compiled once).
std::expected<void, std::string> check_open_url(std::string_view url);

// The page-side link-click script (a JavaScript source, embedded at build time): a click on a
// link with target "_blank" and an http(s), mailto or tel address calls "plugin:shell|open"
// through window.__DRAVELIN__.invoke instead of navigating. Thread: any.
std::string_view link_click_script();

}  // namespace dravelin::config
