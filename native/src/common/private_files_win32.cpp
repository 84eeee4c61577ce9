// Win32 backend of the program's private files. The per-user application-data folders carry the
// user's own access list, which new files and folders inherit, so there is no mask to set and
// nothing to tighten; a link planted in a file's place is a reparse point, which is opened as
// itself, never followed, and replaced.
#include <windows.h>

#include <system_error>

#include "common/private_files.h"

namespace dravelin {
namespace {

std::string error_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr): a stored HANDLE
}

// Opens `path` for writing with `disposition`, never through a reparse point.
HANDLE open_no_follow(const std::filesystem::path& path, DWORD disposition) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_plain_file(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1 && ::GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

void restrict_new_files() {}

void restore_startup_file_mask() {}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::size_t tighten_private_tree(const std::filesystem::path&) {
  return 0;
}

bool tighten_private_file(const std::filesystem::path&) {
  return false;
}

std::expected<PrivateFile, std::string> PrivateFile::open(const std::filesystem::path& path,
                                                          Mode mode) {
  HANDLE handle = open_no_follow(path, OPEN_ALWAYS);
  if (handle != INVALID_HANDLE_VALUE && is_plain_file(handle)) {
    if (mode == Mode::kTruncate && !::SetEndOfFile(handle)) {
      const DWORD saved = ::GetLastError();
      ::CloseHandle(handle);
      return std::unexpected(error_text(saved));
    }
    return PrivateFile(reinterpret_cast<std::intptr_t>(handle), false);
  }
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(error_text(::GetLastError()));
  ::CloseHandle(handle);
  // Deleting a reparse point removes the link itself, never its target.
  if (!::DeleteFileW(path.c_str())) return std::unexpected(error_text(::GetLastError()));
  handle = open_no_follow(path, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(error_text(::GetLastError()));
  return PrivateFile(reinterpret_cast<std::intptr_t>(handle), true);
}

void PrivateFile::close() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::expected<void, std::string> PrivateFile::write(std::string_view text) {
  if (handle_ == -1) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(as_handle(handle_), end, nullptr, FILE_END)) {
    return std::unexpected(error_text(::GetLastError()));
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    if (!::WriteFile(as_handle(handle_), text.data(), chunk, &written, nullptr) || written == 0) {
      return std::unexpected(error_text(::GetLastError()));
    }
    text.remove_prefix(written);
  }
  return {};
}

std::uint64_t PrivateFile::size() const {
  LARGE_INTEGER size{};
  if (handle_ == -1 || !::GetFileSizeEx(as_handle(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void PrivateFile::lock() {
  if (handle_ == -1) return;
  OVERLAPPED whole{};
  ::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

std::expected<void, std::string> PrivateFile::truncate() {
  if (handle_ == -1) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(as_handle(handle_))) {
    return std::unexpected(error_text(::GetLastError()));
  }
  return {};
}

}  // namespace dravelin
