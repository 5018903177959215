/*
 * Checks what a panic does under different hooks: throw an exception that a test can catch, or end
 * the process with a printed message. The hook is shared by the whole process, so tests that swap
 * it in-process restore it, while those in EXPECT_DEATH change it only in a child process. The
 * assertion macros come last and are checked through the same panic text.
 */
#include "quorvel_utils/panic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "quorvel_utils/testing.hpp"

namespace qu = quorvel_utils;

TEST(Panic, ThrowingHookCarriesExactText) {
  EXPECT_PANIC(qu::panic("View entity wasn't synced."), "View entity wasn't synced.");
  qu::ScopedPanicThrows throws;
  EXPECT_THROW(qu::panic("x"), qu::PanicError);
}

TEST(Panic, ExpectPanicReportsMismatchAndNoPanic) {
  // Tests the checker itself: it must report failure when nothing panics and when the text differs
  // by one letter, or the other tests here could pass wrongly.
  EXPECT_FALSE(qu::testing::expect_panic([] {}, "anything"));
  EXPECT_FALSE(qu::testing::expect_panic([] { qu::panic("abc"); }, "abd"));
  EXPECT_TRUE(qu::testing::expect_panic([] { qu::panic("abc"); }, "abc"));
}

TEST(Panic, SetHookReturnsPreviousAndScopeRestores) {
  std::string seen;
  qu::PanicHook before = qu::set_panic_hook([&](const std::string& m) {
    seen = m;
    throw qu::PanicError("custom");
  });
  ASSERT_TRUE(before);  // the default hook comes back as a callable
  {
    qu::ScopedPanicThrows throws;  // nested: replaces, then restores the custom hook
    EXPECT_PANIC(qu::panic("inner"), "inner");
    // Still empty, so the nested scope took the panic and the custom hook never ran.
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_PANIC(qu::panic("outer"), "outer");  // panic_text installs its own scope
  try {
    qu::panic("to custom");
  } catch (const qu::PanicError& e) {
    EXPECT_STREQ(e.what(), "custom");
  }
  // Also catches the case where no exception came at all, which the try block alone would let
  // pass.
  EXPECT_EQ(seen, "to custom");
  // The custom hook refers to the local variable seen, so it must be taken out before this
  // function returns.
  qu::set_panic_hook(std::move(before));
}

TEST(Panic, HookThatReturnsStillEndsTheProgram) {
  // The empty pattern accepts any output; what counts is that the process dies although the hook
  // came back.
  EXPECT_DEATH(
      {
        qu::set_panic_hook([](const std::string&) {});
        qu::panic("returns");
      },
      "");
}

TEST(Panic, DefaultHookPrintsThreadNameLocationAndMessage) {
  EXPECT_DEATH(qu::panic("boom here"), "thread 'main' panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\nboom here");
  EXPECT_DEATH(
      {
        std::thread t([] {
          // Names the thread from within, before the panic, because the message is expected to
          // show that name. Linux allows at most 15 characters.
          pthread_setname_np(pthread_self(), "worker-7");
          qu::panic("in worker");
        });
        t.join();
      },
      "thread 'worker-7' panicked at .*\nin worker");
}

TEST(Panic, PanicInsideHookAborts) {
  EXPECT_DEATH(
      {
        qu::set_panic_hook([](const std::string&) { qu::panic("again"); });
        qu::panic("first");
      },
      "panicked while processing panic");
}

TEST(Panic, FixedTexts) {
  EXPECT_EQ(qu::unwrap_none_text(), "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(qu::unwrap_err_text("NotFound"), "called `Result::unwrap()` on an `Err` value: NotFound");
}

TEST(Panic, AssertMacros) {
  int entities = 3;
  // The text is the condition as written in the source; the _TEXT form replaces it with the given
  // words.
  EXPECT_PANIC(QUORVEL_ASSERT(entities > 5), "assertion failed: entities > 5");
  EXPECT_PANIC(QUORVEL_ASSERT_TEXT(entities < 0, "min <= max"), "assertion failed: min <= max");
  // No panic, and the condition is evaluated once.
  int calls = 0;
  QUORVEL_ASSERT(++calls == 1);
  EXPECT_EQ(calls, 1);
}

TEST(Panic, AssertEqShowsBothSidesInDebugForm) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  // The failing macro prints the value it compared: next() runs once, giving 1, and a second call
  // for the message would show 2.
  EXPECT_PANIC(QUORVEL_ASSERT_EQ(next(), 5), "assertion `left == right` failed\n  left: 1\n right: 5");
  EXPECT_EQ(calls, 1);
  EXPECT_PANIC(QUORVEL_ASSERT_EQ(std::string("a"), std::string("b")),
               "assertion `left == right` failed\n  left: \"a\"\n right: \"b\"");
  EXPECT_PANIC(QUORVEL_ASSERT_NE(1.0f, 1.0f), "assertion `left != right` failed\n  left: 1.0\n right: 1.0");
  QUORVEL_ASSERT_EQ(next(), 2);
  QUORVEL_ASSERT_NE(next(), 7);
  EXPECT_EQ(calls, 3);
}
