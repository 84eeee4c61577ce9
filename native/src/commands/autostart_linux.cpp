// The Linux backend of the login autostart entry: a desktop file in the XDG autostart folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/autostart.h"
#include "common/private_files.h"

namespace dravelin {
namespace {

// The path as one quoted argument of the entry's Exec key: inside the quotes '"', '`', '$'
// and '\\' get a backslash, then every backslash is doubled (the key's own string escaping)
// and '%' is doubled (field codes). A path holding a line break cannot be written: nullopt.
std::optional<std::string> quote_exec(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::filesystem::path autostart_entry_path() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "autostart" / "dravelin.desktop";
}

std::filesystem::path current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

void sync_autostart(bool enabled, const std::filesystem::path& exec_path) {
  const std::filesystem::path entry = autostart_entry_path();
  if (entry.empty()) return;
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(entry, ec);
    return;
  }
  const std::optional<std::string> exec = quote_exec(exec_path.string());
  if (exec_path.empty() || !exec) return;
  // A folder made here is the user's alone; one that exists is theirs to keep as it is.
  if (!make_private_dir(entry.parent_path())) return;
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dravelin\n"
      "Exec=" +
      *exec +
      "\n"
      "X-GNOME-Autostart-enabled=true\n"
      "Terminal=false\n";
  // Written beside the entry and renamed over it, so a reader never sees half a file. The
  // temporary file is a new one (O_CREAT|O_EXCL, 0600) under a name nobody can guess, so nothing
  // planted beside the entry is written through.
  const std::string pattern = entry.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  const std::filesystem::path temp(name.data());
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) written = false;
  if (written) std::filesystem::rename(temp, entry, ec);
  if (!written || ec) std::filesystem::remove(temp, ec);
}

void remove_autostart() {
  sync_autostart(false, {});
}

}  // namespace dravelin
