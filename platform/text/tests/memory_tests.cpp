// What laying out a text costs in memory, counted at the C allocator (operator new, HarfBuzz and
// ICU all go through it), and a text refused when that memory is not there.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>

#include "layout_helpers.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

#if !defined(QUORVEL_SANITIZED)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// The heap of the thread that asks for counting: bytes live since it began, their peak, and a
// budget past which allocations fail as they would in a smaller address space.
thread_local bool t_counted = false;
thread_local std::int64_t t_live = 0;
thread_local std::int64_t t_peak = 0;
thread_local std::int64_t t_budget = INT64_MAX;

bool over_budget(std::size_t n) { return t_counted && t_live + std::int64_t(n) > t_budget; }
void* noted(void* p) {
  if (p && t_counted) {
    t_live += std::int64_t(malloc_usable_size(p));
    t_peak = std::max(t_peak, t_live);
  }
  return p;
}
void unnoted(void* p) {
  if (p && t_counted) t_live -= std::int64_t(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) { return over_budget(n) ? nullptr : noted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) {
  return n != 0 && over_budget(n * size) ? nullptr : noted(__libc_calloc(n, size));
}
void* realloc(void* p, std::size_t n) {
  if (over_budget(n)) return nullptr;
  unnoted(p);
  return noted(__libc_realloc(p, n));
}
void free(void* p) {
  unnoted(p);
  __libc_free(p);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  return over_budget(n) ? nullptr : noted(__libc_memalign(alignment, n));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  *out = over_budget(n) ? nullptr : noted(__libc_memalign(alignment, n));
  return *out == nullptr ? ENOMEM : 0;
}
void* memalign(std::size_t alignment, std::size_t n) {
  return over_budget(n) ? nullptr : noted(__libc_memalign(alignment, n));
}
}
#endif

namespace text {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// One word of `bytes` letters: no break opportunity anywhere.
std::string word_of(std::size_t bytes) {
  std::string out(bytes, 'a');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = char('a' + i % 26);
  return out;
}

#if !defined(QUORVEL_SANITIZED)
struct Counted {
  explicit Counted(std::int64_t budget = INT64_MAX) {
    t_live = t_peak = 0;
    t_budget = budget;
    t_counted = true;
  }
  ~Counted() {
    t_counted = false;
    t_budget = INT64_MAX;
  }
};
#endif

// A word of 1 MiB in a box a few lines high, as a text field shows it: the peak the layout
// takes (12 bytes a glyph, the text, its lines; no cached copy), per byte of the word.
TEST(Memory, LayingOutAWordTakesAFewBytesPerByte) {
#if defined(QUORVEL_SANITIZED)
  QUORVEL_SKIP_NOT_APPLICABLE() << "the sanitizers own the allocator";
#else
  const std::string word = word_of(kMiB);
  const struct {
    const char* name;
    Wrap wrap;
    std::optional<float> width, height;
    double bound;  // bytes per byte
  } cases[] = {
      {"broken into lines, a box high", Wrap::WordOrGlyph, 300.0f, 60.0f, 16.0},
      {"between glyphs, a box high", Wrap::Glyph, 300.0f, 60.0f, 16.0},
      // Every glyph shows, read from the buffer's own records.
      {"one line", Wrap::None, std::nullopt, std::nullopt, 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FontSystem fonts = testing::make_fonts();
    Buffer buffer({16.0f, 20.0f});
    buffer.set_wrap(c.wrap);
    buffer.set_size(c.width, c.height);
    double per_byte = 0.0;
    {
      Counted counted;
      buffer.set_text(word, testing::sans());
      ASSERT_TRUE(buffer.layout(fonts));
      per_byte = double(t_peak) / double(word.size());
    }
    ASSERT_FALSE(buffer.layout_runs().empty());
    EXPECT_LT(per_byte, c.bound);
  }
#endif
}

// Prose of `bytes` or a little more: words of `words`, a paragraph each 2,000 bytes.
std::string prose(std::initializer_list<const char*> words, const char* gap, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0, paragraph = 0; out.size() < bytes; ++i) {
    out += std::data(words)[i % words.size()];
    if (out.size() - paragraph > 2000) {
      out += '\n';
      paragraph = out.size();
    } else {
      out += gap;
    }
  }
  return out;
}

// What a laid-out text keeps, by the buffer's own count of its containers, in the scripts whose
// glyphs take one, two and three bytes, every line shown or only a box of them.
TEST(Memory, ALaidOutTextKeepsAtMostTwentyBytesPerByte) {
  constexpr std::size_t kBytes = 256 << 10;
  const struct {
    const char* name;
    std::string text;
  } texts[] = {
      {"Latin", prose({"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit."}, " ", kBytes)},
      {"Arabic", prose({"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
                        "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8"},
                       " ", kBytes)},
      {"CJK", prose({"\xE6\xBC\xA2\xE5\xAD\x97", "\xE3\x81\x8B\xE3\x81\xAA", "\xE4\xBA\xA4\xE3\x81\x98\xE3\x82\x8A",
                     "\xE6\x96\x87\xE3\x80\x82"},
                    "", kBytes)},
  };
  const struct {
    const char* name;
    std::optional<float> width, height;
  } boxes[] = {
      {"as wide as 600 px, unbounded", 600.0f, std::nullopt},
      {"in a 600 px box", 600.0f, 600.0f},
      {"a line per paragraph", std::nullopt, std::nullopt},
  };
  FontSystem fonts = testing::make_fonts();
  for (const auto& t : texts) {
    for (const auto& b : boxes) {
      SCOPED_TRACE(std::string(t.name) + ", " + b.name);
      Buffer buffer({16.0f, 20.0f});
      buffer.set_size(b.width, b.height);
      buffer.set_text(t.text, testing::sans());
      ASSERT_TRUE(buffer.layout(fonts));
      std::size_t glyphs = 0;
      for (const LayoutRun& run : buffer.layout_runs()) glyphs += run.glyphs.size();
      ASSERT_GT(glyphs, 0u);
      EXPECT_LE(double(buffer.held_bytes()) / double(t.text.size()), 20.0);
    }
  }
}

// A text whose layout needs more than there is is refused, with its size named, and the buffer
// holds nothing of it; a text that fits lays out in the same buffer afterwards.
TEST(Memory, ATextPastTheMemoryThereIsIsRefused) {
#if defined(QUORVEL_SANITIZED)
  QUORVEL_SKIP_NOT_APPLICABLE() << "the sanitizers own the allocator";
#else
  const std::string word = word_of(4 * kMiB);
  FontSystem fonts = testing::make_fonts();
  Buffer buffer({16.0f, 20.0f});
  buffer.set_size(300.0f, 60.0f);
  bool laid_out = true;
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Error);
  {
    Counted counted(std::int64_t(word.size()) * 8);
    buffer.set_text(word, testing::sans());
    laid_out = buffer.layout(fonts);
  }
  EXPECT_FALSE(laid_out);
  const auto messages = logs->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("A text of 4194304 bytes"), std::string::npos) << messages[0];
  EXPECT_TRUE(buffer.refused());
  EXPECT_TRUE(buffer.layout_runs().empty());
  EXPECT_FALSE(buffer.layout(fonts)) << "refused until the text changes";
  buffer.set_text("short words", testing::sans());
  EXPECT_TRUE(buffer.layout(fonts));
  EXPECT_FALSE(buffer.refused());
  EXPECT_EQ(testing::line_texts(buffer), "short words");
#endif
}

}  // namespace
}  // namespace text
