// The embedded web interface: a constant table of Brotli-compressed files generated when the
// program is built, the script hashes carried with it, and `serve_asset`, which answers one
// request of the window's own origin with the file, its content type and, for a page, the
// completed content security policy with fresh nonces.
//
// Files stay compressed in memory and are decompressed on every request; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::config {

struct ContentSecurityPolicy;

// Placeholders in a page's text that each response replaces by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__DRAVELIN_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__DRAVELIN_SCRIPT_NONCE__";

// One file: "/" + its path relative to the interface's build folder, and its bytes as one
// Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// The inline-script hash sources of one page, keyed like the table.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// A constant asset table. `entries` are sorted by key.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" per script file
  std::span<const PageHashes> page_hashes;

  // The entry with exactly that key, or nullptr. Thread: any.
  const AssetEntry* find(std::string_view key) const;
  // The plain bytes of that entry, decompressed on each call; nothing when there is no such
  // entry or its stream does not decompress. Thread: any.
  std::optional<std::string> get(std::string_view key) const;
  // The script hash list followed by the page's own list. Thread: any.
  std::vector<std::string> hashes(std::string_view key) const;
  // The stored (compressed) size of an entry, or nothing. Thread: any.
  std::optional<std::size_t> stored_size(std::string_view key) const;
};

// The table generated from the interface's build folder. Thread: any.
const AssetTable& embedded_assets();

// One answer to the web view.
struct AssetResponse {
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // the Content-Security-Policy header, pages only
};

// The content type for a file key, by its extension. Thread: any.
std::string_view mime_type_for(std::string_view key);

// Answers a request for `request_path` (the path component of the address, percent-escapes
// still encoded) from `table`: the file itself, else path + ".html", else
// path + "/index.html", else "/index.html" (each fallback logged at debug level). A page gets
// fresh nonces in place of its placeholders and `policy` completed with them and the script
// hashes. A table without "/index.html" answers an unknown path with an empty
// "text/plain" body. Thread: any.
AssetResponse serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                          std::string_view request_path);

// serve_asset over the embedded table with the compiled policy. Thread: any.
AssetResponse serve_asset(std::string_view request_path);

}  // namespace dravelin::config
