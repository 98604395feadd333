// Runs tasks on the runtime one at a time, in the order they were posted:
// calls that must not overtake each other (two writes of one credential, a
// write and the read after it) keep their order without holding a worker
// while idle.
//
// post() may be called from any thread. A task's exceptions are its own
// business; one that escapes is dropped so the queue keeps moving.
// wait_idle() lets the process's exit wait for the tasks already posted.
#pragma once

#include "framework/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace framework::detail {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(Runtime& runtime) : runtime_(runtime) {}

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return;
    running_ = true;
    runtime_.spawn([self = shared_from_this()] { self->drain(); });
  }

  // Answers true once no task is queued or running, false at the deadline.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return !running_ && tasks_.empty(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          idle_.notify_all();
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
      }
    }
  }

  Runtime& runtime_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

}  // namespace framework::detail
