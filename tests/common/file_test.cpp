#include "common/file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class File : public testing::Test {
 protected:
  std::string slurp(const fs::path& p) { return test_support::read_file(p); }
  void put(const fs::path& p, const std::string& bytes) { test_support::write_file(p, bytes); }
  std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  test_support::TempDir tmp_{"common"};
  const fs::path& dir_ = tmp_.path();
};

TEST_F(File, ReadAllReadsPastAWrongSizeHint) {
  const std::string bytes(200000, 'k');
  put(dir_ / "f", bytes);
  for (std::size_t hint : {std::size_t(0), std::size_t(10), bytes.size(), bytes.size() * 3}) {
    common::UniqueFd fd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
    std::string out = "kept:";
    EXPECT_EQ(common::read_all(fd.get(), out, hint), 0) << hint;
    EXPECT_EQ(out, "kept:" + bytes) << hint;
  }
}

TEST_F(File, ReadAllStopsAtTheLimit) {
  put(dir_ / "f", std::string(1000, 'x'));
  common::UniqueFd fd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  EXPECT_EQ(common::read_all(fd.get(), out, 0, 999), EFBIG);
  common::UniqueFd again(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
  out.clear();
  EXPECT_EQ(common::read_all(again.get(), out, 0, 1000), 0);
  EXPECT_EQ(out.size(), 1000u);
}

TEST_F(File, ReadAllAnswersTheErrno) {
  common::UniqueFd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string out;
  EXPECT_EQ(common::read_all(fd.get(), out), EISDIR);
  EXPECT_TRUE(out.empty());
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
  EXPECT_EQ(common::write_all(read_only.get(), "x"), EBADF);
}

TEST_F(File, ReplaceFileSwapsTheWholeFile) {
  put(dir_ / "settings.json", "old");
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
  auto no_folder = common::replace_file(dir_ / "missing" / "f", "x", {".f.XXXXXX"});
  EXPECT_EQ(no_folder.step, Step::CreateTemp);
  EXPECT_EQ(no_folder.code, ENOENT);

  fs::create_directory(dir_ / "taken");
  put(dir_ / "taken" / "inside", "keeps the folder non-empty");
  auto onto_folder = common::replace_file(dir_ / "taken", "x", {".taken.XXXXXX"});
  EXPECT_EQ(onto_folder.step, Step::Rename);
  EXPECT_EQ(onto_folder.code, EISDIR);
  EXPECT_EQ(entries(), 1u);  // the temporary file is gone again
  EXPECT_EQ(slurp(dir_ / "taken" / "inside"), "keeps the folder non-empty");
}

}  // namespace
