// Foreground-window reader for Windows: the foreground window's title and its process's
// executable base name, through the window and process functions of user32 and kernel32.
#include <windows.h>

// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "context/platform/active_window.h"
#include "context/platform/win32/utf16_text.h"
#include "context/platform/window_names.h"

namespace dravelin::platform {
namespace {

std::u16string_view as_u16(const wchar_t* units, std::size_t count) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(units), count};
}

// Lower-cased with the system's locale-independent case mapping.
std::u16string lower(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* source = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, length, nullptr,
                                   0, nullptr, nullptr, 0);
  if (needed <= 0) return std::u16string(text);
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, length,
                reinterpret_cast<wchar_t*>(out.data()), needed, nullptr, nullptr, 0);
  return out;
}

// Lower-cased file name of this program's executable without its last extension; empty when
// the path cannot be determined. The buffer grows until the whole path fits.
std::u16string own_executable_name() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD copied = GetModuleFileNameW(nullptr, path.data(), size);
    if (copied == 0) return {};
    if (copied < size) {
      return lower(executable_stem<char16_t>(as_u16(path.data(), copied)));
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::u16string ascii_u16(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

std::expected<ActiveWindow, std::string> get_active_window() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) return std::unexpected(kNoForegroundWindow);

  // Title: length plus one zero-filled units; nothing copied means no title.
  const int length = GetWindowTextLengthW(window);
  std::vector<wchar_t> title_buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int copied =
      GetWindowTextW(window, title_buffer.data(), static_cast<int>(title_buffer.size()));
  std::u16string title;
  if (copied <= 0) {
    title = u"Unknown";
  } else {
    title = trim_white_space(as_u16(title_buffer.data(), static_cast<std::size_t>(copied)));
  }

  std::u16string app;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) {
    app = u"Unknown";
  } else {
    const std::u16string by_pid = ascii_u16("PID:" + std::to_string(pid));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr || process == INVALID_HANDLE_VALUE) {
      app = by_pid;
    } else {
      wchar_t name[260] = {};
      const DWORD name_length = K32GetModuleBaseNameW(process, nullptr, name, 260);
      CloseHandle(process);
      app = name_length == 0 ? by_pid : strip_exe_suffix<char16_t>(as_u16(name, name_length));
    }
  }

  const std::u16string own = own_executable_name();
  if (is_own_window<char16_t>(lower(app), lower(title), own)) {
    return std::unexpected(kOwnWindowIsForeground);
  }
  return ActiveWindow{utf16_to_utf8(app), utf16_to_utf8(title)};
}

}  // namespace dravelin::platform
