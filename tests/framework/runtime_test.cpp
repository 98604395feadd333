#include "framework/runtime.h"
#include "framework/app_handle.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

TEST(Runtime, RunsTasksBesideABlockedWorkerAndSurvivesThrowingTasks) {
  framework::Runtime rt(2);
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  rt.spawn([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++done;
  });
  rt.spawn([] { throw std::runtime_error("ignored"); });
  rt.spawn([&] { ++done; });
  while (done < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release = true;
  rt.wait_idle();
  EXPECT_EQ(done, 2);
}

// Tasks that block for good (a mail session against a server that never
// answers) must not delay the ones behind them, however many there are.
TEST(Runtime, BlockedTasksNeverHoldUpALaterTask) {
  framework::Runtime rt(4, std::chrono::milliseconds(200));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 12; ++i) {
    rt.spawn([&] {
      ++blocked;
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
  }
  // All twelve hold their workers before the quick one comes: a worker that
  // has been started but not yet scheduled would otherwise let the quick task
  // finish first on a loaded machine without proving anything.
  auto start = std::chrono::steady_clock::now();
  while (blocked < 12 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(blocked, 12) << "the blocked tasks did not all start";
  std::atomic<bool> quick{false};
  start = std::chrono::steady_clock::now();
  rt.spawn([&] { quick = true; });
  while (!quick && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(quick) << "a task waited behind the blocked ones";
  EXPECT_GE(rt.threads(), 13u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  rt.wait_idle();
  // The extra workers end after their linger; the resident ones stay.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rt.threads() > 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rt.threads(), 4u);
  std::atomic<int> after{0};
  for (int i = 0; i < 3; ++i) rt.spawn([&] { ++after; });
  rt.wait_idle();
  EXPECT_EQ(after, 3);
}

TEST(Runtime, DestructorWaitsForRunningTasks) {
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  {
    framework::Runtime rt(1, std::chrono::milliseconds(50));
    for (int i = 0; i < 6; ++i) {
      rt.spawn([&] {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++done;
      });
    }
    while (started < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(done, 6);
}

TEST(StateRegistry, KeepsTheFirstValueOfAType) {
  framework::StateRegistry reg;
  EXPECT_EQ(reg.get<int>(), nullptr);
  EXPECT_TRUE(reg.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(reg.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*reg.get<int>(), 1);
}

TEST(Paths, FollowTheXdgVariablesOnEveryCall) {
  test_support::ScopedEnv data("XDG_DATA_HOME", "/tmp/xdg-a");
  EXPECT_EQ(framework::paths::app_data_dir("com.kestrix.desktop")->string(), "/tmp/xdg-a/com.kestrix.desktop");
  test_support::ScopedEnv ignored("XDG_DATA_HOME", "relative/ignored"), home("HOME", "/tmp/home-b"),
      config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(framework::paths::app_data_dir("id")->string(), "/tmp/home-b/.local/share/id");
  EXPECT_EQ(framework::paths::desktop_dir()->string(), "/tmp/home-b/Desktop");
}

}  // namespace
