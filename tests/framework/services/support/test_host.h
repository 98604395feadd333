// A headless ServiceHost for the service tests, and a helper that makes a
// call and waits for its answer.
#pragma once

#include "framework/app_handle.h"
#include "framework/service.h"
#include "framework/services.h"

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

class TestHost : public framework::ServiceHost {
 public:
  explicit TestHost(std::string identifier = "com.kestrix.desktop") : app_(std::move(identifier)) {}
  framework::AppHandle& app() override { return app_; }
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
    return framework::Responder([this](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      answer_.settled = true;
      answer_.ok = ok;
      nlohmann::json v = nlohmann::json::parse(payload);
      if (ok) answer_.value = std::move(v);
      else answer_.error = v.get<std::string>();
      ++count_;
      done_.notify_all();
    });
  }
  // Generous: a hang is a failure, not a slow pass.
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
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

inline Answer call(framework::Service& service, const std::string& op, nlohmann::json args,
                   framework::ScopeSet scopes = {}) {
  Waiter w;
  service.call(framework::ServiceCall{op, std::move(args), std::move(scopes), w.responder()});
  return w.wait();
}

inline framework::ScopeSet url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  framework::ScopeSet s;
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

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-svc-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kestrix_test
