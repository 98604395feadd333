// Starting the helper programs tests and benchmarks need (openssl, dovecot,
// python3) without a shell, so no path or argument is ever re-parsed.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace test_support {

// Runs argv to completion; answers its exit status (-1 when it could not run).
// Output goes to `log` when given, else is dropped.
int run(const std::vector<std::string>& argv, const std::string& log = "");

// Starts argv in a process group of its own (so everything it forks can be
// stopped with it), with `env` added to the environment and both output
// streams sent to `log`. Answers the process id, or -1.
pid_t spawn_group(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log);

// Kills the process group `pid` leads and reaps its leader.
void kill_group(pid_t pid);

}  // namespace test_support
