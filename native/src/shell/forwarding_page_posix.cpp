// POSIX backend of the forwarding pages: a private folder, a new file from mkostemps, the
// removal of pages left behind, and the record of this process's own pages for its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "common/private_files.h"
#include "shell/forwarding_page.h"

namespace dravelin::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "open-";
constexpr std::string_view kSuffix = ".html";

// A character that stands for itself in an address, inside an HTML attribute, and in the
// address part of a refresh: no quote, no space, no angle bracket, no ampersand, no control.
bool plain_in_attribute(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '<' && c != '>' && c != '&' &&
         c != '`' && c != '\\';
}

void append_percent(std::string& out, unsigned char c) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[c >> 4]);
  out.push_back(kDigits[c & 0xF]);
}

// `url` as it can stand, unquoted, in an attribute and in a refresh's address part: every
// other byte percent-encoded, and "&" written as the entity (the browser reads it back as "&").
std::string attribute_address(std::string_view url) {
  std::string out;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '&') {
      out += "&amp;";
    } else if (plain_in_attribute(c)) {
      out.push_back(ch);
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

// Removes the pages in `dir` that were last changed more than `age` ago (zero: every page, even
// one dated ahead of the clock).
void remove_pages_older_than(const fs::path& dir, fs::file_time_type::duration age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    std::error_code time_error;
    if (age == fs::file_time_type::duration::zero()) {
      fs::remove(it->path(), time_error);
      continue;
    }
    const auto changed = fs::last_write_time(it->path(), time_error);
    if (!time_error && now - changed > age) fs::remove(it->path(), time_error);
  }
}

// The pages this process wrote and has not removed yet.
struct WrittenPages {
  std::mutex mutex;
  std::set<fs::path> paths;
};

WrittenPages& written_pages() {
  static auto* pages = new WrittenPages();  // never destroyed: the process ends by _Exit
  return *pages;
}

}  // namespace

bool opens_through_forwarding_page(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

std::string forwarding_page_html(std::string_view url) {
  const std::string address = attribute_address(url);
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         address + "\">\n<title>Dravelin</title>\n<p><a href=\"" + address +
         "\" rel=\"noreferrer\">Continue</a></p>\n";
}

std::string file_address(const fs::path& path) {
  std::string out = "file://";
  for (const char ch : path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

std::expected<fs::path, std::string> write_forwarding_page(const fs::path& dir,
                                                           std::string_view url) {
  if (auto made = make_private_dir(dir); !made) {
    return std::unexpected("create " + dir.string() + ": " + made.error());
  }
  remove_pages_older_than(dir, kForwardingPageLife);
  const std::string pattern =
      (dir / (std::string(kPrefix) + "XXXXXX" + std::string(kSuffix))).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // O_EXCL and mode 0600 come with mkostemps.
  const int fd = ::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("create a page in " + dir.string() + ": " + std::strerror(errno));
  const fs::path path(name.data());
  const std::string page = forwarding_page_html(url);
  int error = 0;
  for (std::string_view rest = page; error == 0 && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return std::unexpected("write " + path.string() + ": " + std::strerror(error));
  }
  WrittenPages& pages = written_pages();
  std::lock_guard guard(pages.mutex);
  pages.paths.insert(path);
  return path;
}

void remove_forwarding_page(const fs::path& path) {
  WrittenPages& pages = written_pages();
  std::lock_guard guard(pages.mutex);
  ::unlink(path.c_str());
  pages.paths.erase(path);
}

void remove_pages_at_exit() {
  WrittenPages& pages = written_pages();
  pages.mutex.lock();  // never unlocked: the process is ending
  for (const fs::path& path : pages.paths) ::unlink(path.c_str());
  pages.paths.clear();
}

void remove_left_pages(const fs::path& dir) {
  remove_pages_older_than(dir, fs::file_time_type::duration::zero());
}

}  // namespace dravelin::shell
