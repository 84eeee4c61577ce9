// Self-checking test of the Win32 window reader, cross-compiled and run under Wine. Exit code 0
// when every check passes. Started with "--host N" it is instead the window-owning helper: a
// copy of this executable under another name that shows window N of kHosts and waits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/platform/active_window.h"
#include "context/platform/win32/utf16_text.h"
#include "context/platform/window_names.h"

using dravelin::platform::get_active_window;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

// One helper window: the executable name it runs under, its title, and what a reading gives.
struct Host {
  const wchar_t* exe;
  const wchar_t* title;
  const char* app;   // expected app name, or nullptr when an error is expected
  const char* text;  // expected title, or the expected error
};

const Host kHosts[] = {
    {L"w\u00efndow_h\u00f6st.exe", L"  \u00dcn\u00efcode \u2014 \u65e5\u672c\u8a9e \u2603\u3000",
     "w\u00efndow_h\u00f6st", "\u00dcn\u00efcode \u2014 \u65e5\u672c\u8a9e \u2603"},
    {L"Tool.EXE.exe", L"plain", "Tool.EXE", "plain"},
    {L"other.exe", L"", "other", "Unknown"},
    {L"other.exe", L"   ", "other", ""},
    // Titled like the reader's own executable: refused although another process owns it.
    {L"other.exe", L"WIN32_READER_TEST", nullptr, "Own window is foreground"},
};

const wchar_t kClassName[] = L"DravelinReaderTestWindow";

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

HWND make_window(const wchar_t* title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, kClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                                100, nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  return window;
}

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

int run_host(int index) {
  make_window(kHosts[index].title);
  SetTimer(nullptr, 0, 60000, nullptr);  // never outlive a stuck test
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

std::wstring self_path() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::wstring(path.data(), length);
}

void check_pure_rules() {
  using dravelin::platform::strip_exe_suffix;
  const std::pair<const char16_t*, const char16_t*> strip_cases[] = {{u"Code.exe", u"Code"},
                                                                     {u"Spotify.exe", u"Spotify"},
                                                                     {u"a.exe.exe", u"a"},
                                                                     {u"x.exe.exe", u"x"},
                                                                     {u"setup.EXE", u"setup.EXE"},
                                                                     {u"Tool.EXE", u"Tool.EXE"},
                                                                     {u".exe", u""},
                                                                     {u"exe", u"exe"}};
  for (auto [name, stripped] : strip_cases) {
    check(strip_exe_suffix<char16_t>(name) == stripped,
          "strip .exe: " + dravelin::platform::utf16_to_utf8(name));
  }

  using dravelin::platform::utf16_to_utf8;
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  const char16_t lone_low[] = {0xDE00, u'z', 0};
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  const char16_t high_at_end[] = {u'q', 0xD83D, 0};
  check(utf16_to_utf8(lone_high) == "a\uFFFDb", "unpaired high surrogate becomes U+FFFD");
  check(utf16_to_utf8(lone_low) == "\uFFFDz", "unpaired low surrogate becomes U+FFFD");
  check(utf16_to_utf8(pair) == "\U0001F600", "surrogate pair decodes to one character");
  check(utf16_to_utf8(high_at_end) == "q\uFFFD", "high surrogate at the end becomes U+FFFD");
  check(dravelin::platform::trim_white_space(u"\u00a0\t x y\u2028\u3000") == u"x y",
        "White_Space trimmed at both ends only");
  check(dravelin::platform::trim_white_space(u"   ").empty(), "blanks trim to empty");
}

// Runs each host under its own executable name and reads its window.
void check_host_windows() {
  const std::wstring self = self_path();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (int index = 0; index < static_cast<int>(std::size(kHosts)); ++index) {
    const Host& host = kHosts[index];
    const std::string label = std::string("host window ") + std::to_string(index);
    const std::wstring exe = std::wstring(temp) + host.exe;
    CopyFileW(self.c_str(), exe.c_str(), FALSE);
    std::wstring command = L"\"" + exe + L"\" --host " + std::to_wstring(index);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      check(false, label + ": helper started");
      continue;
    }

    // Wait for the helper's window, bring it to the front, then read until it is in front.
    std::expected<dravelin::platform::ActiveWindow, std::string> result =
        std::unexpected(std::string("not read"));
    for (int attempt = 0; attempt < 200; ++attempt) {
      HWND window = nullptr;
      while ((window = FindWindowExW(nullptr, window, kClassName, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process.dwProcessId) break;
      }
      if (window != nullptr) {
        SetForegroundWindow(window);
        if (GetForegroundWindow() == window) {
          result = get_active_window();
          break;
        }
      }
      Sleep(100);
    }

    if (host.app != nullptr) {
      check(result.has_value(),
            label + ": read (" + (result ? std::string("ok") : result.error()) + ")");
      if (result) {
        check(result->app_name == host.app, label + ": app name '" + result->app_name + "'");
        check(result->window_title == host.text, label + ": title '" + result->window_title + "'");
      }
    } else {
      check(!result && result.error() == host.text,
            label + ": error '" + (result ? std::string("none") : result.error()) + "'");
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileW(exe.c_str());
  }
}

void check_own_window() {
  HWND window = make_window(L"Any title at all");
  std::expected<dravelin::platform::ActiveWindow, std::string> result =
      std::unexpected(std::string("not in front"));
  for (int attempt = 0; attempt < 100; ++attempt) {
    pump_messages();
    SetForegroundWindow(window);
    if (GetForegroundWindow() == window) {
      result = get_active_window();
      break;
    }
    Sleep(100);
  }
  check(!result && result.error() == "Own window is foreground",
        "own window refused (" + (result ? result->app_name : result.error()) + ")");
  DestroyWindow(window);
  pump_messages();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--host") == 0) return run_host(std::atoi(argv[2]));
  check_pure_rules();
  check_host_windows();
  check_own_window();
  std::printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
