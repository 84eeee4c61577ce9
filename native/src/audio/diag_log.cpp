// The diagnostic log writer and its start-up recreation.
#include "audio/diag_log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/diag_output.h"
#include "common/logging.h"
#include "common/utf8.h"
#include "common/version.h"

namespace dravelin {
namespace {

// Where the lines go and the header line a file started afresh begins with.
struct DiagTarget {
  std::string path;
  std::string fresh_start;  // the header line with its line feed
};

// Set once, read without a lock.
std::atomic<const DiagTarget*> g_diag_target{nullptr};

// Targets dropped by the test reset. A writer on another thread may still be reading one, so
// they are kept (and stay reachable) until the process ends.
std::vector<std::unique_ptr<const DiagTarget>>& retired_targets() {
  static std::vector<std::unique_ptr<const DiagTarget>> retired;
  return retired;
}

// Something else stood at the log's name (a link, a FIFO): the file that replaced it is said in
// the application log.
void warn_replaced(std::string_view path) {
  log::warn(log::kAudio,
            "[dravelin:audio] {} was a link or not a plain file of ours: replaced by a new file",
            log::escaped(path));
}

void set_diag_log_target(std::string path, std::string fresh_start) {
  const DiagTarget* expected = nullptr;
  auto* fresh = new DiagTarget{std::move(path), std::move(fresh_start)};
  if (!g_diag_target.compare_exchange_strong(expected, fresh)) delete fresh;
}

}  // namespace

void write_diag_log(std::string_view message) {
  // One call, one line: a device name or an error text from outside cannot add another.
  const std::string clean = log::without_controls(message);
  std::string line;
  line.reserve(kDiagTag.size() + clean.size() + 1);
  line.append(kDiagTag).append(clean).push_back('\n');
  write_to_stderr(line);

  const DiagTarget* target = g_diag_target.load(std::memory_order_acquire);
  if (target == nullptr) return;
  if (append_to_file_capped(target->path.c_str(), line, kMaxDiagLogBytes, target->fresh_start)) {
    warn_replaced(target->path);
  }
}

void write_to_stderr(std::string_view line) {
  // One write per line so lines from the main and the output thread never interleave.
  write_standard_error(line);
}

void recreate_diag_log(const std::filesystem::path& data_dir) {
  // The header goes to the file itself; only the remembered path is the lossy text.
  const std::filesystem::path file = data_dir / kDiagLogFileName;
  std::string header = diag_log_header(std::chrono::system_clock::now()) + "\n";
  const bool replaced = replace_file(file.c_str(), header);
  set_diag_log_target(utf8::repair(file.string()), std::move(header));
  if (replaced) warn_replaced(file.string());
}

std::optional<std::string> diag_log_path() {
  const DiagTarget* target = g_diag_target.load(std::memory_order_acquire);
  if (target == nullptr) return std::nullopt;
  return target->path;
}

std::string diag_log_header(std::chrono::system_clock::time_point now) {
  return "=== Dravelin v" + std::string(kVersion) + " started at " + format_diag_time(now) + " ===";
}

std::string format_diag_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(time);
  const auto frac = duration_cast<nanoseconds>(time - whole).count();
  const auto day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss clock{whole - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out(buf);
  if (frac != 0) {
    char digits[24];
    if (frac % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    }
    out += digits;
  }
  out += 'Z';
  return out;
}

void reset_diag_log_path_for_testing() {
  if (const DiagTarget* old = g_diag_target.exchange(nullptr, std::memory_order_acq_rel)) {
    retired_targets().emplace_back(old);
  }
}

}  // namespace dravelin
