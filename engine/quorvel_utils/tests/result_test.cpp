/*
 * Checks how a Result hands out its value or its error, and the exact panic texts when the side
 * that is not there is asked for. parse() supplies both outcomes for the int cases, while the
 * error types decide how the error part of a panic text reads. Further tests cover values that can
 * only be moved and a Result with no value at all.
 */
#include "quorvel_utils/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorvel_utils/testing.hpp"

namespace qu = quorvel_utils;
using qu::Err;
using qu::Result;

namespace {
struct NotFound {
  std::string path;
  // The panic tests compare against this text: for "a.png" it gives NotFound { path: "a.png" },
  // quotes included.
  std::string debug_format() const { return qu::DebugStruct("NotFound").field("path", qu::debug_str(path)).finish(); }
};
// Has no debug_format(), so a panic over it prints `..` where the error would stand.
struct Opaque {};

Result<int, NotFound> parse(bool ok) {
  if (!ok) return Err(NotFound{"a.png"});
  return 7;
}
}  // namespace

TEST(Result, HoldsValueOrError) {
  Result<int, NotFound> ok = parse(true);
  ASSERT_TRUE(ok.is_ok());
  EXPECT_FALSE(ok.is_err());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(ok.value_or(1), 7);
  Result<int, NotFound> err = parse(false);
  ASSERT_TRUE(err.is_err());
  EXPECT_FALSE(err);
  EXPECT_EQ(err.error().path, "a.png");
  EXPECT_EQ(err.value_or(1), 1);

  // Same value and error type: Err decides.
  Result<std::string, std::string> s = std::string("v");
  Result<std::string, std::string> e = Err(std::string("bad"));
  EXPECT_TRUE(s.is_ok());
  EXPECT_EQ(e.error(), "bad");
  EXPECT_EQ(s->size(), 1u);
  using StrResult = Result<std::string, std::string>;
  EXPECT_TRUE(s == StrResult(std::string("v")));
  EXPECT_FALSE(s == e);
}

TEST(Result, MoveOnlyValues) {
  Result<std::unique_ptr<int>, int> r = std::make_unique<int>(4);
  // unwrap() is called on an rvalue because a unique_ptr can be moved out of the Result but not
  // copied.
  std::unique_ptr<int> p = std::move(r).unwrap();
  EXPECT_EQ(*p, 4);
  Result<int, std::unique_ptr<int>> e = Err(std::make_unique<int>(5));
  EXPECT_EQ(*std::move(e).error(), 5);
}

TEST(Result, PanicTexts) {
  EXPECT_PANIC((void)parse(false).unwrap(),
               "called `Result::unwrap()` on an `Err` value: NotFound { path: \"a.png\" }");
  EXPECT_PANIC((void)parse(false).value(), "called `Result::unwrap()` on an `Err` value: NotFound { path: \"a.png\" }");
  // The message given to expect() takes the place of the fixed sentence before the colon.
  EXPECT_PANIC((void)parse(false).expect("load failed"), "load failed: NotFound { path: \"a.png\" }");
  EXPECT_PANIC((void)parse(true).error(), "called `Result::unwrap_err()` on an `Ok` value: 7");
  Result<int, std::string> s = Err(std::string("x"));
  EXPECT_PANIC((void)s.unwrap(), "called `Result::unwrap()` on an `Err` value: \"x\"");
  Result<int, Opaque> o = Err(Opaque{});
  EXPECT_PANIC((void)o.unwrap(), "called `Result::unwrap()` on an `Err` value: ..");
}

TEST(Result, VoidValue) {
  // Default construction already means success, as there is no value to supply.
  Result<void, int> ok;
  EXPECT_TRUE(ok.is_ok());
  ok.unwrap();
  Result<void, int> err = Err(3);
  EXPECT_TRUE(err.is_err());
  EXPECT_EQ(err.error(), 3);
  EXPECT_PANIC(err.unwrap(), "called `Result::unwrap()` on an `Err` value: 3");
  EXPECT_PANIC(err.expect("flush"), "flush: 3");
  // The absent value prints as `()`.
  EXPECT_PANIC((void)ok.error(), "called `Result::unwrap_err()` on an `Ok` value: ()");
}
