// Runs tasks on the runtime one at a time, in the order they were posted:
// calls that must not overtake each other (two writes of one credential, a
// write and the read after it) keep their order without holding a worker
// while idle.
//
// post() may be called from any thread. Each task comes with the responder
// of the call it answers: an exception that escapes the task rejects that
// call with its text (see answered.h), and the queue moves on to the next.
// wait_idle() lets the process's exit wait for the tasks already posted.
#pragma once

#include "framework/invocation.h"
#include "framework/runtime.h"

#include "answered.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace framework::detail {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(Runtime& runtime) : runtime_(runtime) {}

  // service and op name the call for an exception that carries no text.
  void post(std::string service, std::string op, Responder responder, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(service), std::move(op), std::move(responder), std::move(task)});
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
  struct Task {
    std::string service;
    std::string op;
    Responder responder;
    std::function<void()> run;
  };

  void drain() {
    for (;;) {
      Task task;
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
      run_answered(task.responder, task.service, task.op, task.run);
    }
  }

  Runtime& runtime_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool running_ = false;
};

}  // namespace framework::detail
