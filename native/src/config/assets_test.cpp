/*
 * Exercises asset serving against two tables: one packed from a small fixture site, whose
 * responses are compared with exact text, and the one embedded in the program, compared with its
 * build folder. Served pages differ on each load, so the tests read the nonces out of the returned
 * policy and use them to check the body or to restore its placeholders. Small hand-built tables
 * cover corrupt streams and the absence of any page. Log lines are observed by attaching a
 * temporary sink to the library's logger.
 */
#include "config/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/logging.h"
#include "config/app_config.h"

namespace dravelin::config {

const AssetTable& fixture_assets();  // packed from testdata/site at build time

namespace {

namespace fs = std::filesystem;

// Belongs to the table's shared script hashes, so it is expected in the script-src of each fixture
// page, even one that holds only styles.
constexpr std::string_view kAppJsHash = "'sha256-sl7PDRAKXy73+2jBfVqYNd0xibTNZIpkcVUxlSJPB7o='";
constexpr std::string_view kAboutInlineHash =
    "'sha256-s54hCfttoRFBPStsB/ohwhtSH0I/n4eyPNpgDFexPVM='";

// Binary mode keeps line endings untouched for the byte comparison. A file that cannot be opened
// yields an empty string, which callers have to rule out themselves.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string fixture_file(std::string_view key) {
  // The leading slash must go: joining a path with an absolute one would discard the fixture
  // folder.
  return read_file(fs::path(DRAVELIN_FIXTURE_SITE) / key.substr(1));
}

// The order matters: style-src comes last, and the first test tells style nonces from script
// nonces by their position relative to it.
const ContentSecurityPolicy kPolicy{{
    {"default-src", {"'self'"}},
    {"script-src", {"'self'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
}};

// Collects the debug lines of the dravelin_lib log target while alive.
class LogCapture {
 public:
  // The sink keeps the latest 64 messages. The pattern reduces each to level and text, such as
  // "debug Asset `about` not found; ...", with no timestamp to upset exact comparison.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    // spdlog does not lock this list, so no other thread may log to the target while a capture is
    // created or destroyed.
    log::get(log::kLib)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = log::get(log::kLib)->sinks();
    // Removes just this capture's sink and leaves the logger's others in place; otherwise the
    // logger would keep feeding it after the capture is gone.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    // The formatter ends each message with the platform's line ending, which may be two
    // characters, hence the inner loop.
    for (std::string& line : out) {
      while (line.ends_with('\n') || line.ends_with('\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The nonces of "'nonce-N'" sources in the policy text, in order.
std::vector<std::string> policy_nonces(const std::string& csp) {
  // Matches digits only, as nonces are decimal numbers; hash sources and keywords are passed over.
  static const std::regex kNonce("'nonce-([0-9]+)'");
  std::vector<std::string> out;
  for (std::sregex_iterator it(csp.begin(), csp.end(), kNonce), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(ServeAsset, FindsEachFileOrFallsBackToAPage) {
  struct Case {
    std::string_view request;
    std::string_view file;  // the key whose file is served
    std::string_view mime;
  };
  // Notable rows: "%2F" and "%61" are decoded before the lookup, so they reach app.js. A lone "%"
  // or "%zz" stays literal, matches no key and ends at the main page, as does a path with "..".
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/settings/nested/deeper", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about.html", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
      {"/assets/icon.png", "/assets/icon.png", "image/png"},
      {"/assets/read%20me.txt", "/assets/read me.txt", "text/plain"},
      {"/assets%2Fapp.js", "/assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js%", "/index.html", "text/html"},
      {"/assets/app.js%zz", "/index.html", "text/html"},
      {"/../assets/app.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const AssetResponse response = serve_asset(fixture_assets(), kPolicy, c.request);
    EXPECT_EQ(response.mime, c.mime);
    const std::string expected = fixture_file(c.file);
    // Guards against a fixture file that is absent or unreadable, which would otherwise be
    // compared as empty text.
    ASSERT_FALSE(expected.empty());
    if (c.mime != "text/html") {
      EXPECT_EQ(response.body, expected);
      EXPECT_FALSE(response.csp.has_value());
      continue;
    }
    // A page: the same text once its nonces are put back as placeholders.
    ASSERT_TRUE(response.csp.has_value());
    std::string body = response.body;
    for (const std::string& nonce : policy_nonces(*response.csp)) {
      const std::size_t at = body.find(nonce);
      ASSERT_NE(at, std::string::npos) << nonce;
      // A source found after the start of style-src belongs to that directive, since it is the
      // last one in `kPolicy`; one found before it came from script-src.
      const bool style =
          response.csp->find("'nonce-" + nonce + "'") > response.csp->find("style-src");
      body.replace(at, nonce.size(), style ? kStyleNoncePlaceholder : kScriptNoncePlaceholder);
    }
    EXPECT_EQ(body, expected);
  }
}

// A path that matches nothing gives two lines although four keys are tried: the step to the main
// page is silent. "/" gives none because it is turned into "index.html" before the first lookup.
TEST(ServeAsset, LogsOneDebugLinePerPathFallback) {
  struct Case {
    std::string_view request;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"/index.html", {}},
      {"/", {}},
      {"/about", {"debug Asset `about` not found; fallback to about.html"}},
      {"/settings",
       {"debug Asset `settings` not found; fallback to settings.html",
        "debug Asset `settings` not found; fallback to settings/index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Created anew for each case, so lines from the previous request cannot leak into the
    // comparison.
    LogCapture capture;
    EXPECT_EQ(serve_asset(fixture_assets(), kPolicy, c.request).mime, "text/html");
    EXPECT_EQ(capture.lines(), c.lines);
  }
}

// The fixture's main page has one style placeholder and no script placeholder, so script-src gains
// only the shared hash and the nonce lands at the end of style-src.
TEST(ServeAsset, EachPageLoadCarriesAFreshNonceMatchingItsPolicy) {
  std::vector<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    const AssetResponse page = serve_asset(fixture_assets(), kPolicy, "/");
    ASSERT_TRUE(page.csp.has_value());
    const std::vector<std::string> nonces = policy_nonces(*page.csp);
    ASSERT_EQ(nonces.size(), 1u);
    const std::string& nonce = nonces[0];
    // The largest value, 18446744073709551615, has exactly 20 digits.
    EXPECT_LE(nonce.size(), 20u);  // an unsigned 64-bit number in decimal
    // The round trip proves plain decimal form, with no sign, leading zeros or stray characters.
    EXPECT_EQ(std::to_string(std::stoull(nonce)), nonce);
    EXPECT_NE(page.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_EQ(page.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_EQ(*page.csp, "default-src 'self'; script-src 'self' " + std::string(kAppJsHash) +
                             "; style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'");
    seen.push_back(nonce);
  }
  // Two random 64-bit values coincide with a chance of 1 in 2^64, so a failure here means the
  // nonce is being reused.
  EXPECT_NE(seen[0], seen[1]);
}

// Fixes the order within script-src: the policy's own sources, nonces, shared script hashes, then
// the page's inline hashes. The page has no style placeholder, so style-src must come out
// unchanged.
TEST(ServeAsset, ScriptNoncesAndInlineHashesGoToScriptSrc) {
  const AssetResponse page = serve_asset(fixture_assets(), kPolicy, "/about");
  ASSERT_TRUE(page.csp.has_value());
  const std::vector<std::string> nonces = policy_nonces(*page.csp);
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_NE(page.body.find("<script nonce=\"" + nonces[0] + "\">"), std::string::npos);
  EXPECT_EQ(*page.csp, "default-src 'self'; script-src 'self' 'nonce-" + nonces[0] + "' " +
                           std::string(kAppJsHash) + " " + std::string(kAboutInlineHash) +
                           "; style-src 'self' 'unsafe-inline'");
}

// Two placeholders of the same kind must not share a nonce, and the policy lists them in the order
// they occur in the text.
TEST(ServeAsset, EveryPlaceholderGetsItsOwnNonce) {
  const AssetResponse page = serve_asset(fixture_assets(), kPolicy, "/twice.html");
  ASSERT_TRUE(page.csp.has_value());
  const std::vector<std::string> nonces = policy_nonces(*page.csp);
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(*page.csp, "default-src 'self'; script-src 'self' " + std::string(kAppJsHash) +
                           "; style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] + "' 'nonce-" +
                           nonces[1] + "'");
  EXPECT_EQ(page.body, "<style nonce=\"" + nonces[0] + "\"></style>\n<style nonce=\"" + nonces[1] +
                           "\"></style>\n");
}

TEST(AssetTable, CorruptStreamCountsAsMissingAndTheLookupGoesOn) {
  const AssetEntry* index = fixture_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  static constexpr std::uint8_t kGarbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  // Listed in key order, as the binary search in `find` requires. The valid main page is borrowed
  // from the fixture so that the fallback has something to serve, and half of its stream serves as
  // the truncated case.
  const AssetEntry entries[] = {
      {"/broken.js", kGarbage},
      {"/index.html", index->data},
      {"/truncated.css", index->data.first(index->data.size() / 2)},
  };
  // The table only holds spans, so `entries` has to outlive it.
  const AssetTable table{entries, {}, {}};
  EXPECT_FALSE(table.get("/broken.js").has_value());
  EXPECT_FALSE(table.get("/truncated.css").has_value());
  EXPECT_FALSE(table.get("/missing").has_value());
  // A file that fails to decompress is treated like an unknown path: the request moves through the
  // fallbacks and gets the main page instead of an error.
  for (std::string_view request : {"/broken.js", "/truncated.css"}) {
    SCOPED_TRACE(request);
    const AssetResponse response = serve_asset(table, kPolicy, request);
    EXPECT_EQ(response.mime, "text/html");
    EXPECT_TRUE(response.csp.has_value());
  }
}

// With no entries even the last fallback fails, which leaves the plain-text answer with no body
// and no policy.
TEST(AssetTable, TableWithoutAPageAnswersAnUnknownPathWithNothing) {
  const AssetTable empty{};
  const AssetResponse response = serve_asset(empty, kPolicy, "/settings");
  EXPECT_EQ(response.mime, "text/plain");
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(response.csp.has_value());
}

// Every file of a folder is in the table under "/" + its relative path, sorted, and
// decompresses to exactly its bytes.
void expect_table_matches_folder(const AssetTable& table, const fs::path& dir) {
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // The generic form uses forward slashes on each platform, matching the table's keys.
    const std::string key = "/" + item.path().lexically_relative(dir).generic_string();
    SCOPED_TRACE(key);
    const std::optional<std::string> plain = table.get(key);
    // A fatal assertion leaves only this helper; the calling test carries on with its remaining
    // checks.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), fs::file_size(item.path()));
    EXPECT_EQ(*plain, read_file(item.path()));
  }
  // The loop finds files missing from the table; the count finds the reverse, entries with no file
  // behind them.
  EXPECT_EQ(table.entries.size(), files);
  // Sorted order is what `find` depends on, so a packing step that broke it would surface here.
  EXPECT_TRUE(
      std::is_sorted(table.entries.begin(), table.entries.end(),
                     [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
}

// Also checks that `hashes` puts the shared list before the page's own, and that a page with no
// inline hashes gets the shared list alone.
TEST(AssetTable, FixtureEntriesDecompressToTheirFiles) {
  expect_table_matches_folder(fixture_assets(), DRAVELIN_FIXTURE_SITE);
  EXPECT_EQ(fixture_assets().hashes("/index.html"),
            std::vector<std::string>{std::string(kAppJsHash)});
  EXPECT_EQ(fixture_assets().hashes("/about.html"),
            (std::vector<std::string>{std::string(kAppJsHash), std::string(kAboutInlineHash)}));
}

TEST(AssetTable, EmbeddedEntriesDecompressToTheBuiltInterface) {
  expect_table_matches_folder(embedded_assets(), DRAVELIN_DIST_DIR);
  const AssetResponse page = serve_asset("/");
  EXPECT_EQ(page.mime, "text/html");
  ASSERT_TRUE(page.csp.has_value());
  // Only the beginning is compared, because the hashes and nonces that follow depend on the
  // interface that was built. It also pins the order of the first two directives in the compiled
  // policy.
  EXPECT_TRUE(page.csp->starts_with("default-src 'self'; script-src 'self' "));
}

}  // namespace
}  // namespace dravelin::config
