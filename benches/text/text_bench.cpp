// Shaping and laying out 10,000 words in one buffer; what a laid-out text of 1,000 to 128,000
// bytes of Latin, Arabic or CJK keeps per byte (the buffer's count of its containers), every
// line shown or in a 600 px box, with its time; laying the same buffer out again at a new
// width, laying out one line of a single long grapheme cluster beside a word of as many
// characters (with and without shaping), and rasterising the 95 printable ASCII glyphs at 32 px.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <bit>
#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "text/buffer.hpp"
#include "text/default_font.hpp"
#include "text/font_system.hpp"
#include "text/rasterizer.hpp"

namespace {

text::SharedBytes dejavu_sans() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

text::SharedBytes builtin() {
  auto font = text::default_font();
  return std::make_shared<const std::vector<std::uint8_t>>(font.begin(), font.end());
}

text::FontSystem make_fonts() {
  text::FontDatabase db;
  db.add_font_data(builtin());
  db.add_font_data(dejavu_sans());
  return text::FontSystem("en-US", std::move(db));
}

// 10,000 words of Latin prose in paragraphs of 100 words, with commas and full stops.
std::string ten_thousand_words() {
  static const char* words[] = {
      "lorem",      "ipsum",        "dolor",
      "sit",        "amet",         "consectetur",
      "adipiscing", "elit",         "sed",
      "do",         "eiusmod",      "tempor",
      "incididunt", "ut",           "labore",
      "et",         "dolore",       "magna",
      "aliqua",     "enim",         "ad",
      "minim",      "veniam",       "quis",
      "nostrud",    "exercitation", "ullamco",
      "laboris",    "nisi",         "aliquip",
      "ex",         "ea",           "commodo",
      "consequat",  "duis",         "aute",
      "irure",      "in",           "reprehenderit",
      "voluptate",  "velit",        "esse",
      "cillum",     "fugiat",       "nulla",
      "pariatur",   "excepteur",    "sint",
      "occaecat",   "cupidatat",    "non",
      "proident",   "sunt",         "culpa",
      "qui",        "officia",      "deserunt",
      "mollit",     "anim",         "id",
      "est",        "laborum",
  };
  constexpr std::size_t kWords = sizeof words / sizeof words[0];
  std::string out;
  std::uint32_t state = 12345;
  for (int i = 0; i < 10000; ++i) {
    state = state * 1103515245u + 12345u;
    out += words[(state >> 16) % kWords];
    if (i % 100 == 99) {
      out += ".\n";
    } else {
      out += (state >> 8) % 11 == 0 ? ", " : (state >> 8) % 13 == 0 ? ". " : " ";
    }
  }
  return out;
}

text::Attrs sans() {
  text::Attrs a;
  a.family = text::Family::named("DejaVu Sans");
  return a;
}

// The shape cache already holds the text's words, as it does from one frame to the next.
void BM_ShapeAndLayout10kWords(benchmark::State& state) {
  text::FontSystem fonts = make_fonts();
  const std::string words = ten_thousand_words();
  {
    text::Buffer warm({16.0f, 20.0f});
    warm.set_text(words, sans());
    warm.layout(fonts);
  }
  std::size_t glyphs = 0;
  for (auto _ : state) {
    text::Buffer buffer({16.0f, 20.0f});
    buffer.set_size(800.0f, std::nullopt);
    buffer.set_wrap(text::Wrap::Word);
    buffer.set_text(words, sans());
    buffer.layout(fonts);
    glyphs = 0;
    for (const auto& run : buffer.layout_runs()) glyphs += run.glyphs.size();
    benchmark::DoNotOptimize(glyphs);
  }
  state.counters["glyphs"] = double(glyphs);
}
BENCHMARK(BM_ShapeAndLayout10kWords)->Unit(benchmark::kMillisecond);

// A fresh font system each time: every word goes through HarfBuzz.
void BM_ShapeAndLayout10kWordsColdCache(benchmark::State& state) {
  const std::string words = ten_thousand_words();
  for (auto _ : state) {
    state.PauseTiming();
    text::FontSystem fonts = make_fonts();
    state.ResumeTiming();
    text::Buffer buffer({16.0f, 20.0f});
    buffer.set_size(800.0f, std::nullopt);
    buffer.set_wrap(text::Wrap::Word);
    buffer.set_text(words, sans());
    buffer.layout(fonts);
    benchmark::DoNotOptimize(buffer.layout_runs().data());
    state.PauseTiming();
    fonts = text::FontSystem("en-US", text::FontDatabase{});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShapeAndLayout10kWordsColdCache)->Unit(benchmark::kMillisecond);

void BM_RelayoutAtNewWidth(benchmark::State& state) {
  text::FontSystem fonts = make_fonts();
  text::Buffer buffer({16.0f, 20.0f});
  buffer.set_wrap(text::Wrap::Word);
  buffer.set_size(800.0f, std::nullopt);
  buffer.set_text(ten_thousand_words(), sans());
  buffer.layout(fonts);
  bool wide = false;
  for (auto _ : state) {
    buffer.set_size(wide ? 800.0f : 613.0f, std::nullopt);
    wide = !wide;
    buffer.layout(fonts);
    benchmark::DoNotOptimize(buffer.layout_runs().data());
  }
  state.counters["lines"] = double(buffer.layout_runs().size());
}
BENCHMARK(BM_RelayoutAtNewWidth)->Unit(benchmark::kMillisecond);

text::Attrs mono() {
  text::Attrs a;
  a.family = text::Family::named(std::string(text::kDefaultFontFamily));
  return a;
}

// One line of `text` in the built-in font, the shape cache warm: what is left is the buffer's own
// work per glyph. (Debian's HarfBuzz asserts on DejaVu Sans's mark attachment past 32,767 marks
// after one base, its attachment offsets being 16-bit.)
void layout_one_line(benchmark::State& state, const std::string& text) {
  text::FontSystem fonts = make_fonts();
  {
    text::Buffer warm({16.0f, 20.0f});
    warm.set_wrap(text::Wrap::None);
    warm.set_text(text, mono());
    warm.layout(fonts);
  }
  std::size_t glyphs = 0;
  for (auto _ : state) {
    text::Buffer buffer({16.0f, 20.0f});
    buffer.set_wrap(text::Wrap::None);
    buffer.set_text(text, mono());
    buffer.layout(fonts);
    glyphs = 0;
    for (const auto& run : buffer.layout_runs()) glyphs += run.glyphs.size();
    benchmark::DoNotOptimize(glyphs);
  }
  state.counters["glyphs"] = double(glyphs);
}

constexpr int kLong = 262144;

// One base under 262,144 combining acutes (U+0301): one cluster of 262,145 glyphs.
void BM_LayoutClusterOf262kMarks(benchmark::State& state) {
  std::string text = "x";
  for (int i = 0; i < kLong; ++i) text += "\xCC\x81";
  layout_one_line(state, text);
}
BENCHMARK(BM_LayoutClusterOf262kMarks)->Unit(benchmark::kMillisecond);

// 65,536 women (U+1F469) joined by ZWJ: one cluster.
void BM_LayoutZwjChainOf65kEmoji(benchmark::State& state) {
  std::string text = "\xF0\x9F\x91\xA9";
  for (int i = 1; i < kLong / 4; ++i) text += "\xE2\x80\x8D\xF0\x9F\x91\xA9";
  layout_one_line(state, text);
}
BENCHMARK(BM_LayoutZwjChainOf65kEmoji)->Unit(benchmark::kMillisecond);

// The peer of the cluster: a word of 262,145 letters, each its own cluster.
void BM_LayoutWordOf262kLetters(benchmark::State& state) {
  std::string text;
  for (int i = 0; i <= kLong; ++i) text += char('a' + i % 26);
  layout_one_line(state, text);
}
BENCHMARK(BM_LayoutWordOf262kLetters)->Unit(benchmark::kMillisecond);

// Shaping included: a fresh font system each time, so the word goes through HarfBuzz.
void layout_cold(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    state.PauseTiming();
    text::FontSystem fonts = make_fonts();
    state.ResumeTiming();
    text::Buffer buffer({16.0f, 20.0f});
    buffer.set_size(800.0f, 600.0f);
    buffer.set_text(text, sans());
    buffer.layout(fonts);
    benchmark::DoNotOptimize(buffer.layout_runs().data());
    state.PauseTiming();
    fonts = text::FontSystem("en-US", text::FontDatabase{});
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(text.size());
}

constexpr int kMillion = 1000000;

// Alef under a million qamats in DejaVu Sans (HarfBuzz alone aborts past 65,535 and is quadratic
// before), beside a word of as many Hebrew letters.
void BM_LayoutMillionMarksOnOneBaseDejaVu(benchmark::State& state) {
  std::string text = "\xD7\x90";
  for (int i = 0; i < kMillion; ++i) text += "\xD6\xB8";
  layout_cold(state, text);
}
BENCHMARK(BM_LayoutMillionMarksOnOneBaseDejaVu)->Unit(benchmark::kMillisecond);

void BM_LayoutWordOfMillionLettersDejaVu(benchmark::State& state) {
  std::string text;
  for (int i = 0; i <= kMillion; ++i) text += i % 2 ? "\xD7\x91" : "\xD7\x90";
  layout_cold(state, text);
}
BENCHMARK(BM_LayoutWordOfMillionLettersDejaVu)->Unit(benchmark::kMillisecond);

// Prose of `bytes`: words of `words` joined by `gap`, a paragraph each 2,000 bytes.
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

const std::string& script_text(int script) {
  constexpr std::size_t kMost = 128000;
  static const std::string texts[] = {
      prose({"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit."}, " ", kMost),
      prose({"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
             "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8"},
            " ", kMost),
      prose({"\xE6\xBC\xA2\xE5\xAD\x97", "\xE3\x81\x8B\xE3\x81\xAA", "\xE4\xBA\xA4\xE3\x81\x98\xE3\x82\x8A",
             "\xE6\x96\x87\xE3\x80\x82"},
            "", kMost),
  };
  return texts[script];
}

// Arguments: script (0 Latin, 1 Arabic, 2 CJK), bytes, boxed (a 600 px box, else 600 px wide and
// unbounded). The shape cache is warm; counters: bytes kept per byte, glyphs laid out.
void BM_LayoutMemory(benchmark::State& state) {
  const std::string& all = script_text(int(state.range(0)));
  std::size_t cut = std::min<std::size_t>(std::size_t(state.range(1)), all.size());
  while (cut > 0 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  const std::string text = all.substr(0, cut);
  const std::optional<float> height = state.range(2) ? std::optional<float>(600.0f) : std::nullopt;
  text::FontSystem fonts = make_fonts();
  std::size_t held = 0, glyphs = 0;
  for (auto _ : state) {
    text::Buffer buffer({16.0f, 20.0f});
    buffer.set_size(600.0f, height);
    buffer.set_text(text, sans());
    buffer.layout(fonts);
    glyphs = 0;
    for (const auto& run : buffer.layout_runs()) {
      for (const text::LayoutGlyph& g : run.glyphs) glyphs += g.glyph_id != 0xFFFF;
    }
    held = buffer.held_bytes();
    benchmark::DoNotOptimize(glyphs);
  }
  state.counters["bytes_per_byte"] = double(held) / double(text.size());
  state.counters["glyphs"] = double(glyphs);
  state.counters["seconds_per_byte"] = benchmark::Counter(double(text.size()) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutMemory)
    ->ArgsProduct({{0, 1, 2}, {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void rasterize_ascii(benchmark::State& state, text::SharedBytes bytes) {
  text::FontDatabase db;
  const text::FaceId face = db.add_font_data(std::move(bytes)).at(0);
  std::vector<text::GlyphKey> keys;
  for (char32_t c = 0x20; c <= 0x7E; ++c) {
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(db.hb_font(face), c, &glyph);
    keys.push_back({face, std::uint16_t(glyph), std::bit_cast<std::uint32_t>(32.0f), text::SubpixelBin::Zero,
                    text::SubpixelBin::Zero, 0});
  }
  text::Rasterizer rasterizer;
  (void)rasterizer.render(db, keys[1]);  // the face opened once, as the engine's cache keeps it
  for (auto _ : state) {
    std::size_t pixels = 0;
    for (const auto& key : keys) pixels += rasterizer.render(db, key)->data.size();
    benchmark::DoNotOptimize(pixels);
  }
}

void BM_Rasterize95AsciiAt32px(benchmark::State& state) { rasterize_ascii(state, builtin()); }
BENCHMARK(BM_Rasterize95AsciiAt32px)->Unit(benchmark::kMillisecond);

void BM_Rasterize95AsciiAt32pxDejaVu(benchmark::State& state) { rasterize_ascii(state, dejavu_sans()); }
BENCHMARK(BM_Rasterize95AsciiAt32pxDejaVu)->Unit(benchmark::kMillisecond);

}  // namespace
