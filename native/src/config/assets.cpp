// Serving the embedded web interface: lookup with fallbacks, Brotli decompression per request,
// content types, and the per-response completion of the page's security policy.
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "common/logging.h"
#include "config/app_config.h"
#include "config/system_random.h"

namespace dravelin::config {
namespace {

// Returns 0 to 15 for a hex digit of either case, and -1 for anything else, so the caller can tell
// a bad digit from the valid value 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound keeps both digits inside the input, so a trailing "%" or "%4" is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Together with the loop's own increment this skips the whole escape. Output is never
        // scanned again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Decides which files get nonces and a policy in `serve_asset`. Both extensions must stay mapped
// to text/html in `mime_type_for`, or pages and content types would disagree. The match is
// case-sensitive.
bool is_page(std::string_view key) {
  return key.ends_with(".html") || key.ends_with(".htm");
}

// Replaces every occurrence of `placeholder` by its own fresh nonce; returns the nonces.
std::vector<std::string> replace_with_nonces(std::string& text, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    // A decimal number of at most 20 digits, so it needs no quoting or escaping in an HTML
    // attribute or in the policy text.
    std::string nonce = std::to_string(system_random_u64());
    text.replace(at, placeholder.size(), nonce);
    // The search resumes behind the inserted nonce, so the returned nonces are in text order.
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void add_nonce_sources(ContentSecurityPolicy& policy, std::string_view directive,
                       const std::vector<std::string>& nonces) {
  // A page without this placeholder must leave the directive as it was: browsers that support
  // nonces ignore 'unsafe-inline' as soon as a nonce source stands beside it.
  if (nonces.empty()) return;
  CspDirective& d = policy.directive(directive);
  for (const std::string& nonce : nonces) d.sources.push_back("'nonce-" + nonce + "'");
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // Binary search, so it relies on `entries` being sorted by key; an unsorted table would make
  // existing files look missing. The returned pointer refers into the table's own storage.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;

  // The deleter frees the decoder state on each return path, including the failure ones.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  std::size_t available_in = entry->data.size();
  const std::uint8_t* next_in = entry->data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains up to 16 KiB, and the decoder moves `next_in` and `available_in` forward
  // itself. All input is supplied at once, so a request for more input means a truncated stream
  // and ends the loop just as an error does.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // Only the part of the chunk that was filled is appended: with 384 bytes left over, 16000 are
    // taken.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  // A stream that ends early, is corrupt or carries trailing bytes counts as missing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string> AssetTable::hashes(std::string_view key) const {
  std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
  for (const PageHashes& page : page_hashes) {
    // A key without a page entry simply yields the shared script hashes.
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

// Reads the size without decompressing, so an entry whose stream is corrupt still reports one
// although `get` returns nothing for it.
std::optional<std::size_t> AssetTable::stored_size(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return entry->data.size();
}

std::string_view mime_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".json", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".txt", "text/plain"},        {".map", "application/json"},
  };
  // Only the last path segment is examined, so a dot in a folder name has no effect.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  for (const Type& type : kTypes) {
    // The strict size test means a file named just ".js" has no extension and gets the default
    // type. Matching is case-sensitive and at the end only: "app.js.map" is application/json.
    if (name.size() > type.extension.size() && name.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                          std::string_view request_path) {
  std::string_view raw = request_path;
  // One slash is removed before decoding, so "/docs/" looks up the same keys as "/docs", while an
  // encoded "%2F" at the end stays part of the path.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Keys are compared as exact text; "." and ".." segments are not resolved and simply match no
  // entry of that spelling. `key` follows each fallback, because the content type and page hashes
  // below depend on the file finally served.
  std::string key = "/" + path;
  std::optional<std::string> body = table.get(key);
  if (!body) {
    log::debug(log::kLib, "Asset `{}` not found; fallback to {}.html", log::escaped(path),
               log::escaped(path));
    key = "/" + path + ".html";
    body = table.get(key);
  }
  if (!body) {
    log::debug(log::kLib, "Asset `{}` not found; fallback to {}/index.html", log::escaped(path),
               log::escaped(path));
    key = "/" + path + "/index.html";
    body = table.get(key);
  }
  // Unknown paths end at the main page, which lets the interface handle its own routes. This last
  // step writes no log line.
  if (!body) {
    key = "/index.html";
    body = table.get(key);
  }
  if (!body) return AssetResponse{"text/plain", {}, std::nullopt};

  AssetResponse response{std::string(mime_type_for(key)), std::move(*body), std::nullopt};
  if (!is_page(key)) return response;

  // A copy for this response alone; nonces added to the shared policy would pile up from request
  // to request.
  ContentSecurityPolicy completed = policy;
  add_nonce_sources(completed, "style-src",
                    replace_with_nonces(response.body, kStyleNoncePlaceholder));
  add_nonce_sources(completed, "script-src",
                    replace_with_nonces(response.body, kScriptNoncePlaceholder));
  // Hashes are looked up by the served key, so a request for "/about" gets those of "/about.html".
  // They follow any script nonces in script-src.
  const std::vector<std::string> hashes = table.hashes(key);
  if (!hashes.empty()) {
    CspDirective& script = completed.directive("script-src");
    script.sources.insert(script.sources.end(), hashes.begin(), hashes.end());
  }
  response.csp = completed.to_string();
  return response;
}

AssetResponse serve_asset(std::string_view request_path) {
  // Built once on first use, with initialization that is thread-safe in C++, and never destroyed,
  // so requests late in shutdown can still read it.
  static const ContentSecurityPolicy* policy = new ContentSecurityPolicy(build_app_config().csp);
  return serve_asset(embedded_assets(), *policy, request_path);
}

}  // namespace dravelin::config
