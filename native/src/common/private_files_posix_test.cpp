// The program's private files on POSIX: folders made 0700, what an older version left loose
// tightened without following links, and files opened without writing through anything
// planted at their name.
#include "common/private_files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/checks.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_with_mode(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(PrivateDir, MakesEveryMissingFolder0700AndLeavesExistingOnesAlone) {
  const testing::TempDir temp("dravelin-private-dir");
  const fs::path existing = temp.path() / "home";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const fs::path deep = existing / "data" / "com.kestrowen.dravelin" / "logs";
  ASSERT_TRUE(make_private_dir(deep).has_value());
  for (const fs::path& made :
       {existing / "data", existing / "data" / "com.kestrowen.dravelin", deep}) {
    SCOPED_TRACE(made.string());
    EXPECT_EQ(mode_of(made), 0700u);
  }
  EXPECT_EQ(mode_of(existing), 0755u);
  // Again: nothing to make, nothing changed; a file in the way is an error.
  ASSERT_TRUE(make_private_dir(deep).has_value());
  std::ofstream(existing / "file") << "x";
  EXPECT_FALSE(make_private_dir(existing / "file").has_value());
  EXPECT_FALSE(make_private_dir(existing / "file" / "below").has_value());
}

TEST(PrivateTree, TightensWhatAnOlderVersionLeftLooseAndFollowsNoLink) {
  const testing::TempDir temp("dravelin-private-tree");
  const fs::path root = temp.path() / "data";
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(root / "logs");
  fs::create_directories(root / "webkit" / "storage" / "deep");
  fs::create_directories(outside);
  ::chmod(outside.c_str(), 0755);
  write_with_mode(outside / "shared.txt", "other", 0644);
  struct Entry {
    const char* path;
    mode_t before;
    mode_t after;
  };
  static constexpr Entry kEntries[] = {
      {"", 0755, 0700},
      {"dravelin.db", 0644, 0600},
      {"dravelin.db-wal", 0664, 0600},
      {"logs", 0775, 0700},
      {"logs/dravelin.log", 0666, 0600},
      {"webkit", 0755, 0700},
      {"webkit/storage", 0711, 0700},
      {"webkit/storage/deep", 0750, 0700},
      {"webkit/storage/deep/localstorage.sqlite3", 0640, 0600},
      {"private.txt", 0600, 0600},
      {"read-only.txt", 0444, 0400},
      {"runnable", 0755, 0700},
  };
  for (const Entry& e : kEntries) {
    const fs::path path = root / e.path;
    if (!fs::exists(path)) std::ofstream(path) << "x";
    ::chmod(path.c_str(), e.before);
  }
  fs::create_symlink(outside / "shared.txt", root / "link-to-file");
  fs::create_symlink(outside, root / "webkit" / "link-to-folder");

  EXPECT_EQ(tighten_private_tree(root), 11u);
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(mode_of(root / e.path), e.after);
  }
  // Links are neither followed nor changed: what they point at keeps its mode.
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);
  EXPECT_EQ(mode_of(outside), 0755u);
  // A second walk finds nothing left to do; a missing root is no error.
  EXPECT_EQ(tighten_private_tree(root), 0u);
  EXPECT_EQ(tighten_private_tree(temp.path() / "missing"), 0u);

  // One file: tightened when it is the user's regular file, never through a link.
  write_with_mode(root / "entry.desktop", "[Desktop Entry]\n", 0644);
  EXPECT_TRUE(tighten_private_file(root / "entry.desktop"));
  EXPECT_EQ(mode_of(root / "entry.desktop"), 0600u);
  EXPECT_FALSE(tighten_private_file(root / "link-to-file"));
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);
}

// Whatever stands at a file's name, opening it writes into a new private file of ours and never
// into what was planted there.
TEST(PrivateFileOpen, WritesNeverReachWhatWasPlantedAtTheName) {
  enum class Planted {
    kNothing,
    kOwnFile,
    kLooseFile,
    kLinkToFile,
    kDanglingLink,
    kFifo,
    kHardLink
  };
  struct Case {
    const char* name;
    Planted planted;
    bool replaced;
    const char* content_after;  // with "new\n" written in append mode
  };
  static constexpr Case kCases[] = {
      {"nothing", Planted::kNothing, false, "new\n"},
      {"own file", Planted::kOwnFile, false, "old\nnew\n"},
      {"file left 0644", Planted::kLooseFile, false, "old\nnew\n"},
      {"link to a file", Planted::kLinkToFile, true, "new\n"},
      {"dangling link", Planted::kDanglingLink, true, "new\n"},
      {"fifo", Planted::kFifo, true, "new\n"},
      {"second name of a file", Planted::kHardLink, true, "new\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir temp("dravelin-private-file");
    const fs::path name = temp.path() / "dravelin.log";
    const fs::path victim = temp.path() / "victim";
    switch (c.planted) {
      case Planted::kNothing:
        break;
      case Planted::kOwnFile:
        write_with_mode(name, "old\n", 0600);
        break;
      case Planted::kLooseFile:
        write_with_mode(name, "old\n", 0644);
        break;
      case Planted::kLinkToFile:
        write_with_mode(victim, "victim\n", 0644);
        fs::create_symlink(victim, name);
        break;
      case Planted::kDanglingLink:
        fs::create_symlink(victim, name);
        break;
      case Planted::kFifo:
        ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
        break;
      case Planted::kHardLink:
        write_with_mode(victim, "victim\n", 0644);
        fs::create_hard_link(victim, name);
        break;
    }
    auto file = PrivateFile::open(name, PrivateFile::Mode::kAppend);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->replaced_other(), c.replaced);
    ASSERT_TRUE(file->write("new\n").has_value());
    EXPECT_EQ(file->size(), std::string(c.content_after).size());
    EXPECT_EQ(read_all(name), c.content_after);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(mode_of(name), 0600u);
    // What a link or a second name led to is as it was; a dangling link's target is not made.
    if (c.planted == Planted::kLinkToFile || c.planted == Planted::kHardLink) {
      EXPECT_EQ(read_all(victim), "victim\n");
      EXPECT_EQ(mode_of(victim), 0644u);
    } else {
      EXPECT_FALSE(fs::exists(victim));
    }
  }
}

TEST(PrivateFileOpen, TruncateEmptiesOnlyAFileOfOursAndAFolderIsAnError) {
  const testing::TempDir temp("dravelin-private-truncate");
  const fs::path name = temp.path() / "dravelin-diag.log";
  write_with_mode(name, "previous run\n", 0644);
  {
    auto file = PrivateFile::open(name, PrivateFile::Mode::kTruncate);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("header\n").has_value());
  }
  EXPECT_EQ(read_all(name), "header\n");
  EXPECT_EQ(mode_of(name), 0600u);

  // A second name of another file: emptying through it would empty that file.
  const fs::path victim = temp.path() / "victim";
  fs::remove(name);
  std::ofstream(victim) << "victim\n";
  fs::create_hard_link(victim, name);
  ASSERT_TRUE(PrivateFile::open(name, PrivateFile::Mode::kTruncate).has_value());
  EXPECT_EQ(read_all(victim), "victim\n");

  // A folder at the name is not removed; neither is a file the user made read-only.
  fs::remove(name);
  fs::create_directory(name);
  EXPECT_FALSE(PrivateFile::open(name, PrivateFile::Mode::kTruncate).has_value());
  EXPECT_TRUE(fs::is_directory(name));
  const fs::path locked = temp.path() / "locked.log";
  write_with_mode(locked, "kept\n", 0400);
  // Root writes through any mode: the open is tried in a child that, under root, first becomes
  // an unprivileged user owning the folder and the file, as a user's own start would be.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const fs::path& path : {temp.path(), locked}) {
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0) {
        ::_exit(2);
      }
    }
    ::_exit(PrivateFile::open(locked, PrivateFile::Mode::kTruncate).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read-only file was opened; 2: no unprivileged user";
  EXPECT_EQ(read_all(locked), "kept\n");
}

// The mask applies to files made by anyone in the process (here a plain ofstream, as a library
// would make them) and children started for the user get the mask the process started with.
TEST(FileModeMask, NewFilesArePrivateAndChildrenGetTheStartupMaskBack) {
  const testing::TempDir temp("dravelin-private-mask");
  const mode_t before = ::umask(022);
  restrict_new_files();
  std::ofstream(temp.path() / "by-a-library") << "x";
  fs::create_directory(temp.path() / "folder-by-a-library");
  EXPECT_EQ(mode_of(temp.path() / "by-a-library"), 0600u);
  EXPECT_EQ(mode_of(temp.path() / "folder-by-a-library"), 0700u);

  const pid_t child = ::fork();
  if (child == 0) {
    restore_startup_file_mask();
    const mode_t seen = ::umask(0);
    ::_exit(seen == 022 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::umask(before);
}

}  // namespace
}  // namespace dravelin
