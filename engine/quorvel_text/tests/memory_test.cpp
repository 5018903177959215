// A block whose text needs more memory than there is: refused and shown empty, never an abort,
// and the app lays text out as before afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "text_app.hpp"

namespace text_memory_test {
namespace {

using namespace text_test;

// Bytes of address space the process holds.
std::size_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
  }
  return 0;
}

TEST(TextMemory, AWordPastTheMemoryThereIsIsShownEmpty) {
#if defined(QUORVEL_SANITIZED)
  QUORVEL_SKIP_NOT_APPLICABLE() << "the sanitizers reserve address space of their own";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Error);
    TextApp a;
    Entity e = a.text("hi");
    a.update();  // pools, arenas and atlases in place before the limit
    std::string word(10 << 20, 'a');
    for (std::size_t i = 0; i < word.size(); ++i) word[i] = char('a' + i % 26);
    a.get<Text2d>(e).text = std::move(word);
    // A gigabyte more: the buffer's glyphs fit in it, the block's one line of them does not.
    const rlim_t limit = address_space() + (rlim_t(1) << 30);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(4);
    a.update();
    const bool empty = a.world().get<TextLayoutInfo>(e)->glyphs.empty();
    a.get<Text2d>(e).text = "hi";
    a.update();
    const bool again = a.world().get<TextLayoutInfo>(e)->glyphs.size() == 2;
    const auto messages = logs->messages();
    for (const std::string& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
    std::_Exit(empty && again && messages.size() == 1 ? 0 : 2);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "A text of 10485760 bytes needs more memory");
#endif
}

}  // namespace
}  // namespace text_memory_test
