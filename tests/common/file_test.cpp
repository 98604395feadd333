/*
 * Exercises the common file helpers inside a fresh temporary folder per test. They cover reading
 * whole files under size hints and limits, opening for reading, writing and closing, and replacing
 * or rewriting a file through a temporary beside it. Failures are checked by the step that failed
 * and its errno. The folder's entry count afterwards shows that no temporary file was left behind.
 */
#include "common/file.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class File : public testing::Test {
 protected:
  std::string slurp(const fs::path& p) { return test_support::read_file(p); }
  void put(const fs::path& p, const std::string& bytes) { test_support::write_file(p, bytes); }
  // Counts only the direct entries of dir_, not those of subfolders.
  std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  test_support::TempDir tmp_{"common"};
  // Declared after tmp_ so that it binds to a TempDir already built; members initialise in
  // declaration order.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(File, ReadAllReadsPastAWrongSizeHint) {
  const std::string bytes(200000, 'k');
  put(dir_ / "f", bytes);
  // Hints of zero, too small, exact and too large must all read the whole 200000 bytes.
  for (std::size_t hint : {std::size_t(0), std::size_t(10), bytes.size(), bytes.size() * 3}) {
    common::UniqueFd fd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
    // The prefix must survive, which shows that read_all appends to out.
    std::string out = "kept:";
    EXPECT_EQ(common::read_all(fd.get(), out, hint), 0) << hint;
    EXPECT_EQ(out, "kept:" + bytes) << hint;
  }
}

TEST_F(File, ReadAllStopsAtTheLimit) {
  put(dir_ / "f", std::string(1000, 'x'));
  common::UniqueFd fd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  // A 1000-byte file against a limit of 999 answers EFBIG, while a limit of 1000 succeeds below,
  // so the limit is inclusive.
  EXPECT_EQ(common::read_all(fd.get(), out, 0, 999), EFBIG);
  // A fresh descriptor, because the first one's offset has already moved.
  common::UniqueFd again(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
  out.clear();
  EXPECT_EQ(common::read_all(again.get(), out, 0, 1000), 0);
  EXPECT_EQ(out.size(), 1000u);
}

TEST_F(File, ReadAllAnswersTheErrno) {
  common::UniqueFd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string out;
  // Reading a directory descriptor fails in read itself, and nothing is appended.
  EXPECT_EQ(common::read_all(fd.get(), out), EISDIR);
  EXPECT_TRUE(out.empty());
}

TEST_F(File, ReadFileNamesTheStepThatFailed) {
  using Step = common::ReadFault::Step;
  put(dir_ / "f", "content");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  const common::ReadOptions plain;
  // non_blocking lets a FIFO be opened and refused without waiting for a writer.
  const common::ReadOptions regular{.non_blocking = true, .regular_only = true};
  // One byte short of the 7-byte "content", against the limit of 7 that passes in the cases.
  const common::ReadOptions small{.limit = 6};
  struct Case {
    fs::path path;
    common::ReadOptions options;
    Step step;
    int code;
    std::string content;
  } cases[] = {
      {dir_ / "f", plain, Step::None, 0, "content"},
      {dir_ / "f", regular, Step::None, 0, "content"},
      {dir_ / "f", common::ReadOptions{.limit = 7}, Step::None, 0, "content"},
      {dir_ / "f", small, Step::TooLarge, EFBIG, ""},
      {dir_ / "missing", plain, Step::Open, ENOENT, ""},
      {fs::path(std::string((dir_ / "f").native()) + std::string("\0x", 2)), plain, Step::Open, EINVAL, ""},
      {dir_ / "folder", plain, Step::Read, EISDIR, ""},
      {dir_ / "folder", regular, Step::NotRegular, 0, ""},
      // Refused without waiting for a writer.
      {dir_ / "fifo", regular, Step::NotRegular, 0, ""},
      // Reports no size, read whole all the same.
      {"/proc/self/cmdline", plain, Step::None, 0, test_support::read_file("/proc/self/cmdline")},
  };
  for (const auto& c : cases) {
    // On success out must equal the content exactly, so read_file replaces what out held. On
    // failure out is not checked.
    std::string out = "held before";
    auto fault = common::read_file(c.path, out, c.options);
    EXPECT_EQ(fault.step, c.step) << c.path;
    EXPECT_EQ(fault.code, c.code) << c.path;
    EXPECT_EQ(bool(fault), c.step != Step::None) << c.path;
    if (!fault) {
      EXPECT_EQ(out, c.content) << c.path;
    }
  }
}

TEST_F(File, OpenForReadingHandsOverTheFileAndItsSize) {
  put(dir_ / "f", std::string(1234, 'z'));
  common::OpenedFile file;
  // The fault reads false on success. The size found at open is then passed to read_all as its
  // hint.
  EXPECT_FALSE(common::open_for_reading(dir_ / "f", {}, file));
  ASSERT_TRUE(file.fd.valid());
  EXPECT_EQ(file.size, 1234u);
  std::string out;
  EXPECT_EQ(common::read_all(file.fd.get(), out, file.size), 0);
  EXPECT_EQ(out.size(), 1234u);
  common::OpenedFile none;
  // A failed open leaves the OpenedFile without a descriptor.
  EXPECT_EQ(common::open_for_reading(dir_ / "absent", {}, none).code, ENOENT);
  EXPECT_FALSE(none.fd.valid());
}

TEST_F(File, WriteAllAndCloseReportErrors) {
  common::UniqueFd fd(::open((dir_ / "w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(common::write_all(fd.get(), "written whole"), 0);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(fd.close(), 0);  // closing twice is harmless
  EXPECT_EQ(slurp(dir_ / "w"), "written whole");
  common::UniqueFd read_only(::open((dir_ / "w").c_str(), O_RDONLY | O_CLOEXEC));
  // Writing to a read-only descriptor answers EBADF.
  EXPECT_EQ(common::write_all(read_only.get(), "x"), EBADF);
}

TEST_F(File, ReplaceFileSwapsTheWholeFile) {
  put(dir_ / "settings.json", "old");
  // Each pass replaces the file left by the pass before and must end with exactly the requested
  // mode.
  for (auto [mode, sync] : {std::pair{mode_t(0600), true}, std::pair{mode_t(0644), false}}) {
    auto fault = common::replace_file(dir_ / "settings.json", "new text", {".settings.json.XXXXXX", mode, sync});
    EXPECT_FALSE(fault) << static_cast<int>(fault.step) << " " << fault.code;
    EXPECT_EQ(slurp(dir_ / "settings.json"), "new text");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(entries(), 1u);  // no temporary file left
  }
}

TEST_F(File, ReplaceFileNamesTheStepThatFailed) {
  using Step = common::ReplaceFault::Step;
  // The temporary is made beside the target, so a missing parent folder fails at CreateTemp.
  auto no_folder = common::replace_file(dir_ / "missing" / "f", "x", {".f.XXXXXX"});
  EXPECT_EQ(no_folder.step, Step::CreateTemp);
  EXPECT_EQ(no_folder.code, ENOENT);

  fs::create_directory(dir_ / "taken");
  put(dir_ / "taken" / "inside", "keeps the folder non-empty");
  // Renaming a file onto a directory fails with EISDIR. The temporary file must still be removed,
  // leaving only "taken".
  auto onto_folder = common::replace_file(dir_ / "taken", "x", {".taken.XXXXXX"});
  EXPECT_EQ(onto_folder.step, Step::Rename);
  EXPECT_EQ(onto_folder.code, EISDIR);
  EXPECT_EQ(entries(), 1u);  // the temporary file is gone again
  EXPECT_EQ(slurp(dir_ / "taken" / "inside"), "keeps the folder non-empty");
}

// The folder is the one opened, wherever its path leads by now; the new
// file's mode is what a plain create would give it.
TEST_F(File, ReplaceFileAtWritesIntoTheOpenedFolder) {
  fs::create_directory(dir_ / "out");
  // O_PATH is enough to serve as the folder for the *at helper. After the rename, this descriptor
  // and the path "out" name different folders.
  common::UniqueFd folder(::open((dir_ / "out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  fs::rename(dir_ / "out", dir_ / "moved");
  fs::create_directory(dir_ / "out");
  // With a umask of 077 the requested 0666 becomes 0600, which is checked below.
  const mode_t old_mask = ::umask(077);
  auto fault = common::replace_file_at(folder.get(), "a.csv", "whole", {".a.csv.XXXXXX", 0666, true, true});
  ::umask(old_mask);
  EXPECT_FALSE(fault) << static_cast<int>(fault.step) << " " << fault.code;
  EXPECT_EQ(slurp(dir_ / "moved" / "a.csv"), "whole");
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "moved" / "a.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::create_directory(dir_ / "moved" / "taken");
  auto onto_folder = common::replace_file_at(folder.get(), "taken", "x", {".taken.XXXXXX"});
  EXPECT_EQ(onto_folder.step, common::ReplaceFault::Step::Rename);
  EXPECT_EQ(onto_folder.code, EISDIR);
  // After the failed rename only a.csv and taken remain, so the temporary is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "moved"), {}), 2);  // a.csv and taken
}

// What stands at the name decides how a rewrite goes: a file with one link
// is replaced by a new one, a second link keeps it in place, and whatever is
// not a regular file is refused and stays as it is.
TEST_F(File, RewriteFileAtSavesOverWhatIsThere) {
  using Step = common::RewriteFault::Step;
  put(dir_ / "one", "old");
  put(dir_ / "two", "old");
  // "two" now has two links, the case that is rewritten in place.
  fs::create_hard_link(dir_ / "two", dir_ / "two-again");
  fs::create_symlink("one", dir_ / "link");
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  common::UniqueFd folder(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  struct Case {
    std::string name;
    Step step;
    int code;
    bool same_file;
  };
  // "new" does not exist yet, and "one" gets a new inode. "two" keeps its inode, so two-again sees
  // the new text. The symlink fails at Open with ELOOP because it is not followed, the directory
  // fails at Open with EISDIR, and the FIFO is refused as not regular.
  const std::vector<Case> cases = {
      {"new", Step::None, 0, false},     {"one", Step::None, 0, false},     {"two", Step::None, 0, true},
      {"link", Step::Open, ELOOP, true}, {"sub", Step::Open, EISDIR, true}, {"fifo", Step::NotRegular, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before {
    }, after{};
    // Only "new" is absent, so its inode comparison is skipped.
    const bool existed = ::lstat((dir_ / c.name).c_str(), &before) == 0;
    const auto fault =
        common::rewrite_file_at(folder.get(), c.name, "new", {"." + c.name + ".XXXXXX", 0644, true, true});
    EXPECT_EQ(fault.step, c.step);
    EXPECT_EQ(fault.code, c.code);
    ASSERT_EQ(::lstat((dir_ / c.name).c_str(), &after), 0);
    if (existed) {
      EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
    }
    if (c.step == Step::None) {
      EXPECT_EQ(slurp(dir_ / c.name), "new");
    }
  }
  EXPECT_EQ(slurp(dir_ / "two-again"), "new");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  // one, two, two-again, link, sub, fifo and new make 7.
  EXPECT_EQ(entries(), 7u);  // no temporary file left
}

// The new file carries the old one's attributes and no others: the access
// ACL that the folder's default ACL gives each file made in it is not added
// to a file that had none.
TEST_F(File, RewriteFileAtGivesTheOldAttributesOnly) {
  // listxattr answers names separated by NULs. Each step skips one name and its NUL, and a
  // negative n yields an empty list.
  auto names = [](const fs::path& p) {
    char list[1024];
    const ssize_t n = ::listxattr(p.c_str(), list, sizeof list);
    std::vector<std::string> out;
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(out.back().size()) + 1) out.emplace_back(list + at);
    return out;
  };
  put(dir_ / "a.csv", "old");
  ASSERT_EQ(::chmod((dir_ / "a.csv").c_str(), 0640), 0);
  ASSERT_EQ(::setxattr((dir_ / "a.csv").c_str(), "user.origin", "ledger", 6, 0), 0);
  // Gives the folder a default ACL. The probe file below shows that each new file there receives
  // an access ACL from it.
  ASSERT_EQ(test_support::Child({"/usr/bin/setfacl", "-d", "-m", "u:nobody:rw", dir_.string()}).finish(), 0);
  put(dir_ / "made-since", "");
  ASSERT_EQ(names(dir_ / "made-since"), std::vector<std::string>{"system.posix_acl_access"});
  fs::remove(dir_ / "made-since");

  struct stat before {
  }, after{};
  ASSERT_EQ(::stat((dir_ / "a.csv").c_str(), &before), 0);
  common::UniqueFd folder(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The rewrite must copy a.csv's mode and user.origin and must not gain the ACL that a plain new
  // file would get.
  EXPECT_FALSE(common::rewrite_file_at(folder.get(), "a.csv", "new", {".a.csv.XXXXXX", 0666, true, true}));
  ASSERT_EQ(::stat((dir_ / "a.csv").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names(dir_ / "a.csv"), std::vector<std::string>{"user.origin"});
  EXPECT_EQ(slurp(dir_ / "a.csv"), "new");
}

TEST_F(File, ReadFileFromADescriptorKeepsTheRules) {
  using Step = common::ReadFault::Step;
  put(dir_ / "f", "content");
  std::string out = "stale";
  // The descriptor form takes ownership of the UniqueFd, and "stale" must be replaced entirely.
  EXPECT_FALSE(common::read_file(common::UniqueFd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC)), out));
  EXPECT_EQ(out, "content");
  // regular_only and limit apply to a handed-in descriptor just as they do to a path.
  EXPECT_EQ(
      common::read_file(common::UniqueFd(::open(dir_.c_str(), O_RDONLY | O_CLOEXEC)), out, {.regular_only = true}).step,
      Step::NotRegular);
  EXPECT_EQ(
      common::read_file(common::UniqueFd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC)), out, {.limit = 3}).step,
      Step::TooLarge);
}

}  // namespace
