// Whole-program figures against Debian's headless Chromium showing the same built page:
// memory of the process and all its descendants 10 s after the start (hidden) and 10 s after the
// window was shown, and the time from launch to the page's load event. Everything runs on a
// private Xvfb with trayer; no sound server is used.
//
// Memory is given two ways. PSS (proportional set size) summed over the tree splits every
// shared page among all processes on the machine that map it, so another WebKit program
// running at the same time takes part of our library pages off our figure. Pages-once counts
// each physical page that the tree has resident exactly once, found through /proc/PID/pagemap
// (page frame numbers need root): what the tree costs the machine however many other programs
// share its libraries. Before each figure the machine is searched for other processes mapping
// the WebKit library; the benchmark refuses to run while there are any, unless told to go on
// with --allow-other-webkit, and then marks every PSS figure as split.
//
// The load time is measured the same way on both sides: from just before the process is
// started to the page's own load event (performance.timeOrigin + loadEventStart), read by
// script once it has run: in the program through its web view, in Chromium over the
// DevTools pipe. Both start with a fresh data directory or profile; the figure is the median.
//
// Run: program_bench [--allow-other-webkit] [--benchmark_filter=...]. The reported counters are
// MiB and ms; the last lines compare the program with Chromium. It exits with 77 (skipped),
// saying why, when it is not run as root or other WebKit programs run without the flag.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "auth_server/port_keeper.h"
#include "common/logging.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "shell/testing/harness.h"
#include "shell/testing/processes.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravelin::testing::Child;

namespace {

constexpr auto kSettle = 10s;
constexpr int kLoadRuns = 7;

// Both sides report the load event the same way: the page's own navigation timing, as epoch
// milliseconds (empty until the load event has run; the initial blank document never counts).
constexpr char kLoadEventScript[] =
    "(() => { const n = performance.getEntriesByType('navigation')[0];"
    " return location.protocol !== 'about:' && n && n.loadEventEnd > 0 ?"
    " String(performance.timeOrigin + n.loadEventStart) : ''; })()";

std::map<std::string, double> g_results;  // figure name -> value, for the comparison lines

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every descendant of `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [begin, end] = children.equal_range(out[i]);
    for (auto it = begin; it != end; ++it) out.push_back(it->second);
  }
  return out;
}

// Whether `proc` (a /proc/PID folder) is the program's own keeper of sign-in ports: the
// program's executable, so it maps the WebKit library, but it never runs any of it.
bool is_port_keeper(const fs::path& proc) {
  std::ifstream cmdline(proc / "cmdline");
  std::string first, second;
  std::getline(cmdline, first, '\0');
  std::getline(cmdline, second, '\0');
  return second == dravelin::auth_server::kPortKeeperArgument;
}

// The KiB of the WebKit library's pages that process `proc` (a /proc/PID folder) has resident
// and shares with others: what its mapping takes off the PSS of every other process that maps
// them.
long webkit_shared_kib(const fs::path& proc) {
  std::ifstream smaps(proc / "smaps");
  std::string line;
  bool in_webkit = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    const auto dash = line.find('-');
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        dash != std::string::npos && line.find(' ') > dash) {
      in_webkit = line.find("libwebkit2gtk") != std::string::npos ||
                  line.find("libjavascriptcoregtk") != std::string::npos;
    } else if (in_webkit &&
               (line.starts_with("Shared_Clean:") || line.starts_with("Shared_Dirty:"))) {
      kib += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return kib;
}

long g_keeper_shared_kib = 0;  // the most WebKit a keeper shared while a figure was taken

// Processes outside `ours` that map the WebKit library (or its JavaScriptCore), by pid and
// name. The program's own keeper of sign-in ports (left for up to 10 minutes after a sign-in)
// is no other WebKit program: it is named on standard error with the WebKit pages it shares,
// which it takes off our PSS figures, and those figures are marked.
std::vector<std::string> other_webkit_processes(const std::vector<pid_t>& ours) {
  std::vector<std::string> found;
  long keepers_shared = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid() || std::find(ours.begin(), ours.end(), pid) != ours.end()) continue;
    if (is_port_keeper(entry.path())) {
      const long shared = webkit_shared_kib(entry.path());
      std::fprintf(stderr,
                   "(process %s is the program's sign-in port keeper: it shares %ld KiB of "
                   "WebKit pages, so PSS reads up to half that low; pages-once is exact)\n",
                   name.c_str(), shared);
      keepers_shared += shared;
      continue;
    }
    std::ifstream maps(entry.path() / "maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libwebkit2gtk") != std::string::npos ||
          line.find("libwebkitgtk") != std::string::npos) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm") >> std::ws, comm);
        found.push_back(name + " " + comm);
        break;
      }
    }
  }
  g_keeper_shared_kib = std::max(g_keeper_shared_kib, keepers_shared);
  return found;
}

bool g_allow_other_webkit = false;
bool g_pss_split = false;  // some PSS figure was taken while others mapped WebKit

// Checks the machine before a memory figure of the tree under `root`. False: the figure must
// not be reported (the caller skips). Loud either way when others map WebKit.
bool webkit_alone(pid_t root) {
  const auto others = other_webkit_processes(process_tree(root));
  if (others.empty()) return true;
  std::fprintf(stderr, "\n!!! %zu other process(es) map the WebKit library:", others.size());
  for (const auto& o : others) std::fprintf(stderr, " [%s]", o.c_str());
  std::fprintf(stderr, "\n!!! PSS splits their shared pages with ours and reads too low.\n");
  if (!g_allow_other_webkit) {
    std::fprintf(stderr, "!!! Not reporting. Stop them, or pass --allow-other-webkit.\n");
    return false;
  }
  g_pss_split = true;
  return true;
}

// Resident memory of the tree under `root` with each physical page counted once, in MiB:
// every present page of every mapping that has any resident memory, by its frame number.
double tree_pages_once_mib(pid_t root) {
  std::unordered_set<std::uint64_t> frames;
  const long page = sysconf(_SC_PAGESIZE);
  for (pid_t pid : process_tree(root)) {
    const auto dir = fs::path("/proc") / std::to_string(pid);
    std::ifstream smaps(dir / "smaps");
    const int pagemap = open((dir / "pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) continue;
    std::string line;
    std::uint64_t start = 0, end = 0;
    std::vector<std::uint64_t> entries;
    while (std::getline(smaps, line)) {
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          line.find('-') != std::string::npos && line.find(':') > line.find('-')) {
        start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        continue;
      }
      if (line.rfind("Rss:", 0) != 0 || std::atol(line.c_str() + 4) == 0) continue;
      const std::uint64_t count = (end - start) / static_cast<std::uint64_t>(page);
      entries.resize(count);
      const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
      const off_t offset = static_cast<off_t>(start / page * sizeof(std::uint64_t));
      if (pread(pagemap, entries.data(), static_cast<std::size_t>(bytes), offset) != bytes)
        continue;
      for (std::uint64_t e : entries) {
        const std::uint64_t frame = e & ((1ull << 55) - 1);
        if ((e >> 63) & 1 && frame != 0) frames.insert(frame);
      }
    }
    close(pagemap);
  }
  return static_cast<double>(frames.size()) * static_cast<double>(page) / (1024.0 * 1024.0);
}

// Summed PSS in MiB of the tree under `root`, and its process count.
std::pair<double, int> tree_pss_mib(pid_t root) {
  double kib = 0;
  int count = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    bool counted = false;
    while (rollup >> key) {
      if (key == "Pss:") {
        double value;
        rollup >> value;
        kib += value;
        counted = true;
        break;
      }
      rollup.ignore(1 << 20, '\n');
    }
    count += counted ? 1 : 0;
  }
  return {kib / 1024.0, count};
}

fs::path dist_dir() {
  return fs::path(DRAVELIN_SOURCE_DIR) / "dist";
}

// One private desktop for the whole run.
struct Desktop {
  dravelin::testing::Xvfb xvfb;
  dravelin::testing::TempDir home;
  std::optional<Child> trayer;
  std::map<std::string, std::string> env;

  Desktop() {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    trayer.emplace(dravelin::testing::start_tray_host());
    // A session of its own: a copy already running for the user is none of its business.
    fs::create_directories(home.path() / "runtime");
    fs::permissions(home.path() / "runtime", fs::perms::owner_all);
    env = {{"DISPLAY", xvfb.display()},
           {"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home.path() / "data").string()},
           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
           {"XDG_CACHE_HOME", (home.path() / "cache").string()},
           {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
           {"NO_AT_BRIDGE", "1"},
           {"SDL_AUDIODRIVER", "pulseaudio"},
           {"PULSE_SERVER", "unix:/nonexistent"}};
  }
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_ProgramMemory(benchmark::State& state) {
  auto& d = desktop();
  for (auto _ : state) {
    fs::remove_all(d.home.path() / "data");
    Child program({DRAVELIN_BINARY}, d.env, "/dev/null", "/dev/null");
    std::this_thread::sleep_for(kSettle);
    if (!webkit_alone(program.pid())) {
      state.SkipWithError("other processes map WebKit");
      return;
    }
    const auto [hidden, hidden_count] = tree_pss_mib(program.pid());
    const double hidden_once = tree_pages_once_mib(program.pid());
    const auto icon = dravelin::testing::wait_for_tray_icon("dravelin");
    if (!icon) {
      state.SkipWithError("no tray icon");
      return;
    }
    dravelin::testing::click(*icon, 1);
    std::this_thread::sleep_for(kSettle);
    if (!webkit_alone(program.pid())) {
      state.SkipWithError("other processes map WebKit");
      return;
    }
    const auto [shown, shown_count] = tree_pss_mib(program.pid());
    const double shown_once = tree_pages_once_mib(program.pid());
    state.counters["pss_hidden_mib"] = hidden;
    state.counters["pss_shown_mib"] = shown;
    state.counters["once_hidden_mib"] = hidden_once;
    state.counters["once_shown_mib"] = shown_once;
    state.counters["processes"] = shown_count;
    g_results["program_pss_hidden"] = hidden;
    g_results["program_pss_shown"] = shown;
    g_results["program_once_hidden"] = hidden_once;
    g_results["program_once_shown"] = shown_once;
    (void)hidden_count;
  }
}
BENCHMARK(BM_ProgramMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Child mode: starts the program the way its entry does (browser variable, file log, context,
// shell, services, start-up hook) in this process and prints the epoch time of the page's
// load event.
int load_child() {
  using namespace dravelin;
  setenv(std::string(app::kBrowserArgsVariable).c_str(),
         std::string(app::kBrowserArgsValue).c_str(), 1);
  if (auto data_dir = app::resolve_app_data_dir(config::kIdentifier)) {
    log::start_file_log(*data_dir / "logs");
  }
  StateRegistry registry;
  const auto context = config::build_app_context(config::embedded_assets());
  auto handle = std::make_shared<app::ShellAppHandle>();
  auto engine = shell::create_engine(app::shell_options(context, registry, handle, false));
  if (!engine) return 2;
  for (auto& [name, settings] : app::shell_services(context)) {
    (*engine)->register_service(name, settings);
  }
  handle->attach(**engine);
  auto& e = **engine;
  std::string loaded;
  testing::run_with(
      e,
      [&] {
        testing::pump_until(
            [&] {
              loaded = testing::eval(e, kLoadEventScript);
              return !loaded.empty() && !loaded.starts_with("error");
            },
            30s);
      },
      [&](shell::Application& a) { app::setup_app(a, registry); });
  std::printf("%s\n", loaded.c_str());
  std::fflush(stdout);
  _exit(0);
}

void BM_ProgramLoad(benchmark::State& state) {
  auto& d = desktop();
  std::vector<double> runs;
  for (auto _ : state) {
    fs::remove_all(d.home.path() / "data");
    const auto out = d.home.path() / "load";
    fs::remove(out);
    const double launched = epoch_ms();
    Child child({"/proc/self/exe", "--load-child"}, d.env, out, "/dev/null");
    child.wait(60s);
    // The child's log lines come first; its last line is the load time.
    auto text = dravelin::testing::read_file(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const double loaded = std::atof(text.substr(text.rfind('\n') + 1).c_str());
    if (loaded <= 0) {
      state.SkipWithError("the page did not report its load event");
      return;
    }
    const double ms = loaded - launched;
    state.SetIterationTime(ms / 1000.0);
    runs.push_back(ms);
  }
  state.counters["median_ms"] = median(runs);
  g_results["program_load_ms"] = median(runs);
}
BENCHMARK(BM_ProgramLoad)->Iterations(kLoadRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

// Serves dist/ over loopback HTTP for Chromium; returns the server and its address.
std::pair<std::optional<Child>, std::string> serve_dist() {
  auto& d = desktop();
  const auto log = d.home.path() / "http.log";
  fs::remove(log);
  std::optional<Child> server;
  server.emplace(std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind",
                                          "127.0.0.1", "--directory", dist_dir().string()},
                 std::map<std::string, std::string>{}, log, log);
  std::smatch port;
  std::string text;
  const std::regex pattern("port ([0-9]+)");
  dravelin::testing::wait_until(
      [&] {
        text = dravelin::testing::read_file(log);
        return std::regex_search(text, port, pattern);
      },
      10s);
  if (port.empty()) return {std::nullopt, ""};
  return {std::move(server), "http://127.0.0.1:" + port[1].str() + "/index.html"};
}

std::vector<std::string> chromium_args(const fs::path& profile) {
  return {"chromium",
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile.string()};
}

void BM_ChromiumMemory(benchmark::State& state) {
  auto& d = desktop();
  auto [server, url] = serve_dist();
  if (!server) {
    state.SkipWithError("no page server");
    return;
  }
  for (auto _ : state) {
    dravelin::testing::TempDir profile;
    auto args = chromium_args(profile.path());
    args.push_back(url);
    Child browser(args, d.env, "/dev/null", "/dev/null");
    std::this_thread::sleep_for(kSettle);
    const auto [pss, count] = tree_pss_mib(browser.pid());
    const double once = tree_pages_once_mib(browser.pid());
    state.counters["pss_mib"] = pss;
    state.counters["once_mib"] = once;
    state.counters["processes"] = count;
    g_results["chromium_pss"] = pss;
    g_results["chromium_once"] = once;
  }
}
BENCHMARK(BM_ChromiumMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Chromium driven over --remote-debugging-pipe (it reads commands on fd 3 and writes on fd 4,
// each message ending in a NUL): finds the page, attaches to it and evaluates the load-event
// script until the page reports it.
class DevToolsPipe {
 public:
  DevToolsPipe(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env) {
    int to_browser[2];
    int from_browser[2];
    if (pipe(to_browser) != 0 || pipe(from_browser) != 0) return;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      dup2(to_browser[0], 3);
      dup2(from_browser[1], 4);
      for (int fd = 5; fd < 1024; ++fd) close(fd);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(to_browser[0]);
    close(from_browser[1]);
    write_ = to_browser[1];
    read_ = from_browser[0];
  }
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;
  ~DevToolsPipe() {
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends one command and returns its answer (null on error or time-out); events are dropped.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& session = {}) {
    nlohmann::json message{{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    const auto text = message.dump() + '\0';
    if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0')) {
        auto answer = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (answer.is_object() && answer.value("id", 0) == id_) {
          return answer.contains("result") ? answer["result"] : nlohmann::json();
        }
      }
      pollfd fd{read_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char chunk[65536];
      const auto got = ::read(read_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int write_ = -1;
  int read_ = -1;
  int id_ = 0;
  std::string buffer_;
};

void BM_ChromiumLoad(benchmark::State& state) {
  auto& d = desktop();
  auto [server, url] = serve_dist();
  if (!server) {
    state.SkipWithError("no page server");
    return;
  }
  std::vector<double> runs;
  for (auto _ : state) {
    dravelin::testing::TempDir profile;
    auto args = chromium_args(profile.path());
    args.push_back("--remote-debugging-pipe");
    args.push_back(url);
    const double launched = epoch_ms();
    DevToolsPipe browser(args, d.env);
    std::string session;
    std::string loaded;
    dravelin::testing::wait_until(
        [&] {
          if (session.empty()) {
            const auto targets = browser.call("Target.getTargets");
            for (const auto& target : targets.value("targetInfos", nlohmann::json::array())) {
              if (target.value("type", "") != "page") continue;
              const auto attached = browser.call(
                  "Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
              session = attached.value("sessionId", "");
              break;
            }
            if (session.empty()) return false;
          }
          const auto result =
              browser.call("Runtime.evaluate",
                           {{"expression", kLoadEventScript}, {"returnByValue", true}}, session);
          if (result.contains("result")) loaded = result["result"].value("value", "");
          return !loaded.empty();
        },
        30s);
    const double at = std::atof(loaded.c_str());
    if (at <= 0) {
      state.SkipWithError("chromium did not report the page's load event");
      return;
    }
    state.SetIterationTime((at - launched) / 1000.0);
    runs.push_back(at - launched);
  }
  state.counters["median_ms"] = median(runs);
  g_results["chromium_load_ms"] = median(runs);
}
BENCHMARK(BM_ChromiumLoad)->Iterations(kLoadRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--load-child") return load_child();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--allow-other-webkit") {
      g_allow_other_webkit = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  // The exit code of a benchmark that did not run, which scripts/bench.sh reports as skipped
  // with the reason in the last line.
  constexpr int kSkipped = 77;
  if (geteuid() != 0) {
    std::fprintf(stderr, "program_bench: skipped: reading page frame numbers needs root\n");
    return kSkipped;
  }
  if (const auto others = other_webkit_processes({}); !others.empty() && !g_allow_other_webkit) {
    for (const auto& o : others) std::fprintf(stderr, "  %s\n", o.c_str());
    std::fprintf(stderr,
                 "program_bench: skipped: %zu other process(es) map the WebKit library (listed "
                 "above), so PSS would read too low; stop them or pass --allow-other-webkit\n",
                 others.size());
    return kSkipped;
  }
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* what, const char* ours, const char* theirs, const char* goal) {
    if (!g_results.contains(ours) || !g_results.contains(theirs)) return;
    const double r = g_results[ours] / g_results[theirs];
    std::printf("%s: %.1f vs %.1f = %.2fx of Chromium (%s)\n", what, g_results[ours],
                g_results[theirs], r, goal);
  };
  const std::string keeper_note = "SPLIT WITH THE PROGRAM'S SIGN-IN PORT KEEPER: reads up to " +
                                  std::to_string(g_keeper_shared_kib / 2 / 1024) + " MiB too low";
  const char* pss_note = g_pss_split ? "SPLIT WITH OTHER WEBKIT PROCESSES: reads too low"
                         : g_keeper_shared_kib > 0 ? keeper_note.c_str()
                                                   : "no goal; pages-once is the measure";
  ratio("PSS hidden (MiB)", "program_pss_hidden", "chromium_pss", pss_note);
  ratio("PSS shown (MiB)", "program_pss_shown", "chromium_pss", pss_note);
  ratio("pages-once hidden (MiB)", "program_once_hidden", "chromium_once", "goal <= 0.5x");
  ratio("pages-once shown (MiB)", "program_once_shown", "chromium_once", "goal <= 0.5x");
  ratio("launch to load event (ms)", "program_load_ms", "chromium_load_ms",
        "no goal: WebKitGTK's own start is the floor");
  return 0;
}
