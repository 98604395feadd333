// The asynchronous runtime: a fixed pool of worker threads for spawned
// commands and for services that must not block the main loop. Tasks may
// block their worker (a mail session does); the pool keeps other tasks
// moving on the remaining workers.
//
// Thread-safety: spawn() may be called from any thread. The destructor waits
// for running tasks and drops queued ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running (the headless runner's end).
  void wait_idle();

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace framework
