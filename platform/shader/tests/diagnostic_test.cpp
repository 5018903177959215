/*
 * Renders hand-built diagnostics without colour and compares them with exact text or telling
 * fragments, then tests when colour is switched on, and lastly sends real parse and validation
 * errors through the same renderer. Label positions are byte offsets into the source with an
 * exclusive end, while the expected output gives lines and columns counted from 1. The colour
 * tests work on TERM and NO_COLOR, which belong to the whole process, so each sets both variables
 * before it asks for a verdict.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "shader/diagnostic.hpp"
#include "support.hpp"

using namespace shader;
using diagnostic::Diagnostic;
using diagnostic::Label;

namespace {

// A failed render is recorded without ending the test, and the empty string returned then makes
// the caller's comparison fail as well.
std::string plain(const Diagnostic& d, std::string_view src, std::string_view path = "shader.wgsl") {
  auto r = diagnostic::render(d, path, src, false);
  EXPECT_TRUE(r.is_ok()) << (r.is_ok() ? "" : r.error().message);
  return r.is_ok() ? r.value() : std::string();
}

TEST(Diagnostic, RendersHeaderLocationGutterUnderlineAndNotes) {
  Diagnostic d;
  d.message = "no definition in scope for identifier: 'y'";
  std::string src = "fn f() -> f32 {\n  return x + y;\n}\n";
  // The first line takes 16 bytes with its break and y stands 13 bytes into the second, so the
  // offset is 29 and the header must say 2:14.
  uint32_t y = uint32_t(src.find('y'));
  d.labels.push_back(Label{y, y + 1, "unknown identifier"});
  d.notes.push_back("declare it first");
  EXPECT_EQ(plain(d, src),
            "error: no definition in scope for identifier: 'y'\n"
            "  \xE2\x94\x8C\xE2\x94\x80 shader.wgsl:2:14\n"
            "  \xE2\x94\x82\n"
            "2 \xE2\x94\x82   return x + y;\n"
            "  \xE2\x94\x82              ^ unknown identifier\n"
            "  \xE2\x94\x82\n"
            "  = declare it first\n"
            "\n");
}

TEST(Diagnostic, WithoutNotesEndsAfterTheSnippet) {
  Diagnostic d;
  d.message = "bad";
  // The source has no final line break and the label no text: three carets must still come out,
  // with no blank after them.
  d.labels.push_back(Label{0, 3, ""});
  EXPECT_EQ(plain(d, "abc"),
            "error: bad\n"
            "  \xE2\x94\x8C\xE2\x94\x80 shader.wgsl:1:1\n"
            "  \xE2\x94\x82\n"
            "1 \xE2\x94\x82 abc\n"
            "  \xE2\x94\x82 ^^^\n"
            "\n");
}

// Line number 12 needs two digits, so 1 is padded to the same width; a middle dot stands for the
// lines left out between the labels.
TEST(Diagnostic, WidensTheGutterAndBreaksBetweenDistantLines) {
  std::string src;
  for (int i = 1; i <= 12; ++i) src += "line" + std::to_string(i) + "\n";
  Diagnostic d;
  d.message = "two places";
  d.labels.push_back(Label{0, 5, "first"});
  // Nine lines of 6 bytes and two of 7 come before it, so this label runs from 68 to 74.
  size_t at = src.find("line12");
  d.labels.push_back(Label{uint32_t(at), uint32_t(at + 6), "second"});
  std::string out = plain(d, src);
  EXPECT_NE(out.find(" 1 \xE2\x94\x82 line1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   \xC2\xB7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("12 \xE2\x94\x82 line12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("^^^^^^ second"), std::string::npos) << out;
}

TEST(Diagnostic, MultiLineLabelsAreFramed) {
  std::string src = "fn f() {\n  a;\n  b;\n}\n";
  Diagnostic d;
  d.message = "block";
  d.labels.push_back(Label{7, uint32_t(src.size() - 1), "here"});
  std::string out = plain(d, src);
  EXPECT_NE(out.find("\xE2\x95\xAD"), std::string::npos) << out;
  EXPECT_NE(out.find("\xE2\x95\xB0"), std::string::npos) << out;
  EXPECT_NE(out.find("^ here"), std::string::npos) << out;
  EXPECT_NE(out.find("4 \xE2\x94\x82 \xE2\x94\x82 }"), std::string::npos) << out;
}

TEST(Diagnostic, AnsiColoursTheSeverityAndLabels) {
  Diagnostic d;
  d.message = "m";
  d.labels.push_back(Label{0, 1, "x"});
  auto coloured = diagnostic::render(d, "p", "a", true);
  ASSERT_TRUE(coloured.is_ok());
  const std::string& out = coloured.value();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[1m\x1b[38;5;9merror", 0), 0u) << out;
  EXPECT_NE(out.find("\x1b[0m\x1b[31m^ x"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0m\x1b[34m"), std::string::npos);
  auto plain_r = diagnostic::render(d, "p", "a", false);
  ASSERT_TRUE(plain_r.is_ok());
  const std::string& plain_out = plain_r.value();
  EXPECT_EQ(plain_out.find('\x1b'), std::string::npos);
}

TEST(Diagnostic, LabelOutsideTheSourceIsReported) {
  Diagnostic d;
  // The label starts past the 3 bytes of source: render must return an error with a message, not a
  // shortened snippet.
  d.labels.push_back(Label{5, 9, ""});
  auto r = diagnostic::render(d, "p", "abc", false);
  ASSERT_FALSE(r.is_ok());
  EXPECT_FALSE(r.error().message.empty());
}

TEST(Diagnostic, ColourFollowsTermAndNoColor) {
  struct Env {
    const char* term;
    const char* no_color;
    bool colour;
  };
  // A null pointer means the variable is unset. NO_COLOR counts by being present, so even its
  // empty value turns colour off.
  const Env cases[] = {{nullptr, nullptr, false},
                       {"dumb", nullptr, false},
                       {"xterm-256color", nullptr, true},
                       {"xterm-256color", "", false},
                       {"xterm", "1", false}};
  for (const auto& c : cases) {
    if (c.term)
      setenv("TERM", c.term, 1);
    else
      unsetenv("TERM");
    if (c.no_color)
      setenv("NO_COLOR", c.no_color, 1);
    else
      unsetenv("NO_COLOR");
    EXPECT_EQ(diagnostic::colour_from_environment(), c.colour) << (c.term ? c.term : "(unset)");
  }
  unsetenv("NO_COLOR");
}

TEST(Diagnostic, ColourOnlyOnATerminal) {
  // The environment allows colour here, so the kind of descriptor alone decides.
  setenv("TERM", "xterm-256color", 1);
  unsetenv("NO_COLOR");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(diagnostic::colour_for_stream(pipe_fds[1]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // A pseudo-terminal gives a real terminal device on a machine without one. O_NOCTTY keeps it
  // from becoming the controlling terminal, and the other end can be opened only after grantpt and
  // unlockpt.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(diagnostic::colour_for_stream(terminal));
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(diagnostic::colour_for_stream(terminal));
  unsetenv("NO_COLOR");
  ::close(terminal);
  ::close(master);
}

// Lines and columns are counted at every line break the lexer honours (the one that ends a line
// comment), each break once and no other blank as one.
TEST(Diagnostic, CountsLinesAtEveryWgslLineBreak) {
  struct Case {
    const char* name;
    const char* brk;
    const char* location;
  };
  // The faulty 1u is at column 16 of its declaration. U+200E breaks no line, so there the column
  // is 12 + 1 + 16 = 29: its three bytes count as one character.
  const Case cases[] = {
      {"LF", "\n", "shader.wgsl:2:16"},
      {"CR", "\r", "shader.wgsl:2:16"},
      {"CR LF, one break", "\r\n", "shader.wgsl:2:16"},
      {"LF CR, two breaks", "\n\r", "shader.wgsl:3:16"},
      {"VT", "\v", "shader.wgsl:2:16"},
      {"FF", "\f", "shader.wgsl:2:16"},
      {"U+0085", "\xC2\x85", "shader.wgsl:2:16"},
      {"U+2028", "\xE2\x80\xA8", "shader.wgsl:2:16"},
      {"U+2029", "\xE2\x80\xA9", "shader.wgsl:2:16"},
      {"U+200E, a blank that breaks no line", "\xE2\x80\x8E", "shader.wgsl:1:29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = std::string("const a = 1;") + c.brk + "const x: i32 = 1u;";
    auto r = wgsl::parse(src);
    ASSERT_FALSE(r.is_ok());
    const std::string out = plain(diagnostic::from_parse_error(r.error()), src);
    // The line break after the location keeps 2:16 from matching a longer column such as 2:160.
    EXPECT_NE(out.find(std::string(c.location) + "\n"), std::string::npos) << out;
    // The shown line holds no line break of its own.
    if (std::string_view(c.location).find(":1:") == std::string_view::npos) {
      EXPECT_NE(out.find("\xE2\x94\x82 const x: i32 = 1u;\n"), std::string::npos) << out;
    }
  }
}

TEST(Diagnostic, RendersParseAndValidationErrors) {
  std::string src = "fn f() -> f32 { return 1.0 + true; }";
  auto r = wgsl::parse(src);
  ASSERT_FALSE(r.is_ok());
  std::string out = plain(diagnostic::from_parse_error(r.error()), src);
  EXPECT_EQ(out.rfind("error: ", 0), 0u);
  EXPECT_NE(out.find("1 \xE2\x94\x82 fn f()"), std::string::npos) << out;

  // This shader parses, since a missing position output is the validator's concern; the reason
  // must appear as a note after the equals sign.
  std::string vsrc = "@vertex fn vs() -> @location(0) vec4<f32> { return vec4(0.0); }";
  auto m = wgsl::parse(vsrc);
  ASSERT_TRUE(m.is_ok());
  auto v = valid::validate(m.value());
  ASSERT_FALSE(v.is_ok());
  std::string vout = plain(diagnostic::from_validation_error(v.error()), vsrc);
  EXPECT_NE(vout.find("error: Entry point vs at Vertex is invalid"), std::string::npos) << vout;
  EXPECT_NE(vout.find("= The vertex shader must return @builtin(position)"), std::string::npos) << vout;
}

}  // namespace
