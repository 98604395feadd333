#include "framework/runtime.h"

namespace framework {

Runtime::Runtime(std::size_t resident, std::chrono::milliseconds linger)
    : resident_(resident == 0 ? 1 : resident), linger_(linger) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < resident_; ++i) start_worker_locked();
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Workers move themselves to finished_ as they end; wait for all of them.
  for (;;) {
    std::vector<std::thread> done;
    bool all_gone;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return !finished_.empty() || workers_.empty(); });
      done.swap(finished_);
      all_gone = workers_.empty();
    }
    for (auto& t : done) t.join();
    if (all_gone) {
      std::lock_guard lock(mutex_);
      if (finished_.empty()) break;
    }
  }
}

void Runtime::start_worker_locked() {
  workers_.emplace_front();
  auto self = workers_.begin();
  *self = std::thread([this, self] { worker_loop(self); });
}

void Runtime::spawn(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own that is not busy.
    if (queue_.size() > waiting_) start_worker_locked();
    join_finished_locked(done);
  }
  wake_.notify_one();
  for (auto& t : done) t.join();
}

void Runtime::join_finished_locked(std::vector<std::thread>& out) { out.swap(finished_); }

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t Runtime::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void Runtime::worker_loop(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    bool woke = wake_.wait_for(lock, linger_, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (stopping_) break;
    if (!woke) {
      if (workers_.size() > resident_) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task owns its own error reporting (it holds the responder); an
      // exception that still escapes must not take the worker down with it.
    }
    task = nullptr;  // its captures go before the runtime counts it done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
  // The thread cannot join itself: it hands its handle over to be joined by
  // the next spawn or the destructor.
  finished_.push_back(std::move(*self));
  workers_.erase(self);
  idle_.notify_all();
}

}  // namespace framework
