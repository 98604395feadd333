/*
 * Tests the thread pool, the per-type state registry and the XDG-based path helpers. The paths
 * test changes the process environment with setenv and leaves those values in place.
 */
#include "framework/app_handle.h"
#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

TEST(Runtime, RunsTasksBesideABlockedWorkerAndSurvivesThrowingTasks) {
  // With two workers, the first task occupies one worker until release is set. The task that
  // increments done must therefore run on the other worker, after the throwing task, which must
  // not stop that worker. done ends at 2 once wait_idle returns.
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

TEST(StateRegistry, KeepsTheFirstValueOfAType) {
  framework::StateRegistry reg;
  EXPECT_EQ(reg.get<int>(), nullptr);
  // A second value of the same type is refused, and get keeps returning the first one.
  EXPECT_TRUE(reg.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(reg.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*reg.get<int>(), 1);
}

TEST(Paths, FollowTheXdgVariablesOnEveryCall) {
  setenv("XDG_DATA_HOME", "/tmp/xdg-a", 1);
  EXPECT_EQ(framework::paths::app_data_dir("com.kestrix.desktop")->string(), "/tmp/xdg-a/com.kestrix.desktop");
  // A relative XDG_DATA_HOME is ignored, so the lookup falls back to HOME plus .local/share. The
  // new result also shows the variables are read on every call, not cached.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/tmp/home-b", 1);
  EXPECT_EQ(framework::paths::app_data_dir("id")->string(), "/tmp/home-b/.local/share/id");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(framework::paths::desktop_dir()->string(), "/tmp/home-b/Desktop");
}

}  // namespace
