/*
 * Pins the compiled configuration to literal values: policy text, window, identity, service
 * settings, version parsing, the assembled context and the icon pixels. Nearly all of it goes
 * through build_app_config or build_app_context with default settings, so a changed default in the
 * header shows up here. One policy test swaps in marker hosts to prove where each source comes
 * from. A small base64 decoder serves the update-key test. The icon tests read files below
 * DRAVELIN_NATIVE_DIR, which the build must define as a string path.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace dravelin::config {
namespace {

// Collects six bits per character and emits a byte whenever eight are waiting. For "TWFu", T (19)
// and W (22) give 19 * 64 + 22 = 1238 with 12 bits held; shifting right by 4 yields 77, "M", and
// four bits remain for the next byte.
std::string base64_decode(std::string_view in) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the input, and leftover bits that do not fill a byte are dropped.
    if (c == '=') break;
    const auto value = kAlphabet.find(c);
    // Returns a marker instead of failing the test itself; the callers' checks on size and prefix
    // then fail on it. A line break inside the input also counts as invalid.
    if (value == std::string_view::npos) return "<invalid base64>";
    // Old bits are never cleared. They move up and eventually fall off the unsigned value, and the
    // 0xff mask below keeps them out of the output.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The whole text is compared, so the order of directives and of the sources within each is fixed
// as well as their presence.
TEST(ContentSecurityPolicy, DefaultPolicyTextHasSevenDirectivesInOrder) {
  EXPECT_EQ(build_app_config().csp.to_string(),
            "default-src 'self'; "
            "script-src 'self' https://*.accounts.kestrowen.com https://*.kestrowen.com "
            "https://dravelin.kestrowen.com; "
            "connect-src 'self' ipc: dravelin-app://localhost http://localhost:* ws://localhost:* "
            "https://api.kestrowen.com https://*.accounts.kestrowen.com https://*.kestrowen.com "
            "https://dravelin.kestrowen.com; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://img.kestrowen.com https://*.kestrowen.com "
            "https://dravelin.kestrowen.com; "
            "frame-src 'self' https://*.accounts.kestrowen.com https://*.kestrowen.com "
            "https://dravelin.kestrowen.com; "
            "worker-src 'self' blob:");
}

// Replaces every host setting with a marker that looks nothing like an address. A host written
// directly into build_csp, or a field used in the wrong place, then stands out in the comparison.
TEST(ContentSecurityPolicy, EveryOutsideSourceComesFromTheHostSettings) {
  CspHosts hosts;
  hosts.signin_domain_1 = "S1";
  hosts.signin_domain_2 = "S2";
  hosts.signin_api = "API";
  hosts.signin_images = "IMG";
  hosts.product_signin = "P";
  hosts.ipc_origin = "IPC";
  hosts.local = "LOCAL";
  hosts.local_ws = "LOCAL-WS";
  const std::vector<CspDirective> expected = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "S1", "S2", "P"}},
      {"connect-src", {"'self'", "ipc:", "IPC", "LOCAL", "LOCAL-WS", "API", "S1", "S2", "P"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "IMG", "S2", "P"}},
      {"frame-src", {"'self'", "S1", "S2", "P"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  Settings settings;
  settings.csp_hosts = hosts;
  EXPECT_EQ(build_app_config(settings).csp.directives, expected);
}

// Whatever the page may reach outside its own origin is the product's: secure hosts under
// kestrowen.com, the development server's loopback sources, and the shell's own custom scheme
// for IPC. No public host, and no plain-http name that resolves to this machine.
TEST(ContentSecurityPolicy, EveryOutsideHostIsTheProductsOwn) {
  const std::regex address(R"(([a-z][a-z0-9+.-]*)://([^/:]+)(:[0-9*]+)?)");
  int addresses = 0;
  // Plain member access on the returned record keeps the whole temporary alive for the length of
  // the loop.
  for (const CspDirective& directive : build_app_config().csp.directives) {
    for (const std::string& source : directive.sources) {
      SCOPED_TRACE(directive.name + " " + source);
      std::smatch m;
      if (!std::regex_match(source, m, address)) {
        // What is not an address has to be a quoted keyword such as 'self' or a bare scheme such
        // as data:. A host written without a scheme would fail here instead of being skipped.
        EXPECT_TRUE(source.starts_with("'") || source.ends_with(":")) << "not a keyword or scheme";
        continue;
      }
      ++addresses;
      const std::string scheme = m[1];
      const std::string host = m[2];
      if (scheme == "https") {
        // The leading dot matters: it admits "api.kestrowen.com" and the wildcard
        // "*.kestrowen.com" but not a name that merely ends in the same letters.
        EXPECT_TRUE(host == "kestrowen.com" || host.ends_with(".kestrowen.com"));
      } else if (scheme == "dravelin-app") {
        EXPECT_EQ(directive.name, "connect-src");  // the IPC source
        EXPECT_EQ(host, "localhost");
      } else {
        EXPECT_TRUE(scheme == "http" || scheme == "ws");
        EXPECT_EQ(host, "localhost");  // the development server, never a name under .localhost
        EXPECT_EQ(m[3], ":*");
      }
    }
  }
  // 3 in script-src, 7 in connect-src, 3 in img-src and 3 in frame-src. The count proves that the
  // pattern really matched; without it, a broken expression could leave the host checks above
  // unused.
  EXPECT_EQ(addresses, 16);
}

TEST(ContentSecurityPolicy, DirectiveAddsAMissingOneAtTheEnd) {
  ContentSecurityPolicy policy{{{"default-src", {"'self'"}}}};
  // Goes through the returned reference, so the source must land in the existing directive and not
  // in a second one of the same name.
  policy.directive("default-src").sources.push_back("data:");
  policy.directive("script-src").sources.push_back("'nonce-1'");
  EXPECT_EQ(policy.to_string(), "default-src 'self' data:; script-src 'nonce-1'");
}

TEST(AppConfig, MainWindowIsHiddenCentredWithItsSizes) {
  const AppConfig config = build_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  // The pointer leads into `config`, which is why the record is held in a named variable for the
  // whole test.
  const WindowConfig* main = config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Dravelin");
  EXPECT_EQ(main->inner_size, (LogicalSize{420, 640}));
  EXPECT_EQ(main->min_inner_size, (LogicalSize{360, 500}));
  EXPECT_FALSE(main->max_inner_size.has_value());
  EXPECT_TRUE(main->center);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->devtools);
  EXPECT_TRUE(main->create);
  EXPECT_TRUE(main->resizable);
  EXPECT_EQ(config.window("other"), nullptr);
}

TEST(AppConfig, IdentityBuildAndPackagingSettings) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product_name, "Dravelin");
  // Written out on purpose, so a version bump has to be made here and in the AppContext test below
  // too.
  EXPECT_EQ(config.version, "0.2.13");
  EXPECT_EQ(config.identifier, "com.kestrowen.dravelin");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.dev_url, "http://localhost:5173/");
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.icns",
                                          "icons/icon.ico"};
  EXPECT_EQ(config.bundle_icons, icons);
  // The icon names are only strings in the configuration, so this loop is what notices a file that
  // was renamed or removed.
  for (const std::string& icon : icons) {
    SCOPED_TRACE(icon);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::path(DRAVELIN_NATIVE_DIR) / icon));
  }
}

TEST(ServiceSettings, DeepLinkBeforeUpdaterWithTheEndpointTemplate) {
  const nlohmann::ordered_json services = build_app_config().services;
  const std::string pubkey = UpdaterSettings{}.pubkey;
  // Compares the dumped text rather than the JSON values, since only the text shows that
  // "deep-link" comes before "updater". The key can be pasted in as it is because base64
  // characters need no JSON escaping.
  EXPECT_EQ(
      services.dump(),
      R"({"deep-link":{"desktop":{"schemes":["dravelin"]}},"updater":{"endpoints":[)"
      R"("https://api.dravelin.app/releases/updater/{{target}}/{{arch}}/{{current_version}}"],)"
      R"("pubkey":")" +
          pubkey + R"("}})");
}

TEST(ServiceSettings, UpdateKeyIsABase64MinisignPublicKeyFile) {
  const std::string pubkey = UpdaterSettings{}.pubkey;
  // Padded base64 comes in groups of four characters, and 152 is 38 such groups.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_TRUE(file.ends_with('\n'));
  const std::size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // Takes what lies between the first newline and the final one. With 10 bytes and the first
  // newline at index 3, it starts at 4 and takes 10 - 3 - 2 = 5 bytes, leaving out the newline at
  // index 9.
  const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
  EXPECT_EQ(key_line.find('\n'), std::string::npos);
  EXPECT_TRUE(key_line.starts_with("RWQ"));
  // The key line is base64 again inside the decoded file, hence the second pass.
  const std::string key = base64_decode(key_line);
  EXPECT_EQ(key.size(), 2u + 8u + 32u);  // algorithm, key id, Ed25519 public key
  EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(SemVer, ParsesOnlyPlainThreePartVersions) {
  struct Case {
    std::string_view text;
    std::optional<SemVer> expected;
  };
  // An empty optional marks text that must be refused. The rows cover a missing part, a fourth
  // part, a leading zero, letters, an empty part, empty text and a suffix.
  const Case cases[] = {
      {"0.2.13", SemVer{0, 2, 13}}, {"10.0.1", SemVer{10, 0, 1}}, {"0.2", std::nullopt},
      {"0.2.13.1", std::nullopt},   {"0.02.1", std::nullopt},     {"a.b.c", std::nullopt},
      {"1..2", std::nullopt},       {"", std::nullopt},           {"1.2.3-rc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semver(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), "invalid version: " + std::string(c.text));
    }
  }
}

TEST(AppContext, BundlesConfigurationAssetsIconPackageAndPermissions) {
  // An empty table is enough because build_app_context only stores its address, which is also what
  // the first check compares.
  const AssetTable assets{};
  const AppContext context = build_app_context(assets);
  EXPECT_EQ(context.assets, &assets);
  EXPECT_EQ(context.acl, &AccessControlList::compiled());
  EXPECT_EQ(context.config.identifier, "com.kestrowen.dravelin");
  EXPECT_EQ(context.package_info.name, "Dravelin");
  EXPECT_EQ(context.package_info.version, (SemVer{0, 2, 13}));
  EXPECT_EQ(context.package_info.description, "Context-Aware Binaural Beats Desktop App");
  EXPECT_EQ(context.package_info.package_name, "dravelin");
  EXPECT_EQ(context.default_window_icon.width, 32);
  EXPECT_EQ(context.default_window_icon.height, 32);
  // 32 * 32 pixels at 4 bytes each.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

TEST(WindowIcon, CarriesTheCommittedRawPixels) {
  const WindowIcon icon = default_window_icon();
  std::ifstream in(std::filesystem::path(DRAVELIN_NATIVE_DIR) / "icons/32x32.rgba",
                   std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both sizes must be settled before std::equal, which takes its length from the icon alone and
  // would read past the end of a shorter file.
  ASSERT_EQ(file.size(), 4096u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(),
                         reinterpret_cast<const std::uint8_t*>(file.data())));
  // Pixels are stored row by row with four bytes each, alpha last. For (16, 16) the index is (16 *
  // 32 + 16) * 4 + 3 = 2115.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);  // rows from the top: rounded corners are see-through
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace dravelin::config
