// Exports onto a full disk and into a read-only folder: the output folder is
// a small tmpfs of the test's own, mounted inside the private mount
// namespace that run-in-netns prepares, so nothing outside sees it.
#include "framework/services.h"

#include "support/test_host.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrix_test::Answer;
using kestrix_test::path_scope;
using kestrix_test::ScopedEnv;
using kestrix_test::TempDir;
using kestrix_test::TestHost;
using nlohmann::json;

constexpr std::size_t kDisk = 64 * 1024;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

class FullDisk : public ::testing::Test {
 protected:
  FullDisk()
      : home(tmp.path() / "home"),
        out(home / "Desktop/Vornel-Output"),
        env_home("HOME", home.string()),
        env_config("XDG_CONFIG_HOME", std::nullopt),
        env_data("XDG_DATA_HOME", std::nullopt) {}

  void SetUp() override {
    fs::create_directories(out);
    const std::string options = "size=" + std::to_string(kDisk) + ",mode=0755";
    ASSERT_EQ(::mount("kestrix-full-disk", out.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
    mounted = true;
    ASSERT_TRUE(service->init(nullptr, host).ok());
  }
  void TearDown() override {
    if (mounted) ::umount2(out.c_str(), MNT_DETACH);
  }

  Answer write(const std::string& path, const std::string& contents) {
    return kestrix_test::call(*service, "write_text_file", {{"path", path}, {"contents", contents}},
                              path_scope({"$HOME/**"}));
  }

  TempDir tmp;
  fs::path home, out;
  ScopedEnv env_home, env_config, env_data;
  bool mounted = false;
  TestHost host;
  std::unique_ptr<framework::Service> service = framework::make_fs_service();
};

TEST_F(FullDisk, TheEarlierExportSurvivesByteForByte) {
  const std::string file = (out / "采购发票明细表_2026-01-01.csv").string();
  std::string earlier = "\xEF\xBB\xBF发票号码,金额\n";
  while (earlier.size() < kDisk * 5 / 8) earlier += "044001900111,1234.56\n";
  ASSERT_TRUE(write(file, earlier).ok);
  ASSERT_EQ(test_support::read_file(file), earlier);

  // Twice the earlier size cannot fit beside it; neither can it fit alone.
  for (const std::size_t size : {earlier.size() * 2, kDisk * 2}) {
    SCOPED_TRACE(size);
    auto a = write(file, std::string(size, 'x'));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "failed to write file at path: " + file + " with error: No space left on device (os error 28)");
    const std::string now = test_support::read_file(file);
    EXPECT_TRUE(now == earlier) << now.size() << " bytes where " << earlier.size() << " were";
    EXPECT_EQ(names_in(out), std::vector<std::string>{fs::path(file).filename()});
  }
  // A new file that does not fit is not left behind half written.
  const std::string other = (out / "增值税申报表.csv").string();
  EXPECT_EQ(write(other, std::string(kDisk, 'y')).error,
            "failed to write file at path: " + other + " with error: No space left on device (os error 28)");
  EXPECT_EQ(names_in(out), std::vector<std::string>{fs::path(file).filename()});
  // What fits still replaces it.
  ASSERT_TRUE(write(file, "short").ok);
  EXPECT_EQ(test_support::read_file(file), "short");
}

TEST_F(FullDisk, AReadOnlyFolderKeepsItsFile) {
  const std::string file = (out / "a.csv").string();
  ASSERT_TRUE(write(file, "earlier").ok);
  ASSERT_EQ(::mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  for (const std::string& path : {file, (out / "b.csv").string()}) {
    EXPECT_EQ(write(path, "later").error,
              "failed to open file at path: " + path + " with error: Read-only file system (os error 30)");
  }
  EXPECT_EQ(test_support::read_file(file), "earlier");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"a.csv"});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tmpfs is mounted over a folder of the test's; outside a private
  // mount namespace it would show in everybody's view of the system.
  if (std::getenv("KESTRIX_IN_NETNS") == nullptr) {
    std::cerr << "refusing to run outside a private mount namespace (run it through run-in-netns)" << std::endl;
    return 1;
  }
  return RUN_ALL_TESTS();
}
