// The program's folders at start-up: the data directory, the web view's storage and cache, and
// what an older version left in them, made the user's alone before anything is written.
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/app.h"
#include "commands/autostart.h"
#include "common/private_files.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;

constexpr char kWebStorageFolder[] = "webkit";

// Moves the folder `from` to `to` when `from` is a real folder and nothing is at `to` yet.
// Returns whether it moved.
bool adopt_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return false;
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return false;
  if (!make_private_dir(to.parent_path())) return false;
  fs::rename(from, to, ec);
  return !ec;
}

}  // namespace

std::expected<fs::path, std::string> resolve_app_cache_dir(std::string_view identifier) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME names a directory"));
  }
  return base / std::string(identifier);
}

WebStorageDirs web_storage_dirs(const fs::path& data_dir, const fs::path& cache_dir) {
  return {data_dir / kWebStorageFolder,
          cache_dir.empty() ? fs::path() : cache_dir / kWebStorageFolder};
}

PrivateDataReport prepare_private_data(const fs::path& data_dir, const fs::path& cache_dir) {
  PrivateDataReport report;
  if (auto made = make_private_dir(data_dir); !made) {
    report.failure = made.error();
    return report;
  }
  // Before this program named them, the web engine kept its storage (the sign-in token among
  // it) and its cache in folders named after the program beside ours.
  const WebStorageDirs web = web_storage_dirs(data_dir, cache_dir);
  const std::string program(config::kPackageName);
  const auto adopt = [&](const fs::path& to) {
    const fs::path from = to.parent_path().parent_path() / program;
    if (adopt_folder(from, to)) {
      report.moved.push_back(from.string() + " to " + to.string());
    } else {
      report.tightened += tighten_private_tree(from);  // left by an older version after all
    }
    (void)make_private_dir(to);
  };
  adopt(web.data);
  if (!web.cache.empty()) adopt(web.cache);

  report.tightened += tighten_private_tree(data_dir);
  if (!web.cache.empty()) report.tightened += tighten_private_tree(cache_dir);
  if (const fs::path entry = autostart_entry_path(); !entry.empty()) {
    report.tightened += tighten_private_file(entry) ? 1 : 0;
  }
  return report;
}

}  // namespace dravelin::app
