// The compiled configuration: identity, the one window, the content security policy, the
// service settings and the packaging data, all fixed when the program is built, and
// `build_app_context`, which bundles them with the asset table, the window icon and the
// window permissions for the shell.
//
// Nothing here is read from a file or changed at run time; the user's own settings live in
// the store. The outside host names and the update key are settings (`Settings`), kept in
// one place so a deployment changes them there and nowhere else.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "config/acl.h"
#include "config/assets.h"
#include "config/window_icon.h"

namespace dravelin::config {

inline constexpr std::string_view kProductName = "Dravelin";
inline constexpr std::string_view kVersion = dravelin::kVersion;
inline constexpr std::string_view kIdentifier = "com.kestrowen.dravelin";
inline constexpr std::string_view kDescription = "Context-Aware Binaural Beats Desktop App";
inline constexpr std::string_view kPackageName = "dravelin";
inline constexpr std::string_view kMainWindowLabel = "main";

// A semantic version (major.minor.patch).
struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (decimal, no leading zeros beyond "0", no suffix).
// Fails with "invalid version: <text>". Thread: any.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Package information handed to the shell beside the configuration.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string package_name;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window of the window list. Fields not set below keep the shell's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application's own origin
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = true;  // no position given: centred on the screen when created
  bool visible = false;
  bool devtools = true;
  bool create = true;  // created at start-up
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool content_protected = false;
  bool zoom_hotkeys = false;
  bool drag_drop = true;
};

// Host-name settings of the content security policy: each is a source expression. Every
// outside host is the product's own, under its publisher's domain (the sign-in page itself is
// dravelin.kestrowen.com); a deployment that signs in elsewhere changes them here. The IPC
// source is the shell's own origin on its custom scheme (shell::kOrigin): a plain http name
// under .localhost would resolve to this machine and open the way to whatever listens there.
struct CspHosts {
  std::string signin_domain_1 = "https://*.accounts.kestrowen.com";
  std::string signin_domain_2 = "https://*.kestrowen.com";
  std::string signin_api = "https://api.kestrowen.com";
  std::string signin_images = "https://img.kestrowen.com";
  std::string product_signin = "https://dravelin.kestrowen.com";
  std::string ipc_origin = "dravelin-app://localhost";
  std::string local = "http://localhost:*";
  std::string local_ws = "ws://localhost:*";
};

// Settings of the self-update service. The public key is the base64 encoding of a two-line
// minisign public-key file; only the public half of the key pair exists in this repository.
struct UpdaterSettings {
  std::string api_host = "https://api.dravelin.app";
  std::string endpoint_path = "/releases/updater/{{target}}/{{arch}}/{{current_version}}";
  std::string pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTY4RjE1NThDRjUxMzQyQgpSV1FyTkZIUFdC"
      "V1BGcHgzQzI2S1o0ejBHZldoSTRZWUhXdzY0eU8zYXhXK3hWMW5icHlPMjVmVQo=";
};

// Settings of the custom URL scheme service.
struct DeepLinkSettings {
  std::vector<std::string> desktop_schemes = {"dravelin"};
};

// Every deployment-specific value of the compiled configuration.
struct Settings {
  CspHosts csp_hosts;
  UpdaterSettings updater;
  DeepLinkSettings deep_link;
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:5173/";
};

// One policy directive: its name and its sources in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

// A content security policy as an ordered list of directives.
struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;

  // The directive with that name, appended empty when there is none. Thread: owner only.
  CspDirective& directive(std::string_view name);
  // "name src src; name src ..." in directive order. Thread: any.
  std::string to_string() const;
};

// The window's policy from the host settings: seven directives in their fixed order.
// Thread: any.
ContentSecurityPolicy build_csp(const CspHosts& hosts);

// The service settings object: "deep-link" before "updater". Thread: any.
nlohmann::ordered_json build_service_settings(const Settings& settings);

// The whole configuration record.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json services;

  // The window with that label, or nullptr. Thread: any.
  const WindowConfig* window(std::string_view label) const;
};

// The configuration record for the given settings. Thread: any; cannot fail.
AppConfig build_app_config(const Settings& settings = {});

// What the shell needs to run the program: configuration, assets, icon, package, permissions.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;  // constant for the life of the process
  WindowIcon default_window_icon;
  PackageInfo package_info;
  const AccessControlList* acl = nullptr;  // constant for the life of the process
};

// Assembles the application context from constants and the given asset table (which must
// outlive the context; the embedded table does). Thread: any; only exhausted memory ends it.
AppContext build_app_context(const AssetTable& assets, const Settings& settings = {});

}  // namespace dravelin::config
