// The asynchronous runtime: worker threads for spawned commands and for
// services that must not block the main loop. Tasks may block their worker
// for as long as they like (a mail session against a server that never
// answers does): a task that finds no idle worker gets a new thread, so a
// blocked task never delays another one. Workers beyond the resident count
// end after a while without work.
//
// Thread-safety: spawn() may be called from any thread. The destructor waits
// for running tasks and drops queued ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

class Runtime {
 public:
  explicit Runtime(std::size_t resident = 4, std::chrono::milliseconds linger = std::chrono::seconds(30));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running (the headless runner's end).
  void wait_idle();

  // How many worker threads exist right now (for tests).
  std::size_t threads() const;

 private:
  using Workers = std::list<std::thread>;

  void start_worker_locked();
  void worker_loop(Workers::iterator self);
  void join_finished_locked(std::vector<std::thread>& out);

  const std::size_t resident_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;  // workers idle in wake_.wait
  bool stopping_ = false;
  Workers workers_;
  std::vector<std::thread> finished_;  // workers that ended, to be joined
};

}  // namespace framework
