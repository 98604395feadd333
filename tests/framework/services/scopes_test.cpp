// Scope matching with hostile targets: URLs are parsed and normalised
// before matching, paths resolved (links followed) before matching.
#include "framework/scopes.h"

#include "support/test_host.h"
#include "tests/support/files.h"
#include "tests/support/thread_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using framework::scopes::check_path;
using framework::scopes::check_url;
using kestrix_test::path_scope;
using kestrix_test::TempDir;
using kestrix_test::url_scope;

const std::string kAi = "https://open.bigmodel.cn";

// Each case pairs an input with the exact string check_url returns for sending. The returned
// string, not the input, is what a caller sends. The cases show several rules: the host is
// lower-cased, the default port 443 is dropped, an empty path becomes "/", dot segments are
// removed even when percent-escaped, "%61" decodes to "a", a bare "%" becomes "%25", raw non-ASCII
// bytes are escaped with lower-case digits, the fragment is dropped and the query is kept as
// given.
TEST(ServicesScopes, UrlsInsideTheAiScopeAreSentNormalised) {
  auto scope = url_scope({kAi + "/**"});
  struct Case {
    std::string url, sent;
  };
  const std::vector<Case> cases = {
      {kAi + "/api/paas/v4/chat/completions", kAi + "/api/paas/v4/chat/completions"},
      {"https://OPEN.BigModel.CN/api", kAi + "/api"},
      {"HTTPS://open.bigmodel.cn/", kAi + "/"},
      {kAi + ":443/x", kAi + "/x"},
      {kAi, kAi + "/"},
      {kAi + "/a/../b", kAi + "/b"},
      {kAi + "/a/%2e%2e/b", kAi + "/b"},
      {kAi + "/a/%2E%2E/%2e/b", kAi + "/b"},
      {kAi + "/%61pi", kAi + "/api"},
      {kAi + "/x%2Fy", kAi + "/x%2fy"},  // an escaped "/" stays escaped (libcurl writes lower-case digits)
      {kAi + "/x#open", kAi + "/x"},
      // Decoding never assembles a new escape, so a second decoding by the
      // server cannot turn "%%32e%%32e" into "..".
      {kAi + "/api/%%32e%%32e/admin", kAi + "/api/%252e%252e/admin"},
      {kAi + "/50%", kAi + "/50%25"},
      {kAi + "/\xE5\x8F\x91", kAi + "/%e5%8f%91"},
      {kAi + "/x?q=1&r=evil.test", kAi + "/x?q=1&r=evil.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // ASSERT_TRUE stops the case before *r is read when the URL was refused, and prints the
    // refusal text instead.
    auto r = check_url(scope, c.url);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.sent);
  }
}

// Each refused URL must yield an error that quotes the input unchanged. The inputs cover hosts
// that only contain or resemble the AI host, userinfo before the host, a trailing-dot host, a
// wrong scheme or port, loopback addresses, non-web schemes, scheme-relative and bare hosts, the
// empty string, and whitespace or control characters.
TEST(ServicesScopes, UrlsOutsideTheAiScopeAreRefusedWithTheUrl) {
  auto scope = url_scope({kAi + "/**"});
  const std::vector<std::string> hostile = {
      "https://open.bigmodel.cn.evil.test/",
      "https://open.bigmodel.cn@evil.test/",
      "https://evil.test/#open.bigmodel.cn",
      "https://evil.test/?open.bigmodel.cn",
      "https://evil.test/open.bigmodel.cn/",
      "http://open.bigmodel.cn/",
      "http://open.bigmodel.cn:443/",
      "https://open.bigmodel.cn:8443/",
      "https://open.bigmodel.cn:80/",
      "https://user:pw@open.bigmodel.cn/",
      "https://user@open.bigmodel.cn/",
      "https://open.bigmodel.cn./",
      "https://xopen.bigmodel.cn/",
      "https://bigmodel.cn/",
      "https://open.bigmodel.cn%2eevil.test/",
      "https://open.bigmodel.cn\\@evil.test/",
      "https://127.0.0.1/",
      "https://[::1]/",
      "ftp://open.bigmodel.cn/",
      "wss://open.bigmodel.cn/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/plain,open.bigmodel.cn",
      "open.bigmodel.cn/api",
      "//open.bigmodel.cn/api",
      "",
      " https://open.bigmodel.cn/",
      "https://open.bigmodel.cn/\n",
      "https://open.bigmodel.cn/a b",
      std::string("https://open.bigmodel.cn/\0", 26),
  };
  for (const auto& url : hostile) {
    SCOPED_TRACE(url);
    auto r = check_url(scope, url);
    // `*r` is printed only when the check wrongly passes, so the failure message shows what would
    // have been sent.
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + url);
  }
}

// Normalisation must be idempotent: the sent form, checked again, is admitted and comes back
// identical, so matching and sending agree on one spelling. The inputs mix stray and doubled "%",
// an invalid byte, empty segments, "$", "~" escapes and ".." climbing above the root
// ("/a/b/../../../c").
TEST(ServicesScopes, TheSentFormOfAUrlIsAFixedPoint) {
  auto scope = url_scope({kAi + "/**"});
  for (std::string url :
       {kAi + "/a/%%32e%e//\xff$b?x", kAi + "/%2525/%%%", kAi + "/%2e%2E/./x/%7e", kAi + "/a/b/../../../c"}) {
    auto once = check_url(scope, url);
    ASSERT_TRUE(once.ok()) << url;
    auto twice = check_url(scope, *once);
    ASSERT_TRUE(twice.ok()) << *once;
    EXPECT_EQ(*twice, *once) << url;
  }
}

// An empty ScopeSet refuses everything: with no allow entry, even a URL the AI scope admits gets
// the usual refusal text.
TEST(ServicesScopes, NoAllowEntryAdmitsNoUrl) {
  auto r = check_url(framework::ScopeSet{}, kAi + "/api");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + kAi + "/api");
}

TEST(ServicesScopes, DenyEntriesCannotBeDodgedBySpelling) {
  auto scope = url_scope({"https://h.test/**"}, {"https://h.test/private/**"});
  EXPECT_TRUE(check_url(scope, "https://h.test/public/x").ok());
  for (std::string url : {"https://h.test/private/x", "https://h.test/private", "https://h.test/%70rivate/x",
                          "https://h.test/public/../private/x", "https://h.test/public/%2E%2E/private/x",
                          "https://H.TEST/private/x", "https://h.test:443/private/x"})
    EXPECT_FALSE(check_url(scope, url).ok()) << url;
}

TEST(ServicesScopes, PathGlobs) {
  using framework::scopes::path_glob_matches;
  struct Case {
    const char* pattern;
    const char* path;
    bool dot;
    bool match;
  };
  const Case cases[] = {
      {"/h/**", "/h", true, true},          {"/h/**", "/h/a/b/c", true, true},     {"/h/**", "/hx/a", true, false},
      {"/h/**", "/", true, false},          {"/h/*", "/h/a", true, true},          {"/h/*", "/h/a/b", true, false},
      {"/h/*.csv", "/h/a.csv", true, true}, {"/h/*.csv", "/h/a.txt", true, false}, {"/h/**", "/h/.ssh/id", true, false},
      {"/h/**", "/h/.ssh/id", false, true}, {"/h/**", "/h/a/.git/c", true, false}, {"/h/*", "/h/.bashrc", true, false},
      {"/h/.*", "/h/.bashrc", true, true},  {"/h/**/x", "/h/a/b/x", true, true},   {"/h/**/x", "/h/x", true, true},
      {"/h/**/x", "/h/a/b/y", true, false}, {"/h/?", "/h/ab", true, false},        {"/h/a?c", "/h/abc", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_glob_matches(c.pattern, c.path, c.dot), c.match) << c.pattern << " vs " << c.path;
}

class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    outside = tmp.path() / "outside";
    fs::create_directories(home / "docs");
    fs::create_directories(home / ".hidden");
    fs::create_directories(home / "secret");
    fs::create_directories(outside);
    std::ofstream(outside / "passwd") << "x";
    fs::create_directory_symlink(outside, home / "link_out");
    // The target is relative and is read against the link's own folder, so link_in leads to
    // home/docs.
    fs::create_directory_symlink("docs", home / "link_in");
    fs::create_directory_symlink(home / "secret", home / "link_secret");
    fs::create_symlink(tmp.path() / "nowhere" / "file", home / "dangling");
    // loop1 and loop2 name each other, so any resolution through them fails with a loop error
    // instead of reaching a file.
    fs::create_symlink("loop2", home / "loop1");
    fs::create_symlink("loop1", home / "loop2");
    // home_link sits outside home but leads into it, so a path through it is admitted only because
    // it resolves inside.
    fs::create_directory_symlink(home, tmp.path() / "home_link");
    vars["HOME"] = home;
  }
  // Joins the home path and rest as plain text, so h("/../x") keeps its ".." for the checker to
  // handle.
  std::string h(const std::string& rest) { return home.string() + rest; }

  TempDir tmp;
  fs::path home, outside;
  framework::scopes::PathVariables vars;
};

// check_path returns the resolved path the caller is to open: links followed, "." and ".."
// applied, repeated slashes collapsed, and missing tails such as "new/dir/file.csv" kept as
// written. Percent escapes mean nothing in a path, so "%2e%2e" is an ordinary name.
TEST_F(PathScope, InsideTheHomeFolderTheResolvedPathIsUsed) {
  auto scope = path_scope({"$HOME/**"});
  struct Case {
    std::string path;
    fs::path used;
  };
  const std::vector<Case> cases = {
      {h("/docs/a.txt"), home / "docs/a.txt"},
      {h("/new/dir/file.csv"), home / "new/dir/file.csv"},
      {h(""), home},
      {h("/docs/../docs/a"), home / "docs/a"},
      {h("//docs///a"), home / "docs/a"},
      {h("/./docs/./a"), home / "docs/a"},
      {h("/link_in/a"), home / "docs/a"},
      {h("/%2e%2e/x"), home / "%2e%2e/x"},
      {(tmp.path() / "home_link/docs/a").string(), home / "docs/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The last argument turns on the literal-dot rule that PathGlobs exercises.
    auto r = check_path(scope, c.path, vars, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.used);
  }
}

// Each entry must be refused with "forbidden path: " plus the input. The entries are ".." climbing
// out, links resolving outside (also when followed by ".."), a dangling link, the loop, hidden
// names under the dot rule (".hidden", ".git", "..."), relative paths, "~" and "$HOME" written
// literally, the empty path, a NUL kept by an explicit length of 8, and a climb out after the
// home_link detour.
TEST_F(PathScope, LeavingTheHomeFolderIsRefused) {
  auto scope = path_scope({"$HOME/**"});
  const std::vector<std::string> hostile = {
      h("/../etc/passwd"),
      h("/../outside/passwd"),
      h("/docs/../../outside/passwd"),
      "/etc/passwd",
      h("/link_out/passwd"),
      h("/link_out"),
      h("/link_out/../x"),
      h("/dangling"),
      h("/loop1/x"),
      h("/.hidden/x"),
      h("/docs/.git/config"),
      h("/docs/..."),
      "docs/a.txt",
      "~/docs/a.txt",
      "$HOME/docs/a.txt",
      "",
      std::string("/tmp/a\0b", 8),
      (tmp.path() / "home_link/../outside/passwd").string(),
  };
  for (const auto& p : hostile) {
    SCOPED_TRACE(p);
    auto r = check_path(scope, p, vars, true);
    ASSERT_FALSE(r.ok()) << r->string();
    EXPECT_EQ(r.error(), "forbidden path: " + p);
  }
}

// With the dot rule off, hidden entries pass, yet link_out is still refused: the flag relaxes only
// the glob, not the check of where a link leads.
TEST_F(PathScope, HiddenEntriesNeedTheLiteralDotRuleOff) {
  auto scope = path_scope({"$HOME/**"});
  EXPECT_TRUE(check_path(scope, h("/.hidden/x"), vars, false).ok());
  EXPECT_FALSE(check_path(scope, h("/link_out/passwd"), vars, false).ok());
}

// Deny entries are matched against the resolved path, so reaching secret through link_secret or
// through "docs/../secret" is refused just as naming it is.
TEST_F(PathScope, DenyEntriesHoldThroughLinks) {
  auto scope = path_scope({"$HOME/**"}, {"$HOME/secret/**"});
  EXPECT_TRUE(check_path(scope, h("/docs/a"), vars, true).ok());
  EXPECT_FALSE(check_path(scope, h("/secret/a"), vars, true).ok());
  EXPECT_FALSE(check_path(scope, h("/secret"), vars, true).ok());
  EXPECT_FALSE(check_path(scope, h("/link_secret/a"), vars, true).ok());
  EXPECT_FALSE(check_path(scope, h("/docs/../secret/a"), vars, true).ok());
}

// An allow entry is unusable in three ways: the set is empty, the pattern names a variable that
// vars lacks, or vars lacks HOME altogether. In each case nothing is admitted.
TEST_F(PathScope, NoAllowEntryOrAnUnknownVariableAdmitsNothing) {
  EXPECT_FALSE(check_path(framework::ScopeSet{}, h("/docs/a"), vars, true).ok());
  EXPECT_FALSE(check_path(path_scope({"$DESKTOP/**"}), h("/docs/a"), vars, true).ok());
  framework::scopes::PathVariables none;
  EXPECT_FALSE(check_path(path_scope({"$HOME/**"}), h("/docs/a"), none, true).ok());
}

// resolve_path replaces the link by its target before applying "..". Here home/link_out/.. is the
// temporary directory (the parent of outside), and "outside/passwd" from there is the real file
// outside home.
TEST_F(PathScope, ResolutionFollowsTheKernelsReadingOfDotDotAfterALink) {
  // "link_out/.." is the parent of the link's target, not the home folder.
  auto r = framework::scopes::resolve_path(h("/link_out/../outside/passwd"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, outside / "passwd");
}

// admit_path also handles paths whose components do not exist. After a missing folder, ".." climbs
// the text, and the rest is resolved again with its links followed and checked. When a component
// is a file, the kernel's ENOTDIR stands: admit_path returns the deepest path reached, with
// unreachable set to that errno, while check_path and resolve_path refuse the path.
TEST_F(PathScope, ClimbingOutOfAMissingFolderReachesNothing) {
  std::ofstream(home / "docs/f") << "a file";
  fs::create_directories(home / "docs/x/y");
  // The target of tricky itself begins with a missing folder, so the textual climb also applies
  // inside a link's text and still leads into link_out.
  fs::create_symlink("nosuch/../link_out", home / "tricky");
  // Read by the kernel, "down/../../../etc/passwd" stays in home: three levels up from
  // home/docs/x/y is home. The text itself climbs above home, and that alone refuses it.
  fs::create_directory_symlink("docs/x/y", home / "down");
  auto scope = path_scope({"$HOME/**"});
  struct Case {
    std::string path;
    // This is the errno admit_path reports in unreachable: 0 for a path that reaches something or
    // lies below missing folders.
    fs::path resolved;  // empty: refused
    int error;
  };
  const std::vector<Case> cases = {
      // A ".." after a missing folder climbs the text; what follows is
      // resolved again, links included.
      {h("/nosuch/../link_out/passwd"), {}, 0},
      {h("/nosuch/a/../../link_out/passwd"), {}, 0},
      {h("/tricky/passwd"), {}, 0},
      {h("/Desktop/../../../etc/passwd"), {}, 0},
      {h("/nosuch/.."), home, 0},
      {h("/Documents/./sub/../in.txt"), home / "Documents/in.txt", 0},
      {h("/docs/sub/../a"), home / "docs/a", 0},
      {h("/nosuch/../link_in/a"), home / "docs/a", 0},
      {h("/../nosuch/../home/docs/a"), home / "docs/a", 0},
      // Below a file the kernel's answer stands, unless the text leaves.
      {h("/docs/f/../../link_out/passwd"), home / "docs/f", ENOTDIR},
      {h("/docs/f/../../../etc/passwd"), {}, 0},
      // Whatever lies on the way: a link deep inside does not bring back a
      // text that climbs out.
      {h("/down/../../../etc/passwd"), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto admitted = framework::scopes::admit_path(scope, c.path, vars, true);
    auto checked = check_path(scope, c.path, vars, true);
    // Refused cases must be refused by both functions, with the same message quoting the input.
    if (c.resolved.empty()) {
      ASSERT_FALSE(admitted.ok()) << admitted->path;
      EXPECT_EQ(admitted.error(), "forbidden path: " + c.path);
      EXPECT_EQ(checked.error(), "forbidden path: " + c.path);
      continue;
    }
    ASSERT_TRUE(admitted.ok()) << admitted.error();
    EXPECT_EQ(admitted->path, c.resolved);
    EXPECT_EQ(admitted->unreachable, c.error);
    // A walk that stopped at an errno is admitted only as a report; check_path and resolve_path
    // both refuse that path.
    if (c.error) {
      EXPECT_EQ(checked.error(), "forbidden path: " + c.path);
      EXPECT_FALSE(framework::scopes::resolve_path(c.path).ok());
    } else {
      ASSERT_TRUE(checked.ok()) << checked.error();
      EXPECT_EQ(*checked, c.resolved);
    }
  }
  // What lies outside the scope before the missing folder is refused.
  const std::string outside_first = (outside / "nosuch/../passwd").string();
  EXPECT_EQ(framework::scopes::admit_path(scope, outside_first, vars, true).error(),
            "forbidden path: " + outside_first);
  // Paths that reach something are admitted as check_path admits them.
  auto plain = framework::scopes::admit_path(scope, h("/link_in/../docs/a"), vars, true);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->path, home / "docs/a");
  EXPECT_EQ(plain->unreachable, 0);
}

// Runs fn on a thread of its own on which openat2 answers `refusal`: ENOSYS
// as on kernels before 5.6, or EPERM as some container filters answer. The
// filter stays with that thread; openat2 is probed again on it, and again
// once it has ended.
void without_openat2(const std::function<void()>& fn, int refusal = ENOSYS) {
  std::thread t([&] {
    // The filter is installed on the current thread only; errno explains a failed install.
    ASSERT_TRUE(test_support::refuse_thread_syscall(SYS_openat2, refusal)) << errno;
    // A null how-argument with size 0 would fail with some other error if the call ran; failing
    // with exactly `refusal` proves the filter answered.
    ASSERT_EQ(::syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0), -1);
    ASSERT_EQ(errno, refusal);
    // The fresh probe and openat2_usable must both see the refusal on this thread, so fn runs with
    // the open functions taking the component walk.
    EXPECT_FALSE(framework::scopes::detail::probe_openat2());
    EXPECT_FALSE(framework::scopes::openat2_usable());
    fn();
  });
  t.join();
  // After join the calling thread probes openat2 successfully, which shows the filter stayed on
  // the thread that set it.
  EXPECT_TRUE(framework::scopes::detail::probe_openat2());
}

// The walk that stands in for openat2 gives every open the answer openat2
// gives it: the same file, or the same error.
TEST_F(PathScope, TheComponentWalkAnswersAsOpenat2Does) {
  using framework::scopes::open_resolved;
  using framework::scopes::open_resolved_at;
  std::ofstream(home / "docs/a.txt") << "mine";
  // Opened read-only with O_NONBLOCK, the FIFO opens at once without a writer, so neither run can
  // block on it.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;  // below the home folder; absolute when it starts with "/"
    int flags;
  };
  // The cases cover trailing slashes on files and folders, O_CREAT|O_EXCL on an existing file,
  // O_DIRECTORY on a file, links in and out, dangling and looping links, the FIFO, and relative
  // paths opened from a folder descriptor.
  const std::vector<Case> cases = {
      {"/docs/a.txt", O_RDONLY},
      {"/docs/a.txt", O_PATH},
      {"/docs/a.txt", O_WRONLY | O_CREAT | O_EXCL},
      {"/docs/a.txt", O_PATH | O_DIRECTORY},
      {"/docs/a.txt/x", O_RDONLY},
      {"/docs/a.txt/", O_RDONLY},
      {"/link_in/", O_PATH},
      {"/docs/", O_RDONLY},
      {"/docs/", O_WRONLY | O_CREAT},
      {"/docs/new/", O_WRONLY | O_CREAT},
      {"/docs/none/", O_RDONLY},
      {"/", O_PATH | O_DIRECTORY},
      {"/docs/none", O_RDONLY},
      {"/docs/none/x", O_RDONLY},
      {"/docs/new.txt", O_WRONLY | O_CREAT | O_EXCL},
      {"/docs", O_PATH | O_DIRECTORY},
      {"/docs", O_WRONLY},
      {"/docs/../docs/a.txt", O_RDONLY},
      {"/link_in/a.txt", O_RDONLY},
      {"/link_in", O_PATH},
      {"/link_in", O_PATH | O_DIRECTORY},
      {"/link_out/passwd", O_RDONLY},
      {"/dangling", O_RDONLY},
      {"/dangling", O_WRONLY | O_CREAT},
      {"/loop1/x", O_RDONLY},
      {"/fifo", O_RDONLY | O_NONBLOCK},
      {"docs/a.txt", O_RDONLY},
      {"link_in/a.txt", O_RDONLY},
      {"docs", O_PATH | O_DIRECTORY},
  };
  // Relative cases are opened against this O_PATH descriptor through open_resolved_at.
  const int home_fd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(home_fd, 0);
  // Produces one line of text per case: the errno on failure, otherwise the file type and, unless
  // the open may create, the inode. Equal vectors therefore mean the same object or the same errno
  // for every case.
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& c : cases) {
      // Cleared so that a stale errno cannot pass for the case's own answer.
      errno = 0;
      const int fd = c.path.front() == '/' ? open_resolved(h(c.path), c.flags, 0600)
                                           : open_resolved_at(home_fd, c.path, c.flags, 0600);
      std::string answer = c.path + " " + std::to_string(c.flags) + ": ";
      if (fd < 0) {
        answer += "errno " + std::to_string(errno);
      } else {
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        answer += "type " + std::to_string(st.st_mode & S_IFMT);
        // A file made by the open is new each time; any other is the same one.
        if (!(c.flags & O_CREAT)) answer += " inode " + std::to_string(st.st_ino);
        ::close(fd);
      }
      out.push_back(answer);
    }
    // Removes the file the O_EXCL case created, so the next run creates it again instead of
    // failing with EEXIST.
    fs::remove(home / "docs/new.txt");
    return out;
  };
  // The reference answers must come from openat2 itself, or the walk would only be compared with
  // itself.
  ASSERT_TRUE(framework::scopes::openat2_usable());
  const auto direct = answers();
  for (int refusal : {ENOSYS, EPERM}) {
    SCOPED_TRACE(refusal);
    std::vector<std::string> walked;
    without_openat2([&] { walked = answers(); }, refusal);
    EXPECT_EQ(walked, direct);
  }
  ::close(home_fd);
  // Nothing written through link_out reached the outside file, which still holds "x".
  EXPECT_EQ(test_support::read_file(outside / "passwd"), "x");
}

// A path is checked, then one of its components is swapped for a link out
// of the scope: the open of the checked path refuses the link rather than
// following it, with openat2 and without.
TEST_F(PathScope, TheOpenOfACheckedPathFollowsNoLinkSwappedInSince) {
  using framework::scopes::open_resolved;
  using framework::scopes::open_resolved_at;
  auto scope = path_scope({"$HOME/**"});
  std::ofstream(outside / "a.txt") << "theirs";
  // Reads until EOF or an error, then closes fd.
  auto read_all = [](int fd) {
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  };
  // The scenario runs under three setups, so it restores the tree it changes and deletes what it
  // creates before it returns.
  auto scenario = [&] {
    std::ofstream(home / "docs/a.txt") << "mine";
    // Both paths are checked while docs is still a real folder: a.txt exists and new.txt does not.
    auto file = check_path(scope, h("/docs/a.txt"), vars, true);
    auto fresh = check_path(scope, h("/docs/new.txt"), vars, true);
    ASSERT_TRUE(file.ok() && fresh.ok());
    int fd = open_resolved(*file, O_RDONLY);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_EQ(read_all(fd), "mine");

    // The folder becomes a link out.
    fs::rename(home / "docs", home / "docs.old");
    // outside holds its own a.txt with "theirs", so an open that followed the new link would
    // quietly read the wrong file.
    fs::create_directory_symlink(outside, home / "docs");
    struct Open {
      std::function<int()> open;
      const char* what;
    };
    const int home_fd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home_fd, 0);
    const std::vector<Open> opens = {
        {[&] { return open_resolved(*file, O_RDONLY); }, "read"},
        {[&] { return open_resolved(*fresh, O_WRONLY | O_CREAT | O_EXCL, 0600); }, "create"},
        {[&] { return open_resolved(file->parent_path(), O_PATH | O_DIRECTORY); }, "folder"},
        {[&] { return open_resolved_at(home_fd, "docs/a.txt", O_RDONLY); }, "read from a folder"},
    };
    // Each open is refused with ELOOP, whether it names the file, a file to create, the folder
    // itself, or a relative path from home_fd.
    for (const auto& o : opens) {
      errno = 0;
      EXPECT_EQ(o.open(), -1) << o.what;
      EXPECT_EQ(errno, ELOOP) << o.what;
    }
    // The refused create left no file in the folder the link points to.
    EXPECT_FALSE(fs::exists(outside / "new.txt"));

    // The file itself becomes a link out.
    fs::remove(home / "docs");
    // Puts the real folder back, then swaps the last component itself for a link to the outside
    // file.
    fs::rename(home / "docs.old", home / "docs");
    fs::remove(home / "docs/a.txt");
    fs::create_symlink(outside / "a.txt", home / "docs/a.txt");
    // O_WRONLY|O_TRUNC would empty the outside file if it followed the link; O_PATH must refuse as
    // well.
    for (int flags : {O_RDONLY, O_WRONLY | O_TRUNC, O_PATH}) {
      errno = 0;
      EXPECT_EQ(open_resolved(*file, flags), -1) << flags;
      EXPECT_EQ(errno, ELOOP) << flags;
    }
    ::close(home_fd);
    EXPECT_EQ(test_support::read_file(outside / "a.txt"), "theirs");
    // Leaves docs without a.txt, so the next setup writes it afresh as a plain file.
    fs::remove(home / "docs/a.txt");
  };
  {
    SCOPED_TRACE("openat2");
    scenario();
  }
  {
    SCOPED_TRACE("without openat2");
    // The whole scenario runs on the filtered thread, where the open functions take the walk.
    without_openat2(scenario);
  }
  {
    SCOPED_TRACE("openat2 refused with EPERM");
    without_openat2(scenario, EPERM);
  }
}

}  // namespace
