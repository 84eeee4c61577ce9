// The program's own files and folders: what it writes about its user (the store, the logs, the
// web view's storage, the login entry) is readable and writable by that user alone. Folders are
// made 0700 and files 0600, anything an older version left looser is tightened, and files are
// opened without following a symbolic link planted in their place.
//
// One backend per OS: private_files_posix.cpp (modes and a process file-mode mask) and
// private_files_win32.cpp (the user's profile folders are private already; links are reparse
// points there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravelin {

// Makes every file and folder created from now on, by this process, the libraries it uses and
// the helper processes it starts (the web view's), private to the user: on POSIX the process's
// file-mode mask becomes 077. The mask the process had before is kept for the children it
// starts for the user (see restore_startup_file_mask). Thread: main, at entry, before any other
// thread starts.
void restrict_new_files();

// Gives a child process back the file-mode mask the program was started with, so that a
// browser started for the user creates its files as it always does. Only async-signal-safe
// calls: meant for the child between fork and exec. Does nothing before restrict_new_files.
// Thread: any (the child's only thread).
void restore_startup_file_mask();

// Creates `dir` and every missing folder above it, each new one readable, writable and
// searchable by the user alone. Folders that exist already are left as they are (see
// tighten_private_tree). Fails with the system's error text. Thread: any.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' permissions away from `root` (followed when it is a link: that
// is where the user keeps the data) and from every folder and regular file of the user's below
// it. Links below `root` are neither followed nor changed. Returns how many entries it changed;
// a missing `root` changes nothing. Thread: any.
std::size_t tighten_private_tree(const std::filesystem::path& root);

// Takes the group's and others' permissions away from the regular file `path` when it is the
// user's; a link there is left alone. Returns whether it changed the file. Thread: any.
bool tighten_private_file(const std::filesystem::path& path);

// A file of the program's own, open for writing. Move-only; closed when destroyed.
class PrivateFile {
 public:
  enum class Mode {
    kAppend,    // keep what is there and write at its end
    kTruncate,  // start empty
  };

  // Opens `path` (creating it 0600 when missing) without following a link at that name.
  // Whatever is not a regular file of the user's alone there (a symbolic link, a FIFO, a
  // device, a file with a second name or another owner) is removed and a new file made in its
  // place, so nothing outside the folder can be written through it; replaced_other() then says
  // so, for the caller to log. Fails with the system's error text. Thread: any.
  static std::expected<PrivateFile, std::string> open(const std::filesystem::path& path, Mode mode);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  // Writes all of `text` at the end of the file. Fails with the system's error text.
  std::expected<void, std::string> write(std::string_view text);

  // The file's size in bytes now (0 when it cannot be read).
  std::uint64_t size() const;

  // Waits for, then holds until the file is closed, the one exclusive lock on the file that
  // writers of the program's own take in turn (another process's writers included). Advisory:
  // it keeps out only those who ask for it too. Thread: any.
  void lock();

  // Empties the file. Fails with the system's error text. Thread: any.
  std::expected<void, std::string> truncate();

  // Whether open() found something else at the name and put a new file in its place.
  bool replaced_other() const { return replaced_other_; }

 private:
  PrivateFile(std::intptr_t handle, bool replaced_other)
      : handle_(handle), replaced_other_(replaced_other) {}
  void close();

  std::intptr_t handle_ = -1;  // the OS's descriptor or handle; -1 when closed
  bool replaced_other_ = false;
};

}  // namespace dravelin
