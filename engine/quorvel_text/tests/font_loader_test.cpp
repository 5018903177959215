// Font files through the asset server: what loads, what fails and with which text, and that a
// loaded font holds the file's bytes exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "quorvel_asset/server.hpp"
#include "text/default_font.hpp"
#include "text_app.hpp"

namespace font_loader_test {
namespace {

using namespace text_test;

// Copies the built-in font into a vector of its own, so as_collection can patch the bytes it is
// handed.
std::vector<std::uint8_t> builtin() {
  auto b = ::text::default_font();
  return {b.begin(), b.end()};
}

// The font as the only face of a collection: a 16-byte header in front, table offsets moved.
std::vector<std::uint8_t> as_collection(std::vector<std::uint8_t> font) {
  // Reads two bytes as a big-endian number: 0x01, 0x02 gives 0x0102. The first byte is widened
  // before the shift so 32-bit offsets can be joined from two such reads.
  auto be16 = [&](std::size_t at) { return std::uint32_t(font[at]) << 8 | font[at + 1]; };
  const std::uint32_t tables = be16(4);
  for (std::uint32_t i = 0; i < tables; ++i) {
    // Table records start after the 12-byte font header and take 16 bytes each, with the offset at
    // byte 8 of a record: record 0 has it at byte 20, record 1 at byte 36.
    const std::size_t at = 12 + 16 * std::size_t(i) + 8;
    std::uint32_t offset = be16(at) << 16 | be16(at + 2);
    // Table offsets count from the start of the file, so each grows by the 16 bytes put in front.
    offset += 16;
    for (int k = 0; k < 4; ++k) font[at + k] = std::uint8_t(offset >> (24 - 8 * k));
  }
  // The tag, version 1.0, a count of one font, and that font's offset, 16, which is also this
  // header's size.
  const std::uint8_t header[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  std::vector<std::uint8_t> out(sizeof header + font.size());
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(font.begin(), font.end(), out.begin() + sizeof header);
  return out;
}

struct Dir {
  // The process id keeps test processes that run side by side out of each other's files.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("quorvel_text_fonts_" + std::to_string(::getpid()));
  Dir() { std::filesystem::create_directories(path); }
  ~Dir() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    // The stream is a temporary, so the file is flushed and closed when this statement ends. An
    // empty vector still creates the file.
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

TEST(FontLoader, LoadsSfntsAndCollectionsAndRefusesTheRestWithTheCheckText) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Twenty bytes keep the magic and the 12-byte header but end inside the first table record, so
  // the file is recognised as a font and then fails as malformed.
  const std::vector<std::uint8_t> whole = builtin(), cut(whole.begin(), whole.begin() + 20);
  // The sfnt under the .otf name is the bytes of a .ttf file. The last case is a collection that
  // counts zero fonts, so not even its first face exists.
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: loads
  } cases[] = {
      {"mono.ttf", builtin(), ""},
      {"sans.otf", read_file(kDejaVu + "DejaVuSans.ttf"), ""},
      {"collection.ttf", as_collection(builtin()), ""},
      {"empty.ttf", {}, "unknown magic"},
      {"three.ttf", {0, 1, 0}, "unknown magic"},
      {"picture.ttf", png, "unknown magic"},
      {"cut.ttf", cut, "malformed font"},
      {"no-fonts.ttf", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0}, "face index is out of bounds"},
  };
  // Declared before the app, so the folder is removed only after the app is gone.
  Dir dir;
  for (const auto& c : cases) dir.write(c.name, c.bytes);
  TextApp a(dir.path.string());
  auto& server = a.world().resource<quorvel_asset::AssetServer>();
  std::vector<Handle<Font>> handles;
  for (const auto& c : cases) handles.push_back(server.load<Font>(c.name));
  auto settled = [&] {
    for (const auto& h : handles) {
      auto s = server.load_state(h.id().untyped());
      if (!s.is_loaded() && !s.is_failed()) return false;
    }
    return true;
  };
  // Gives up after 500 updates. The assertion below then reports the timeout itself, before any
  // case is judged on an unfinished load.
  for (int i = 0; i < 500 && !settled(); ++i) {
    a.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(settled());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto state = server.load_state(handles[i].id().untyped());
    if (cases[i].error.empty()) {
      ASSERT_TRUE(state.is_loaded());
      const Font* font = a.fonts().get(handles[i].id());
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(*font->bytes, cases[i].bytes);
    } else {
      ASSERT_TRUE(state.is_failed());
      // Only the end is compared, so text in front of the check's own message does not matter.
      EXPECT_TRUE(state.error->display_format().ends_with(cases[i].error)) << state.error->display_format();
      EXPECT_EQ(a.fonts().get(handles[i].id()), nullptr);
    }
  }
  // WOFF is not claimed by extension.
  EXPECT_EQ(font_loader::FontLoader{}.extensions(), (std::vector<std::string>{"ttf", "otf"}));
}

TEST(FontLoader, ErrorsShowTheirKindPlainAndInTheirDebugForm) {
  using font_loader::FontLoadError;
  // A Content error shows the parsing error's text, and its debug form wraps that error's name in
  // the kind. An Io error shows the string it carries.
  const FontLoadError content{FontLoadError::Kind::Content, ::text::FaceParsingError::NoHheaTable, {}};
  EXPECT_EQ(content.display_format(), "the hhea table is missing or malformed");
  EXPECT_EQ(content.debug_format(), "Content(NoHheaTable)");
  const FontLoadError io{FontLoadError::Kind::Io, {}, "No such file"};
  EXPECT_EQ(io.display_format(), "No such file");
}

}  // namespace
}  // namespace font_loader_test
