// What a private file does the same on every OS: it moves and closes; each backend
// (private_files_posix.cpp, private_files_win32.cpp) opens, writes and closes its handle.
#include "common/private_files.h"

namespace dravelin {

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : handle_(other.handle_), replaced_other_(other.replaced_other_) {
  other.handle_ = -1;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    replaced_other_ = other.replaced_other_;
    other.handle_ = -1;
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  close();
}

}  // namespace dravelin
