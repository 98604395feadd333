// A child process with pipes on its standard input, output and error, for
// tests that talk to a program line by line (a command-line tool, a process
// that holds a lock). Started without a shell, with `extra_env` entries
// ("NAME=value") replacing or adding to the caller's environment. Stopped
// (by its own process id) when the object goes. Throws when it cannot start.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Throws when the child no longer reads.
  void write(const std::string& text);
  void close_input();

  // One line of standard output without its newline ("" at the end).
  std::string read_line();

  // Reads both streams to their end, then waits: the exit status (128 + the
  // signal for a child killed by one).
  int finish(std::string* out = nullptr, std::string* err = nullptr);

 private:
  void drain_both(std::string& o, std::string& e);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace test_support
