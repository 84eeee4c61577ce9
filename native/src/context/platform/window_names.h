// Name rules shared by every window-reader backend, written for any character type so the
// Win32 backend can use them on UTF-16 text.
#pragma once

#include <string>
#include <string_view>

namespace dravelin::platform {

// Removes the suffix ".exe" as often as the name ends with it, case-sensitively:
// "Code.exe" -> "Code", "a.exe.exe" -> "a", "setup.EXE" unchanged, ".exe" -> "".
template <class CharT>
std::basic_string<CharT> strip_exe_suffix(std::basic_string_view<CharT> name) {
  static constexpr CharT kExe[] = {CharT('.'), CharT('e'), CharT('x'), CharT('e')};
  const std::basic_string_view<CharT> exe(kExe, 4);
  while (name.ends_with(exe)) name.remove_suffix(exe.size());
  return std::basic_string<CharT>(name);
}

// The program's own name for the own-window test: the file name of `exe_path` without its
// last extension ("/opt/x/Dravelin" -> "Dravelin", "C:\\a\\Dravelin.exe" -> "Dravelin").
template <class CharT>
std::basic_string<CharT> executable_stem(std::basic_string_view<CharT> exe_path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < exe_path.size(); ++i) {
    if (exe_path[i] == CharT('/') || exe_path[i] == CharT('\\')) start = i + 1;
  }
  exe_path.remove_prefix(start);
  const auto dot = exe_path.rfind(CharT('.'));
  if (dot != std::basic_string_view<CharT>::npos && dot > 0) exe_path = exe_path.substr(0, dot);
  return std::basic_string<CharT>(exe_path);
}

// The own-window test on lower-cased texts: the name or the title equals the program's own
// lower-cased executable name. An unknown own name (empty) matches nothing, so a blank title
// is not taken for the program's window.
template <class CharT>
bool is_own_window(std::basic_string_view<CharT> lower_app,
                   std::basic_string_view<CharT> lower_title,
                   std::basic_string_view<CharT> lower_own) {
  return !lower_own.empty() && (lower_app == lower_own || lower_title == lower_own);
}

}  // namespace dravelin::platform
