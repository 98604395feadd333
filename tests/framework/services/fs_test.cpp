// The file-system and path services on a temporary home folder.
#include "framework/services.h"

#include "support/test_host.h"
#include "tests/support/child.h"
#include "tests/support/thread_identity.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kestrix_test::Answer;
using kestrix_test::path_scope;
using kestrix_test::ScopedEnv;
using kestrix_test::TempDir;
using kestrix_test::TestHost;
using nlohmann::json;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FsService : public ::testing::Test {
 protected:
  FsService()
      : home(tmp.path() / "home"),
        env_home("HOME", home.string()),
        env_config("XDG_CONFIG_HOME", std::nullopt),
        env_data("XDG_DATA_HOME", std::nullopt) {
    // The outside folder holds a file that must never change, and home/escape is a folder link
    // that leads to it.
    fs::create_directories(home / "Desktop");
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(tmp.path() / "outside" / "secret.txt") << "secret";
    fs::create_directory_symlink(tmp.path() / "outside", home / "escape");
  }
  // Each test starts with the default configuration; init can be called again with another one.
  void SetUp() override { init(nullptr); }

  void init(const json* config) {
    service = framework::make_fs_service();
    auto r = service->init(config, host);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // As the manifest hands them: the home-folder scope.
  Answer call(const std::string& op, json args) {
    // Every call carries the home-folder scope, as the manifest grants it.
    return kestrix_test::call(*service, op, std::move(args), path_scope({"$HOME/**"}));
  }
  // Builds an absolute path by appending text, so rest must begin with '/'.
  std::string h(const std::string& rest) { return home.string() + rest; }

  TempDir tmp;
  fs::path home;
  ScopedEnv env_home, env_config, env_data;
  TestHost host;
  std::unique_ptr<framework::Service> service;
};

TEST_F(FsService, ExportFolderAndFileAsTheReportsWriteThem) {
  const std::string dir = h("/Desktop/Vornel-Output");
  EXPECT_EQ(call("exists", {{"path", dir}}).value, false);
  ASSERT_TRUE(call("mkdir", {{"path", dir}}).ok);
  EXPECT_EQ(call("exists", {{"path", dir}}).value, true);
  // A second mkdir of an existing folder fails with the system's "File exists" text.
  auto again = call("mkdir", {{"path", dir}});
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.error, "failed to create directory at path: " + dir + " with error: File exists (os error 17)");

  const std::string file = dir + "/进项发票台账_2026-01-01.csv";
  ASSERT_TRUE(call("write_text_file", {{"path", file}, {"contents", "\xEF\xBB\xBF发票号码,金额\n1,2\n"}}).ok);
  EXPECT_EQ(slurp(file), "\xEF\xBB\xBF发票号码,金额\n1,2\n");
  // Writing again replaces the content.
  ASSERT_TRUE(call("write_text_file", {{"path", file}, {"contents", "short"}}).ok);
  EXPECT_EQ(slurp(file), "short");
}

// write_text_file neither adds nor strips a byte-order mark, and read_text_file gives back the
// same text, a leading mark included.
TEST_F(FsService, ByteOrderMarkOnlyWhenTheTextBeginsWithIt) {
  struct Case {
    std::string text, bytes;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"a", "a"},
      {"", ""},
      {"增值税申报表", "增值税申报表"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
  };
  // A counter gives each case its own file.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = h("/f" + std::to_string(n++) + ".txt");
    ASSERT_TRUE(call("write_text_file", {{"path", path}, {"contents", c.text}}).ok);
    EXPECT_EQ(slurp(path), c.bytes);
    auto back = call("read_text_file", {{"path", path}});
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value, c.text);
  }
}

// Without recursive, a missing parent fails with "No such file or directory"; recursive must be a
// real boolean, and the string "yes" is refused by argument checking.
TEST_F(FsService, MakingFoldersOneLevelOrAll) {
  auto one = call("mkdir", {{"path", h("/a/b/c")}});
  ASSERT_FALSE(one.ok);
  EXPECT_EQ(one.error, "failed to create directory at path: " + h("/a/b/c") +
                           " with error: No such file or directory (os error 2)");
  ASSERT_TRUE(call("mkdir", {{"path", h("/a/b/c")}, {"recursive", true}}).ok);
  EXPECT_TRUE(fs::is_directory(home / "a/b/c"));
  EXPECT_EQ(call("mkdir", {{"path", h("/x")}, {"recursive", "yes"}}).error,
            "invalid args `recursive` for command `fs|mkdir`: expected a boolean");
}

// read_file accepts any bytes, while read_text_file refuses bytes that are not UTF-8. A folder and
// a FIFO are both refused as "not a regular file".
TEST_F(FsService, ReadingFiles) {
  std::ofstream(home / "bin") << std::string("\x00\xff\x10", 3);
  auto raw = call("read_file", {{"path", h("/bin")}});
  ASSERT_TRUE(raw.ok) << raw.error;
  EXPECT_EQ(raw.value, "AP8Q");
  auto text = call("read_text_file", {{"path", h("/bin")}});
  ASSERT_FALSE(text.ok);
  EXPECT_EQ(text.error,
            "failed to read file at path: " + h("/bin") + " with error: stream did not contain valid UTF-8");
  auto missing = call("read_file", {{"path", h("/none")}});
  EXPECT_EQ(missing.error,
            "failed to open file at path: " + h("/none") + " with error: No such file or directory (os error 2)");
  auto dir = call("read_text_file", {{"path", h("/Desktop")}});
  EXPECT_EQ(dir.error, "failed to read file at path: " + h("/Desktop") + " with error: not a regular file");
  ASSERT_EQ(mkfifo((home / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(call("read_file", {{"path", h("/fifo")}}).error,
            "failed to read file at path: " + h("/fifo") + " with error: not a regular file");
}

// Climbing with "..", following the escape link, an absolute path outside, dotfiles (refused under
// the default configuration) and a relative path are all refused for every operation, and the
// error shows the path as given.
TEST_F(FsService, NothingOutsideTheHomeFolderIsTouched) {
  const std::vector<std::string> hostile = {
      h("/../outside/secret.txt"),
      h("/escape/secret.txt"),
      h("/escape/new.txt"),
      (tmp.path() / "outside/x").string(),
      h("/.bashrc"),
      h("/.ssh/authorized_keys"),
      "relative.txt",
  };
  for (const auto& p : hostile) {
    SCOPED_TRACE(p);
    for (const std::string op : {"exists", "mkdir", "read_file", "read_text_file", "write_text_file"}) {
      auto a = call(op, {{"path", p}, {"contents", "owned"}});
      ASSERT_FALSE(a.ok) << op;
      EXPECT_EQ(a.error, "forbidden path: " + p) << op;
    }
  }
  // The file outside is unchanged and nothing was created, outside or in the home folder.
  EXPECT_EQ(slurp(tmp.path() / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(tmp.path() / "outside/new.txt"));
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

// A ".." after a missing folder climbs the text, and what follows is
// looked at again: a link there ("escape" leads out of the home folder) is
// resolved and refused, never followed, and a text that climbs out of the
// home folder is refused whatever exists on the way.
TEST_F(FsService, NothingIsReachedByClimbingOutOfAMissingFolder) {
  // file.txt lets a path run through a file; with Desktop removed, "Desktop/.." climbs out of a
  // missing folder.
  std::ofstream(home / "file.txt") << "a file, not a folder";
  fs::remove(home / "Desktop");
  fs::create_directories(home / "Documents");
  const std::string enotdir = "Not a directory (os error 20)";
  // Desktop, then a ".." for it and for every component of the home folder
  // and one more: "/" itself.
  std::string to_root = h("/Desktop/..");
  // Iterating the home path yields the root and each name; for a home of /t/h that is "/", "t" and
  // "h", three more ".." after "Desktop/..", and the last one stays at "/".
  for (auto it = home.begin(); it != home.end(); ++it) to_root += "/..";
  struct Case {
    std::string op, path;
    json args;
    std::string error;  // empty: resolves with value
    json value = nullptr;
  };
  // Builds the refusal text for a path exactly as it was sent.
  auto refused = [](const std::string& p) { return "forbidden path: " + p; };
  const std::vector<Case> cases = {
      {"read_text_file", h("/nosuch/../escape/secret.txt"), {}, refused(h("/nosuch/../escape/secret.txt"))},
      {"read_file", h("/nosuch/../escape/secret.txt"), {}, refused(h("/nosuch/../escape/secret.txt"))},
      {"read_text_file",
       h("/nosuch/deeper/../../escape/secret.txt"),
       {},
       refused(h("/nosuch/deeper/../../escape/secret.txt"))},
      {"write_text_file",
       h("/nosuch/../escape/planted.txt"),
       {{"contents", "owned"}},
       refused(h("/nosuch/../escape/planted.txt"))},
      {"write_text_file",
       h("/nosuch/../escape/secret.txt"),
       {{"contents", "owned"}},
       refused(h("/nosuch/../escape/secret.txt"))},
      {"mkdir", h("/nosuch/../escape/made"), {}, refused(h("/nosuch/../escape/made"))},
      {"mkdir", h("/nosuch/../escape/made"), {{"recursive", true}}, refused(h("/nosuch/../escape/made"))},
      {"mkdir", h("/nosuch/../../outside/made"), {{"recursive", true}}, refused(h("/nosuch/../../outside/made"))},
      {"exists", h("/nosuch/../escape/secret.txt"), {}, refused(h("/nosuch/../escape/secret.txt"))},
      {"exists", h("/nosuch/.."), {}, "", true},
      {"read_text_file", h("/Desktop/../../../etc/passwd"), {}, refused(h("/Desktop/../../../etc/passwd"))},
      {"read_text_file", to_root + "/etc/passwd", {}, refused(to_root + "/etc/passwd")},
      {"read_file", to_root + "/etc/passwd", {}, refused(to_root + "/etc/passwd")},
      {"exists", to_root + "/etc/passwd", {}, refused(to_root + "/etc/passwd")},
      {"write_text_file",
       h("/Desktop/../../outside/made.txt"),
       {{"contents", "owned"}},
       refused(h("/Desktop/../../outside/made.txt"))},
      {"write_text_file", h("/Documents/./sub/../in.txt"), {{"contents", "mine"}}, ""},
      {"read_text_file", h("/Documents/./sub/../in.txt"), {}, "", "mine"},
      {"mkdir", h("/nosuch/../made"), {{"recursive", true}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.path);
    // Cases written {} hold a null json; start from an empty object, then add the path.
    json args = c.args.is_null() ? json::object() : c.args;
    args["path"] = c.path;
    auto a = call(c.op, args);
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, c.value);
    } else {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
    }
  }
  // "./sub/.." collapses to Documents/in.txt without sub being made, and "nosuch/.." made
  // home/made without making nosuch.
  EXPECT_EQ(slurp(home / "Documents/in.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(home / "made"));
  // Below a file, the kernel's answer is "not a directory".
  const std::string through_file = h("/file.txt/../escape/secret.txt");
  // The walk stops at file.txt with the system's "not a directory" error before escape is reached,
  // and exists answers false instead of an error.
  EXPECT_EQ(call("read_text_file", {{"path", through_file}}).error,
            "failed to open file at path: " + through_file + " with error: " + enotdir);
  EXPECT_EQ(call("exists", {{"path", through_file}}).value, false);
  // A path that leaves the scope before the missing folder is refused as before.
  const std::string outside_first = (tmp.path() / "outside/nosuch/../secret.txt").string();
  // Leaving the scope is caught before the missing folder is ever looked at.
  EXPECT_EQ(call("read_text_file", {{"path", outside_first}}).error, "forbidden path: " + outside_first);

  // Nothing was added outside, and no missing folder on a climbed path was made.
  std::vector<std::string> outside_now;
  for (const auto& e : fs::directory_iterator(tmp.path() / "outside")) outside_now.push_back(e.path().filename());
  EXPECT_EQ(outside_now, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(slurp(tmp.path() / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(home / "nosuch"));
  EXPECT_FALSE(fs::exists(home / "Desktop"));
  EXPECT_FALSE(fs::exists(home / "Documents/sub"));
}

// The text replaces the file in one step: nothing but the file is left in
// the folder, a new file gets the mode a plain create gives it and an
// existing one keeps its own.
TEST_F(FsService, AWriteReplacesTheFileAndKeepsItsMode) {
  fs::create_directories(home / "out");
  // With umask 027 a plain create of mode 0666 gives 0640. umask is process-wide, so it is
  // restored straight after the call.
  const mode_t old_mask = ::umask(027);
  auto fresh = call("write_text_file", {{"path", h("/out/new.csv")}, {"contents", "a,b\n"}});
  ::umask(old_mask);
  ASSERT_TRUE(fresh.ok) << fresh.error;
  struct stat st {};
  ASSERT_EQ(::stat((home / "out/new.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Rewriting an existing file keeps whatever mode it had, 0755 and 0604 included.
  for (mode_t mode : {mode_t(0600), mode_t(0755), mode_t(0604)}) {
    SCOPED_TRACE(mode);
    fs::permissions(home / "out/new.csv", static_cast<fs::perms>(mode));
    ASSERT_TRUE(call("write_text_file", {{"path", h("/out/new.csv")}, {"contents", "c,d\n"}}).ok);
    ASSERT_EQ(::stat((home / "out/new.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(slurp(home / "out/new.csv"), "c,d\n");
  }
  // Only the file itself is left: no temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home / "out")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"new.csv"});

  // The longest name a folder takes leaves no room to name the temporary
  // file after it; the write must still go through.
  const std::string longest(NAME_MAX, 'x');
  // A name of NAME_MAX characters leaves no room for a longer temporary name, yet both writes
  // succeed; the folder then holds new.csv and that one file.
  for (const char* text : {"first", "second"})
    ASSERT_TRUE(call("write_text_file", {{"path", h("/out/" + longest)}, {"contents", text}}).ok);
  EXPECT_EQ(slurp(home / "out" / longest), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "out"), fs::directory_iterator()), 2);

  fs::create_directories(home / "out/taken");
  // A folder at the target is refused with the system's "Is a directory" text, and the folder
  // stays empty.
  EXPECT_EQ(call("write_text_file", {{"path", h("/out/taken")}, {"contents", "x"}}).error,
            "failed to open file at path: " + h("/out/taken") + " with error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_empty(home / "out/taken"));
}

// Who makes a call: this process (root, in the tests), or a thread that
// runs it as a user without root's overrides.
enum class Who { Root, Nobody, RootWithoutFowner };

constexpr uid_t kNobody = 65534;
// chown takes raw ids, so these need no account behind them.
constexpr uid_t kOtherUser = 4242, kFolderOwner = 4243;
constexpr gid_t kOtherGroup = 4244;

// Only the calling thread changes: the threads it starts inherit it.
bool become(Who who) {
  // Nobody switches the thread's user and group; any other value only drops CAP_FOWNER. write_as
  // handles Root before this is reached.
  if (who == Who::Nobody) return test_support::become_thread_user(kNobody, kNobody);
  return test_support::drop_thread_capabilities({CAP_FOWNER});
}

// Every extended attribute of path, the ACL's among them, with its value.
std::map<std::string, std::string> attributes(const fs::path& path) {
  // llistxattr gives NUL-separated names, so the loop steps past each name and its NUL. On error n
  // is negative and the map stays empty; a value that cannot be read is recorded as "?". The
  // l-variants do not follow a link.
  std::map<std::string, std::string> out;
  char names[4096];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    out[names + at] = size >= 0 ? std::string(value, static_cast<std::size_t>(size)) : "?";
  }
  return out;
}

// The inode tells a file rewritten in place from a new one put in its place, and links counts its
// names.
struct FileState {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;
};

// lstat does not follow a link. A path that is missing gives an all-zero state.
FileState state_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode, st.st_uid, st.st_gid, st.st_ino, st.st_nlink, attributes(path)};
}

class FsRewrite : public FsService {
 protected:
  // One write_text_file call as who. Anyone but root calls from a thread of
  // its own, through a service whose workers that thread starts (so they
  // share its identity) and ends again before it goes.
  Answer write_as(Who who, const fs::path& path, const std::string& text) {
    const json args = {{"path", path.string()}, {"contents", text}};
    // Root calls go through the fixture's own service on the test thread.
    if (who == Who::Root) return call("write_text_file", args);
    Answer answer;
    // The identity change stays on a thread of its own, so the test thread keeps root; join
    // returns only after the thread is done with answer and args, which it captured by reference.
    std::thread([&] {
      if (!become(who)) {
        answer.error = "cannot change identity";
        return;
      }
      // The host and the service are made after become, so the workers they start share the
      // changed identity.
      TestHost own_host;
      auto own_service = framework::make_fs_service();
      if (own_service->init(nullptr, own_host).ok())
        answer = kestrix_test::call(*own_service, "write_text_file", args, path_scope({"$HOME/**"}));
    }).join();
    return answer;
  }
};

// A file that is there already is saved over as a careful editor saves it:
// replaced whole where it can be, with everything it carried, and rewritten
// in place where a replace would lose a name, an owner or a group, or where
// the folder takes no new file. A FIFO, a socket or a device is refused.
TEST_F(FsRewrite, AnEarlierFileIsSavedOverWithWhatItCarried) {
  struct Row {
    std::string name;
    Who who;
    // Makes the folder and the file (as "old") in it.
    std::function<void(const fs::path& dir, const fs::path& file)> setup;
    std::string error;  // "" for a write that goes through
    bool in_place;      // the same file, rather than a new one in its place
  };
  // chmod comes after chown so the mode, sticky bit included, ends as given; the owner id is also
  // used as the group.
  auto folder = [](const fs::path& dir, mode_t mode, uid_t owner) {
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  };
  auto file = [](const fs::path& path, mode_t mode, uid_t uid, gid_t gid) {
    std::ofstream(path) << "old";
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::vector<Row> rows = {
      {"the user's own file in the user's folder", Who::Nobody,
       [&](const fs::path& d, const fs::path& f) {
         folder(d, 0755, kNobody);
         file(f, 0640, kNobody, kNobody);
       },
       "", false},
      {"a file its owner made read-only", Who::Nobody,
       [&](const fs::path& d, const fs::path& f) {
         // The owner made the file 0444, so opening it for writing is refused and the file keeps
         // "old".
         folder(d, 0755, kNobody);
         file(f, 0444, kNobody, kNobody);
       },
       "Permission denied (os error 13)", true},
      {"a writable file in a folder the user may not add to", Who::Nobody,
       [&](const fs::path& d, const fs::path& f) {
         // A root-owned 0555 folder takes no new file from nobody, so the file is rewritten in
         // place.
         folder(d, 0555, 0);
         file(f, 0644, kNobody, kNobody);
       },
       "", true},
      {"another user's file open to all in a sticky folder", Who::Nobody,
       [&](const fs::path& d, const fs::path& f) {
         // In a sticky folder, a rename may not replace another user's file, even one that anyone
         // may write; the file is rewritten in place.
         folder(d, 01777, 0);
         file(f, 0666, kOtherUser, kOtherUser);
       },
       "", true},
      {"a file the sticky folder refuses to let a rename replace", Who::RootWithoutFowner,
       [&](const fs::path& d, const fs::path& f) {
         // Without CAP_FOWNER, root is bound by the sticky folder's rule like anyone else.
         folder(d, 01777, kFolderOwner);
         file(f, 0666, kOtherUser, kOtherUser);
       },
       "", true},
      {"the user's file in a group the user is not in", Who::Nobody,
       [&](const fs::path& d, const fs::path& f) {
         // A new file would take nobody's own group and lose kOtherGroup, so the file is rewritten
         // in place.
         folder(d, 0777, 0);
         file(f, 0660, kNobody, kOtherGroup);
       },
       "", true},
      {"a file with a second name", Who::Root,
       [&](const fs::path& d, const fs::path& f) {
         folder(d, 0755, 0);
         file(f, 0644, 0, 0);
         // A replace would leave second-name.csv on the old content; an in-place rewrite updates
         // both names.
         fs::create_hard_link(f, d / "second-name.csv");
       },
       "", true},
      {"a file shared with a group, a user through its ACL and carrying an attribute", Who::Root,
       [&](const fs::path& d, const fs::path& f) {
         // This file is replaced (in_place is false), yet its group, ACL and user attribute must
         // all come across to the new file.
         folder(d, 0755, 0);
         file(f, 0640, 0, kOtherGroup);
         ASSERT_EQ(test_support::Child({"/usr/bin/setfacl", "-m", "u:nobody:rw", f.string()}).finish(), 0);
         ASSERT_EQ(::setxattr(f.c_str(), "user.origin", "ledger", 6, 0), 0) << std::strerror(errno);
         ASSERT_EQ(attributes(f).count("system.posix_acl_access"), 1u);
       },
       "", false},
      {"a FIFO", Who::Root,
       [&](const fs::path& d, const fs::path& f) {
         folder(d, 0755, 0);
         ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
       },
       "not a regular file", true},
      {"a socket", Who::Root,
       [&](const fs::path& d, const fs::path& f) {
         folder(d, 0755, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path has a fixed size, so the length is checked before strcpy. Closing the socket
         // leaves its file behind.
         ASSERT_LT(f.native().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, f.c_str());
         const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
         ::close(s);
       },
       "not a regular file", true},
      {"a device", Who::Root,
       [&](const fs::path& d, const fs::path& f) {
         folder(d, 0755, 0);
         ASSERT_EQ(::mknod(f.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);  // a null device
       },
       "not a regular file", true},
  };
  // The skip comes after the rows are built, but their setup only runs in the loop below.
  if (::geteuid() != 0) GTEST_SKIP() << "making other users' files takes root";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own folder, so no row sees another's files.
    const fs::path dir = home / ("row" + std::to_string(n++));
    const fs::path target = dir / "台账.csv";
    row.setup(dir, target);
    std::vector<std::string> names_before;
    for (const auto& e : fs::directory_iterator(dir)) names_before.push_back(e.path().filename());
    const FileState before = state_of(target);

    const Answer a = write_as(row.who, target, "new text");
    const FileState after = state_of(target);
    if (row.error.empty()) {
      EXPECT_TRUE(a.ok) << a.error;
      // Under every name it has.
      std::size_t names = 0;
      // Counts the entries that share the new inode; the count must equal the link count, and each
      // of those names must read the new text.
      for (const auto& e : fs::directory_iterator(dir)) {
        if (state_of(e.path()).ino != after.ino) continue;
        ++names;
        EXPECT_EQ(slurp(e.path()), "new text") << e.path();
      }
      EXPECT_EQ(names, after.links);
    } else {
      // Special files fail at the write step, while a permission refusal fails at open.
      EXPECT_EQ(a.error, "failed to " + std::string(row.error == "not a regular file" ? "write" : "open") +
                             " file at path: " + target.string() + " with error: " + row.error);
      // Only a regular file is read back; opening a FIFO for reading would block with no writer.
      if (S_ISREG(after.mode)) {
        EXPECT_EQ(slurp(target), "old");
      }
    }
    // Mode, owner, group, link count and attributes survive every row, and the inode stays the
    // same exactly when the row expects an in-place rewrite.
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(after.ino == before.ino, row.in_place);
    std::vector<std::string> names_after;
    for (const auto& e : fs::directory_iterator(dir)) names_after.push_back(e.path().filename());
    // The directory listing must match the one taken before the write.
    EXPECT_EQ(names_after, names_before);  // no temporary file left
  }
}

TEST_F(FsService, WithoutAScopeNothingIsReachable) {
  // With an empty scope even a plain path inside the home folder is refused, and nothing is
  // created.
  auto a = kestrix_test::call(*service, "write_text_file", {{"path", h("/a.txt")}, {"contents", "x"}}, {});
  EXPECT_EQ(a.error, "forbidden path: " + h("/a.txt"));
  EXPECT_FALSE(fs::exists(home / "a.txt"));
}

TEST_F(FsService, ADesktopOutsideTheHomeFolderIsRefused) {
  fs::create_directories(tmp.path() / "config");
  fs::create_directories(tmp.path() / "D/Desktop");
  std::ofstream(tmp.path() / "config/user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"" << (tmp.path() / "D/Desktop").string() << "\"\n";
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  auto path_service = framework::make_path_service();
  ASSERT_TRUE(path_service->init(nullptr, host).ok());
  auto desktop = kestrix_test::call(*path_service, "desktop_dir", json::object());
  ASSERT_TRUE(desktop.ok);
  const std::string dir = desktop.value.get<std::string>() + "/Vornel-Output";
  EXPECT_EQ(call("mkdir", {{"path", dir}}).error, "forbidden path: " + dir);
}

TEST_F(FsService, HiddenEntriesWhenTheConfigurationAllowsThem) {
  // With requireLiteralLeadingDot set to false, a dotfile write goes through where .bashrc was
  // refused before; a value that is not a boolean makes init fail.
  json config = {{"requireLiteralLeadingDot", false}};
  init(&config);
  ASSERT_TRUE(call("write_text_file", {{"path", h("/.note")}, {"contents", "x"}}).ok);
  json bad = {{"requireLiteralLeadingDot", "no"}};
  auto other = framework::make_fs_service();
  EXPECT_FALSE(other->init(&bad, host).ok());
}

TEST_F(FsService, ArgumentsAndUnknownOperations) {
  // Argument errors name the field and the command. An unknown operation is answered with the ACL
  // refusal text, and arguments that are not an object are refused.
  EXPECT_EQ(call("exists", json::object()).error, "invalid args `path` for command `fs|exists`: missing field `path`");
  EXPECT_EQ(call("write_text_file", {{"path", h("/a")}}).error,
            "invalid args `contents` for command `fs|write_text_file`: missing field `contents`");
  EXPECT_EQ(call("remove", {{"path", h("/a")}}).error, "Command fs|remove not allowed by ACL");
  EXPECT_EQ(call("exists", json::array()).error,
            "invalid args `path` for command `fs|exists`: the arguments are not an object");
}

TEST_F(FsService, PathServiceAnswersTheUsersFolders) {
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  auto path_service = framework::make_path_service();
  ASSERT_TRUE(path_service->init(nullptr, host).ok());
  // The home folder comes from HOME, Desktop is the default beneath it with no user-dirs file, and
  // the app data folder sits under XDG_DATA_HOME. An unsupported operation gets the ACL refusal.
  EXPECT_EQ(kestrix_test::call(*path_service, "home_dir", {}).value, home.string());
  EXPECT_EQ(kestrix_test::call(*path_service, "desktop_dir", {}).value, (home / "Desktop").string());
  EXPECT_EQ(kestrix_test::call(*path_service, "app_data_dir", {}).value,
            (tmp.path() / "data/com.kestrix.desktop").string());
  EXPECT_EQ(kestrix_test::call(*path_service, "resolve", {}).error, "Command path|resolve not allowed by ACL");
}

}  // namespace
