// A headless ServiceHost for the service tests, and a helper that makes a
// call and waits for its answer.
#pragma once

#include "framework/app_handle.h"
#include "framework/service.h"
#include "framework/services.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrix_test {

// Stands in for the app's host without a window: the events and scripts a service produces are
// kept in public vectors for the test to inspect.
class TestHost : public framework::ServiceHost {
 public:
  explicit TestHost(std::string identifier = "com.kestrix.desktop") : app_(std::move(identifier)) {}
  framework::AppHandle& app() override { return app_; }
  // Runs the task inline on the caller's thread, so work a service posts to the main thread has
  // finished by the time this returns.
  void post_to_main(std::function<void()> fn) override { fn(); }
  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(name, payload);
  }
  void add_user_script(const std::string& source) override {
    std::lock_guard lock(mutex_);
    scripts.push_back(source);
  }
  void* native_window() override { return nullptr; }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> scripts;

 private:
  std::mutex mutex_;
  framework::AppHandle app_;
};

// The settled answer of one call: ok + the JSON value, or the rejection text.
struct Answer {
  bool settled = false;
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class Waiter {
 public:
  framework::Responder responder() {
    // The lambda holds a pointer to this Waiter, so the Waiter must outlive every call of the
    // responder. The payload must be JSON text, and a rejection's payload must be a JSON string,
    // which becomes the error text.
    return framework::Responder([this](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      answer_.settled = true;
      answer_.ok = ok;
      nlohmann::json v = nlohmann::json::parse(payload);
      if (ok)
        answer_.value = std::move(v);
      else
        answer_.error = v.get<std::string>();
      // Counts every settlement, so a test can tell whether a service answered one call more than
      // once; answer_ keeps only the latest answer.
      ++count_;
      done_.notify_all();
    });
  }
  // Generous: a hang is a failure, not a slow pass.
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    // Returns on the first settlement or when the limit runs out; after a timeout the returned
    // copy has settled false, which a test can check.
    done_.wait_for(lock, limit, [this] { return answer_.settled; });
    return answer_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Answer answer_;
  int count_ = 0;
};

// Blocks for one answer to op, up to the 60-second default of wait.
inline Answer call(framework::Service& service, const std::string& op, nlohmann::json args,
                   framework::ScopeSet scopes = {}) {
  Waiter w;
  service.call(framework::ServiceCall{op, std::move(args), std::move(scopes), w.responder()});
  return w.wait();
}

inline framework::ScopeSet url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  framework::ScopeSet s;
  // Each pattern becomes one entry {"url": pattern}; with two allow patterns and no deny, allow
  // holds two entries and deny stays empty.
  for (auto& a : allow) s.allow.push_back({{"url", a}});
  for (auto& d : deny) s.deny.push_back({{"url", d}});
  return s;
}

inline framework::ScopeSet path_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  framework::ScopeSet s;
  for (auto& a : allow) s.allow.push_back({{"path", a}});
  for (auto& d : deny) s.deny.push_back({{"path", d}});
  return s;
}

using test_support::ScopedEnv;
using test_support::TempDir;

}  // namespace kestrix_test
