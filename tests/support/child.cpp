/*
 * Implements the Child pipes: the constructor spawns the program with three O_CLOEXEC pipes wired
 * to its standard streams and keeps the parent's ends. write and read_line then talk to it, and
 * finish closes input, drains both output pipes with poll and reaps the child. The destructor
 * kills and reaps any child that finish has not already reaped, then closes whatever descriptors
 * are still open.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace test_support {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's copies of every pipe end out of the child; the dup2 actions below
  // give the new 0, 1 and 2 without that flag, so only those survive the exec.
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
    // An inherited entry is dropped when its name, the text before '=', matches the name of any
    // extra_env entry, so PATH=/x in extra_env replaces the inherited PATH rather than sitting
    // beside it.
    for (auto& x : extra_env) replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    if (!replaced) env_store.push_back(entry);
  }
  for (auto& x : extra_env) env_store.push_back(x);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // posix_spawn, not posix_spawnp, so argv[0] must be a path; it is not looked up in PATH.
  int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed in the parent so that the child's exit gives end-of-file on out_
  // and err_; otherwise reads would never end.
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

Child::~Child() {
  close_input();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Child::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    // A short write carries on from done; a result of zero or less throws.
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::string Child::read_line() {
  std::string line;
  char c;
  // One byte at a time, so nothing past the newline is taken from the pipe; it stays there for the
  // next read_line or for finish.
  while (::read(out_, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  // End of file or a read error returns what was gathered, so an unterminated last line comes back
  // whole and a later call gives "".
  return line;
}

int Child::finish(std::string* out, std::string* err) {
  // Input is closed first so a child that reads to end-of-file can exit, and both streams are
  // drained before waitpid so a child blocked on a full pipe cannot stall the wait.
  close_input();
  std::string o, e;
  drain_both(o, e);
  if (out) *out = o;
  if (err) *err = e;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // For example, a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both pipes are read as data arrives, so a child that fills one of them
// never blocks while we wait on the other.
void Child::drain_both(std::string& o, std::string& e) {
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
      // POLLHUP and POLLERR count too, so a closed writer leads to a read of 0, which closes that
      // descriptor and sets it to -1; the loop ends once both are -1.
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

}  // namespace test_support
