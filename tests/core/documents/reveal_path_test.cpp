// reveal_path in a child process with an environment of its own: no real
// application can be opened, and a stand-in handler shows that the launcher
// really got the path and that the command does not wait for the handler.
#include "core/documents/documents.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrix::documents {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Home, data and configuration folders under `root`, with no application
// registered and no session bus, display or GIO modules to reach.
std::vector<std::string> isolated_environment(const TempDir& root) {
  for (const char* sub : {"home", "data", "sysdata", "config", "sysconfig", "modules"}) {
    std::filesystem::create_directories(root.path() / sub);
  }
  std::vector<std::string> env = {
      "HOME=" + root.file("home"),
      "XDG_DATA_HOME=" + root.file("data"),
      "XDG_DATA_DIRS=" + root.file("sysdata"),
      "XDG_CONFIG_HOME=" + root.file("config"),
      "XDG_CONFIG_DIRS=" + root.file("sysconfig"),
      "GIO_MODULE_DIR=" + root.file("modules"),
      "GIO_USE_VFS=local",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root.file("no-bus"),
      "PATH=/usr/bin:/bin",
  };
  // The sanitizers' settings of the test run apply to the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Runs the probe on `paths` and answers its standard output (one JSON answer
// per line). Output goes to a file: a started handler may keep a pipe open.
std::string run_probe(const std::vector<std::string>& env, const std::vector<std::string>& paths, const TempDir& dir) {
  const std::string out_path = dir.file("probe.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> args = {KESTRIX_REVEAL_PROBE};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, KESTRIX_REVEAL_PROBE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "could not start the probe";
  if (rc != 0) return {};
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  return test_support::read_file(out_path);
}

TEST(RevealPath, AnswersNullWhateverTheLauncherSays) {
  TempDir dir;
  const auto env = isolated_environment(dir);
  write_file(dir.file("ledger.csv"), "a,b\n1,2\n");
  write_file(dir.file("invoice.pdf"), "%PDF-1.7\n");
  const std::string output = run_probe(env,
                                       {dir.file("ledger.csv"), dir.file("invoice.pdf"), dir.file("does-not-exist.pdf"),
                                        dir.path().string(), "", "relative/missing", "\xff\xfe-not-utf8"},
                                       dir);
  EXPECT_EQ(output, "null\nnull\nnull\nnull\nnull\nnull\nnull\n");
}

TEST(RevealPath, APathWithANulOpensNothingAndAnswersNull) {
  // Cut at the NUL the path would name another file; nothing is launched,
  // so this runs in the test process itself.
  const auto result = reveal_path(std::string("/tmp\0/x.pdf", 11));
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().is_null());
}

TEST(RevealPath, HandsThePathToTheDefaultHandlerWithoutWaitingForIt) {
  TempDir dir;
  auto env = isolated_environment(dir);
  // A stand-in handler for text files: records its process id and the path,
  // then stays running as an opened application would.
  const std::string marker = dir.file("opened");
  const std::string handler = dir.file("handler.sh");
  write_file(handler, "#!/bin/sh\nprintf '%s %s\\n' \"$$\" \"$1\" >> '" + marker + "'\nexec sleep 300\n");
  ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
  std::filesystem::create_directories(dir.path() / "data" / "applications");
  write_file(dir.file("data/applications/kestrix-test-handler.desktop"),
             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler +
                 " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  write_file(dir.file("config/mimeapps.list"), "[Default Applications]\ntext/plain=kestrix-test-handler.desktop\n");
  write_file(dir.file("notes.txt"), "plain text\n");

  // The probe returns while the handler still runs: waiting for it would
  // hang here for the handler's five minutes.
  EXPECT_EQ(run_probe(env, {dir.file("notes.txt")}, dir), "null\n");

  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(marker);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(line.empty()) << "the handler was not started";
  std::istringstream fields(line);
  pid_t handler_pid = 0;
  std::string opened;
  fields >> handler_pid;
  std::getline(fields >> std::ws, opened);
  EXPECT_EQ(opened, dir.file("notes.txt"));
  if (handler_pid > 0) ::kill(handler_pid, SIGTERM);
}

}  // namespace
}  // namespace kestrix::documents
