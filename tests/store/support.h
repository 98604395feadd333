// Helpers shared by the store tests: a temporary data folder per test, the
// environment pointing at it, and a set-up database in it.
#pragma once

#include "framework/app_handle.h"
#include "store/store.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;

inline constexpr const char* kIdentifier = "com.kestrix.desktop";

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Points XDG_DATA_HOME, and HOME too, at a folder for the life of the
// object, so nothing a test does can reach the real user's files.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const fs::path& dir) : data_("XDG_DATA_HOME", dir.string()), home_("HOME", dir.string()) {}

 private:
  test_support::ScopedEnv data_, home_;
};

// A data folder with a set-up database and the app handle that owns it.
struct Store {
  TempDir tmp;
  std::unique_ptr<ScopedDataHome> env;
  std::unique_ptr<framework::AppHandle> app;
  std::shared_ptr<kestrix::store::DbState> state;

  fs::path data_dir() const { return tmp.path() / kIdentifier; }
  fs::path db_path() const { return data_dir() / "invoices.db"; }

  // Runs the setup hook; the standard-error lines go to `log` when given.
  common::Result<void> setup(std::string* log = nullptr) {
    env.reset();  // restore first, so a second setup saves the real values
    env = std::make_unique<ScopedDataHome>(tmp.path());
    app = std::make_unique<framework::AppHandle>(kIdentifier, 1);
    testing::internal::CaptureStderr();
    auto r = kestrix::store::setup_database(*app);
    std::string captured = testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    state = app->state().get<kestrix::store::DbState>();
    return r;
  }

  kestrix::store::DbState& db() { return *state; }
};

// A second, independent connection to a database file, for looking at it
// (and preparing it) from outside the store.
class RawDb {
 public:
  explicit RawDb(const fs::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + p.string());
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* handle() { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("exec failed: " + msg + " in " + sql);
    }
  }

  // Every row of a query, each column as text ("NULL" for NULL); values of
  // other storage classes are tagged so tests can tell them apart.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row.emplace_back("NULL");
            break;
          case SQLITE_BLOB:
            row.emplace_back("BLOB:" + std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                                   sqlite3_column_bytes(stmt, i)));
            break;
          default:
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             sqlite3_column_bytes(stmt, i));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) return "<no row>";
    return r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// The text inside a list command's answer (a JSON string value).
inline std::string answer_text(const common::CommandResult& r) {
  if (!r.ok()) return "<error: " + r.error() + ">";
  if (!r.value().is_string()) return "<not a string: " + r.value().dump() + ">";
  return r.value().get<std::string>();
}

inline std::string error_of(const common::CommandResult& r) {
  return r.ok() ? "<ok: " + r.value().dump() + ">" : r.error();
}

}  // namespace store_test

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace store_test {

// A child process with pipes on its standard input, output and error.
// Stopped (by its own process id) when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (auto& x : extra_env) replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
      if (!replaced) env_store.push_back(entry);
    }
    for (auto& x : extra_env) env_store.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to child failed");
      done += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // One line of standard output without its newline ("" at the end).
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // Reads both streams to their end, then waits: the exit status.
  int finish(std::string* out = nullptr, std::string* err = nullptr) {
    close_input();
    std::string o, e;
    drain_both(o, e);
    if (out) *out = o;
    if (err) *err = e;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // Both pipes are read as data arrives, so a child that fills one of them
  // never blocks while we wait on the other.
  void drain_both(std::string& o, std::string& e) {
    char buf[65536];
    while (out_ >= 0 || err_ >= 0) {
      pollfd fds[2];
      int n = 0;
      if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
      if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
      if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        bool is_out = fds[i].fd == out_;
        if (got > 0) {
          (is_out ? o : e).append(buf, static_cast<std::size_t>(got));
        } else {
          close(fds[i].fd);
          (is_out ? out_ : err_) = -1;
        }
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace store_test
