// The compiled configuration record and the application context built from it.
#include "config/app_config.h"

#include <charconv>

namespace dravelin::config {

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&] { return std::unexpected("invalid version: " + std::string(text)); };
  unsigned parts[3] = {};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? rest.find('.') : rest.size();
    // npos means a dot is missing, as in "0.2"; zero means an empty part, as in "1..2".
    if (end == std::string_view::npos || end == 0) return fail();
    const std::string_view digits = rest.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0') return fail();
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    // Overflow is reported through ec, while trailing characters such as "-rc" show only in ptr
    // stopping early, so both have to be checked.
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return fail();
    rest = i < 2 ? rest.substr(end + 1) : std::string_view{};
  }
  return SemVer{parts[0], parts[1], parts[2]};
}

// The reference points into the vector, so a later call that appends a directive can invalidate
// it. Use it before asking for another name.
CspDirective& ContentSecurityPolicy::directive(std::string_view name) {
  for (CspDirective& d : directives) {
    if (d.name == name) return d;
  }
  return directives.emplace_back(CspDirective{std::string(name), {}});
}

std::string ContentSecurityPolicy::to_string() const {
  std::string out;
  for (const CspDirective& d : directives) {
    // The separator goes before each directive but the first, so the text has no trailing "; ".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& source : d.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

ContentSecurityPolicy build_csp(const CspHosts& h) {
  const std::string self = "'self'";
  return ContentSecurityPolicy{{
      {"default-src", {self}},
      {"script-src", {self, h.signin_domain_1, h.signin_domain_2, h.product_signin}},
      {"connect-src",
       {self, "ipc:", h.ipc_origin, h.local, h.local_ws, h.signin_api, h.signin_domain_1,
        h.signin_domain_2, h.product_signin}},
      {"style-src", {self, "'unsafe-inline'"}},
      {"img-src", {self, "data:", h.signin_images, h.signin_domain_2, h.product_signin}},
      {"frame-src", {self, h.signin_domain_1, h.signin_domain_2, h.product_signin}},
      {"worker-src", {self, "blob:"}},
  }};
}

nlohmann::ordered_json build_service_settings(const Settings& settings) {
  nlohmann::ordered_json services = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so this assignment has to stay ahead of the updater ones
  // for "deep-link" to be written first.
  services["deep-link"]["desktop"]["schemes"] = settings.deep_link.desktop_schemes;
  // The {{...}} placeholders in the path are passed on unexpanded.
  services["updater"]["endpoints"] =
      nlohmann::ordered_json::array({settings.updater.api_host + settings.updater.endpoint_path});
  services["updater"]["pubkey"] = settings.updater.pubkey;
  return services;
}

// The pointer refers to an element of `windows` and is valid only until that vector changes or the
// record is destroyed.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppConfig build_app_config(const Settings& settings) {
  // Fields not assigned below keep the WindowConfig defaults, among them visible = false, so the
  // window starts hidden.
  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.inner_size = {420, 640};
  main.min_inner_size = {360, 500};

  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  // Moves from `main`, so its fields must all be set before this line.
  config.windows.push_back(std::move(main));
  config.csp = build_csp(settings.csp_hosts);
  config.frontend_dist = settings.frontend_dist;
  config.dev_url = settings.dev_url;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.services = build_service_settings(settings);
  return config;
}

AppContext build_app_context(const AssetTable& assets, const Settings& settings) {
  AppContext context;
  context.config = build_app_config(settings);
  // Only the address is stored; the table is neither copied nor read here.
  context.assets = &assets;
  context.default_window_icon = default_window_icon();
  // kVersion is a constant checked by the tests, so this parse cannot fail.
  context.package_info = PackageInfo{std::string(kProductName), *parse_semver(kVersion),
                                     std::string(kDescription), std::string(kPackageName)};
  context.acl = &AccessControlList::compiled();
  return context;
}

}  // namespace dravelin::config
