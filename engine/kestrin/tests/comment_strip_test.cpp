/*
 * Tests comment removal line by line: comments turn into spaces of the same byte length, so
 * columns in the stripped text still match the source. A table of cases checks the lines from a
 * fresh iterator, then checks that an iterator given the whole text already stripped agrees with
 * it. Two smaller tests cover views into the input, raw lines and the plain line splitter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrin/compose/comment_strip_iter.hpp"

namespace {

using kestrin::compose::comment_strip_iter::CommentStripIter;
using kestrin::compose::comment_strip_iter::Lines;
using kestrin::compose::comment_strip_iter::strip_comments;

std::vector<std::string> strip(std::string_view text) {
  std::vector<std::string> out;
  CommentStripIter it(text);
  while (auto line = it.next()) out.emplace_back(*line);
  return out;
}

struct CommentStripCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

TEST(CommentStrip, LinesKeepTheirBytesAndLoseTheirComments) {
  const std::vector<CommentStripCase> cases = {
      {"line comment", "a // b", {"a     "}},
      {"block comment", "x /* y */ z", {"x         z"}},
      {"nested block", "/* a /* b */ c */ d", {std::string(17, ' ') + " d"}},
      {"slashes inside a string", "let s = \"a//b\"; // c", {"let s = \"a//b\";     "}},
      {"block start inside a string", "\"/*\" x", {"\"/*\" x"}},
      {"block end in code is text", "a */ b", {"a */ b"}},
      {"block over lines", "a /* b\nno marker\nc */ d", {"a     ", "         ", "     d"}},
      {"string over lines", "\"open\nno quote\nend\" // x", {"\"open", "no quote", "end\"     "}},
      {"line comment inside a block", "/* // */ x", {"         x"}},
      {"no escapes in strings", "\"a\\\" // b", {"\"a\\\"     "}},
      {"multi-byte characters become one space per byte", "// \xC3\xA9", {"     "}},
      {"CRLF", "a // b\r\nc\r\n", {"a     ", "c"}},
      {"empty text", "", {}},
      {"text ending in LF", "a\nb\n", {"a", "b"}},
      {"empty lines in between", "a\n\n\nb", {"a", "", "", "b"}},
      {"lone CR at the end stays", "a\r", {"a\r"}},
  };
  for (const CommentStripCase& c : cases) {
    EXPECT_EQ(strip(c.text), c.expected) << c.name;
    // Stripped once as a whole, the text gives the same lines and raw lines again.
    const std::string whole = strip_comments(c.text);
    ASSERT_EQ(whole.size(), c.text.size()) << c.name;
    CommentStripIter fresh(c.text), given(c.text, whole);
    while (true) {
      auto a = fresh.next();
      auto b = given.next();
      // Stops here if one iterator ends first, as both values are dereferenced below.
      ASSERT_EQ(a.has_value(), b.has_value()) << c.name;
      if (!a) break;
      EXPECT_EQ(*a, *b) << c.name;
      EXPECT_EQ(fresh.raw(), given.raw()) << c.name;
    }
  }
}

TEST(CommentStrip, UntouchedLinesAreNotCopiedAndRawLinesFollow) {
  const std::string text = "plain\nx // y\n";
  CommentStripIter it(text);
  auto first = it.next();
  ASSERT_TRUE(first);
  // Compares addresses: a line without a comment is a view into the input.
  EXPECT_EQ(first->data(), text.data());
  EXPECT_EQ(it.raw(), "plain");
  auto second = it.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "x     ");
  // raw() belongs to the line returned last and shows it before stripping.
  EXPECT_EQ(it.raw(), "x // y");
  EXPECT_FALSE(it.next());
}

TEST(CommentStrip, PlainLineIterator) {
  Lines lines("a\r\nb\n\nc");
  std::vector<std::string> got;
  while (auto l = lines.next()) got.emplace_back(*l);
  // CRLF and LF are both dropped, the blank line stays, and the last line needs no LF.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
}

}  // namespace
