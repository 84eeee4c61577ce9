// Build-time asset packer: turns the web interface's build folder into a C++ source holding a
// constant table of Brotli-compressed files, the script hash list and the per-page inline
// script hash lists, so the program carries its interface and reads nothing from disk.
//
//   dravelin_asset_packer <input-dir> <output.cpp> <function-name>
//
// The output defines `const AssetTable& dravelin::config::<function-name>()` (see
// config/assets.h). It prints the stored size of each script and style sheet. Exit code 1 with
// a message on standard error when the folder cannot be read or the output cannot be written.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;  // "/" + relative path with "/" separators
  std::string plain;
  std::string packed;
  std::vector<std::string> inline_hashes;  // pages only
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = std::move(buffer).str();
  return !in.bad();
}

// One Brotli stream at the highest quality; the build runs once, the program carries it always.
bool compress(const std::string& plain, std::string& packed) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  packed.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(packed.data()))) {
    return false;
  }
  packed.resize(size);
  return true;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'", the form a security policy takes.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view s) { return key.ends_with(s); });
}

bool is_script(std::string_view key) {
  return ends_with_any(key, {".js", ".mjs"});
}
bool is_style(std::string_view key) {
  return key.ends_with(".css");
}
bool is_page(std::string_view key) {
  return ends_with_any(key, {".html", ".htm"});
}

// Whether a start tag's attribute text names a "src" attribute.
bool has_src_attribute(std::string_view attributes) {
  const std::string text = lower(attributes);
  for (std::size_t at = text.find("src"); at != std::string::npos; at = text.find("src", at + 1)) {
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
    std::size_t after = at + 3;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (starts && after < text.size() && text[after] == '=') return true;
  }
  return false;
}

// Hash sources of the inline scripts of a page (script elements without a src attribute).
std::vector<std::string> inline_script_hashes(const std::string& page) {
  std::vector<std::string> hashes;
  const std::string text = lower(page);
  std::size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = text.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::size_t close = text.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string_view attributes(page.data() + at + 7, tag_end - at - 7);
    if (!has_src_attribute(attributes)) {
      hashes.push_back(
          hash_source(std::string_view(page).substr(tag_end + 1, close - tag_end - 1)));
    }
    at = close;
  }
  return hashes;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : "")
        << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
}

void write_table(std::ostream& out, const std::vector<File>& files,
                 const std::vector<std::string>& script_hashes, const std::string& function,
                 const fs::path& input) {
  out << "// Generated at build time by dravelin_asset_packer from " << input.filename().string()
      << "/; do not edit.\n#include \"config/assets.h\"\n\nnamespace dravelin::config {\n"
      << "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].plain.size() << " bytes, stored "
        << files[i].packed.size() << "\nconst std::uint8_t kData" << i << "[] = {";
    write_bytes(out, files[i].packed);
    out << "\n};\n\n";
  }
  out << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_string(files[i].key) << ", {kData" << i << ", sizeof kData" << i
        << "}},\n";
  }
  out << "};\n\n";

  const std::string no_hashes = "std::span<const std::string_view>{}";
  std::string script_list = no_hashes;
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : script_hashes) out << "    " << cpp_string(h) << ",\n";
    out << "};\n\n";
    script_list = "kScriptHashes";
  }

  std::vector<std::string> page_rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!is_page(files[i].key)) continue;
    std::string list = no_hashes;
    if (!files[i].inline_hashes.empty()) {
      out << "constexpr std::string_view kPageHashes" << i << "[] = {\n";
      for (const std::string& h : files[i].inline_hashes) out << "    " << cpp_string(h) << ",\n";
      out << "};\n";
      list = "kPageHashes" + std::to_string(i);
    }
    page_rows.push_back("{" + cpp_string(files[i].key) + ", " + list + "}");
  }
  std::string page_list = "std::span<const PageHashes>{}";
  if (!page_rows.empty()) {
    out << "constexpr PageHashes kPages[] = {\n";
    for (const std::string& row : page_rows) out << "    " << row << ",\n";
    out << "};\n";
    page_list = "kPages";
  }

  out << "\n}  // namespace\n\nconst AssetTable& " << function << "() {\n"
      << "  static constexpr AssetTable kTable{kEntries, " << script_list << ", " << page_list
      << "};\n  return kTable;\n}\n\n}  // namespace dravelin::config\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: dravelin_asset_packer <input-dir> <output.cpp> <function-name>\n";
    return 1;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];

  std::error_code ec;
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File file;
    file.key = "/" + it->path().lexically_relative(input).generic_string();
    if (!read_file(it->path(), file.plain)) {
      std::cerr << "dravelin_asset_packer: cannot read " << it->path().string() << "\n";
      return 1;
    }
    if (!compress(file.plain, file.packed)) {
      std::cerr << "dravelin_asset_packer: cannot compress " << it->path().string() << "\n";
      return 1;
    }
    if (is_page(file.key)) file.inline_hashes = inline_script_hashes(file.plain);
    files.push_back(std::move(file));
  }
  if (ec) {
    std::cerr << "dravelin_asset_packer: cannot read " << input.string() << ": " << ec.message()
              << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string> script_hashes;
  std::size_t stored = 0, plain = 0;
  for (const File& file : files) {
    stored += file.packed.size();
    plain += file.plain.size();
    if (is_script(file.key)) {
      script_hashes.push_back(hash_source(file.plain));
      std::cout << "stored script: " << file.packed.size() << " bytes (" << file.key << ", "
                << file.plain.size() << " plain)\n";
    } else if (is_style(file.key)) {
      std::cout << "stored style sheet: " << file.packed.size() << " bytes (" << file.key << ", "
                << file.plain.size() << " plain)\n";
    }
  }
  std::cout << "stored assets: " << files.size() << " files, " << stored << " bytes (" << plain
            << " plain)\n";

  std::ostringstream table;
  write_table(table, files, script_hashes, function, input);
  const std::string text = std::move(table).str();
  // An unchanged table is left untouched, so a rebuilt but identical interface does not
  // recompile and relink the program (the build only looks at the file's time).
  {
    std::ifstream existing(output, std::ios::binary);
    if (existing) {
      std::string previous((std::istreambuf_iterator<char>(existing)), {});
      if (previous == text) return 0;
    }
  }

  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "dravelin_asset_packer: cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "dravelin_asset_packer: cannot write " << output.string() << ": " << ec.message()
              << "\n";
    return 1;
  }
  return 0;
}
