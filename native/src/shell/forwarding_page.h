// The short-lived page through which the shell opens a web address in the browser. An address
// given to the opener as an argument shows in the argument lists of the opener and the browser,
// which every local user can read (/proc/PID/cmdline on Linux); a sign-in address carries a
// secret. So the shell writes a page that sends the browser on to the address into a folder of
// the user's alone and opens that page instead: only its file name reaches an argument list.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravelin::shell {

// How long a forwarding page is kept: far longer than a browser takes to start and read it.
inline constexpr std::chrono::minutes kForwardingPageLife{2};

// Whether the shell opens `url` through a forwarding page: http and https addresses.
bool opens_through_forwarding_page(std::string_view url);

// The HTML of a page that sends the browser on to `url` at once (and offers it as a link),
// without telling the address it came from. Thread: any.
std::string forwarding_page_html(std::string_view url);

// The file:// address of the absolute path `path`, each byte that may not stand in an address
// percent-encoded. Thread: any.
std::string file_address(const std::filesystem::path& path);

// Writes the forwarding page for `url` to a new file in `dir` (made 0700 when missing): 0600,
// made exclusively under a name nobody can guess. Returns its path. First removes the pages in
// `dir` older than kForwardingPageLife, which a run that ended early left behind. Fails with the
// system's error text. Thread: any.
std::expected<std::filesystem::path, std::string> write_forwarding_page(
    const std::filesystem::path& dir, std::string_view url);

// Removes the forwarding page at `path` (a page that is gone already is no failure).
// Thread: any.
void remove_forwarding_page(const std::filesystem::path& path);

// Removes every forwarding page that this process wrote and has not removed yet: a sign-in
// page holds its attempt's state, so none outlives the program that wrote it. From this call on
// writing a page blocks for good. Thread: any; only on the way out, once (a second call waits
// for the end).
void remove_pages_at_exit();

// Removes every forwarding page in `dir`, whatever its age: what a run that ended unseen (a
// crash, SIGKILL) left. Only for the one running copy, at its start. Thread: any.
void remove_left_pages(const std::filesystem::path& dir);

}  // namespace dravelin::shell
