/*
 * Exercises the TRY macro on common::Result. Inside a function that returns any Result type, TRY
 * either yields its argument's success value or returns that argument's error from the enclosing
 * function. The helpers number and step fail on demand. doubled carries a Result<int> error on as
 * a Result<std::string>, and steps records which steps ran before the first failure.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using common::Result;

Result<int> number(bool ok) {
  if (!ok) return common::make_error("no number");
  return 7;
}

Result<void> step(bool ok) {
  if (!ok) return common::make_error("step failed");
  return {};
}

// Passes a Result<int> on as a Result<std::string>, the way a command does.
Result<std::string> doubled(bool ok) {
  int n = TRY(number(ok));
  return std::to_string(2 * n);
}

Result<int> steps(const std::vector<bool>& oks, std::vector<int>& ran) {
  for (std::size_t i = 0; i < oks.size(); ++i) {
    // On the first false step the error returns from here, so that index is never pushed; for
    // {true, false, true}, ran ends as {0}.
    TRY(step(oks[i]));
    ran.push_back(static_cast<int>(i));
  }
  // This is reached only when every step succeeded, so the count equals oks.size().
  return static_cast<int>(ran.size());
}

TEST(ResultTry, YieldsTheValueOrReturnsTheErrorAsTheCallersType) {
  auto good = doubled(true);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "14");

  auto bad = doubled(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no number");
}

TEST(ResultTry, StopsAtTheFirstFailingStep) {
  struct Case {
    std::vector<bool> oks;
    std::vector<int> ran;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{true, true, true}, {0, 1, 2}, true},
      {{true, false, true}, {0}, false},
      {{false}, {}, false},
  };
  for (const auto& c : cases) {
    std::vector<int> ran;
    auto r = steps(c.oks, ran);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), "step failed");
    }
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(ResultTry, EvaluatesOnceAndMovesTheValueOut) {
  int calls = 0;
  auto make = [&]() -> Result<std::unique_ptr<int>> {
    ++calls;
    return std::make_unique<int>(5);
  };
  auto take = [&]() -> Result<int> {
    // make yields a move-only unique_ptr, so this line compiles only if TRY moves the value out;
    // calls ending at 1 shows that the argument is evaluated once.
    std::unique_ptr<int> p = TRY(make());
    return *p;
  };
  auto r = take();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  EXPECT_EQ(calls, 1);
}

}  // namespace
