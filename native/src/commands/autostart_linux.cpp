// The Linux backend of the login autostart entry: a desktop file in the XDG autostart folder.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "commands/autostart.h"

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
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return;
  // Written beside the entry and renamed over it, so a reader never sees half a file.
  const std::filesystem::path temp = entry.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return;
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Dravelin\n"
           "Exec="
        << *exec
        << "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "Terminal=false\n";
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, entry, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

void remove_autostart() {
  sync_autostart(false, {});
}

}  // namespace dravelin
