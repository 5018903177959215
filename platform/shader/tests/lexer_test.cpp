// WGSL's tokens as the front end reads them: identifiers, blankspace, comments and the values of
// integer and float literals. Each case is accepted (its const_asserts holding) or refused with a
// message naming the rule; every verdict here was compared with a second WGSL implementation.
#include <string>

#include "support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

struct LexCase {
  const char* src;
  const char* refusal;  // occurs in the error; null when the text is valid
};

const LexCase kLexCases[] = {
    // Identifiers: XID_Start or '_', then XID_Continue.
    {"const \xCE\xB1\xCE\xB2 = 1;", nullptr},                        // αβ
    {"const a\xCC\x81 = 1; const_assert a\xCC\x81 == 1;", nullptr},  // a, combining acute
    {"const a\xD9\xA3 = 1;", nullptr},                               // a, Arabic-Indic three
    {"const _\xCE\xB1 = 1;", nullptr},                               // _α
    {"const a\xE2\x82\xAC = 1;", "invalid character"},               // a€
    {"const \xCC\x81"
     "a = 1;",
     "invalid character"},                         // combining acute first
    {"const \xD9\xA3 = 1;", "invalid character"},  // a digit first
    {"const a\xFF = 1;", "invalid character"},     // no UTF-8
    {"const a\xC2\xA0"
     "b = 1;",
     "invalid character"},  // no-break space is no blank
    // Blankspace beyond ASCII.
    {"const\xC2\x85x = 1; const_assert x == 1;", nullptr},      // U+0085
    {"const\xE2\x80\x8Ex = 1; const_assert x == 1;", nullptr},  // U+200E
    {"const\xE2\x80\x8Fx = 1; const_assert x == 1;", nullptr},  // U+200F
    {"const\xE2\x80\xA8x = 1; const_assert x == 1;", nullptr},  // U+2028
    {"const\xE2\x80\xA9x = 1; const_assert x == 1;", nullptr},  // U+2029
    {"const x = 1;\xE2\x80\x8E", nullptr},                      // blank at the end
    // A line comment ends at every line break: the code after it is read.
    {"// note\rconst x: i32 = 1u;", "cannot"},
    {"// note\r\nconst x: i32 = 1u;", "cannot"},
    {"// note\vconst x: i32 = 1u;", "cannot"},
    {"// note\fconst x: i32 = 1u;", "cannot"},
    {"// note\xC2\x85"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\xE2\x80\xA8"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\xE2\x80\xA9"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\rconst x: i32 = 1;", nullptr},
    {"// note\xE2\x80\x8E"
     "const x: i32 = 1u;",
     nullptr},  // U+200E is blank but breaks no line
    // An integer literal is unsigned text whose value must fit its type: an abstract one in 64
    // signed bits, with or without a minus sign before it.
    {"const x = 9223372036854775807; const_assert x > 0;", nullptr},
    {"const x = 0x7fffffffffffffff; const_assert x > 0;", nullptr},
    {"const x = 9223372036854775808;", "does not fit in an abstract integer"},
    {"const x = 0x8000000000000000;", "does not fit in an abstract integer"},
    {"const x = -9223372036854775808;", "does not fit in an abstract integer"},
    {"const x = -0x8000000000000000;", "does not fit in an abstract integer"},
    {"const x = -(9223372036854775808);", "does not fit in an abstract integer"},
    {"const_assert sign(0x8000000000000000) == -1;", "does not fit in an abstract integer"},
    {"const x = 0xffffffffffffffff;", "does not fit in an abstract integer"},
    {"const x = 18446744073709551616;", "out of range"},
    {"const x = -2147483648i;", "does not fit in i32"},
    // The most negative value is reached by arithmetic, and negates to itself: negation takes
    // every integral type's so, AbstractInt's too (Dawn agrees).
    {"const x = -9223372036854775807 - 1; const_assert -x == x; const_assert x < 0;", nullptr},
    {"const c = -(-9223372036854775807 - 1); const_assert c < 0;", nullptr},
    {"const x = -2147483647i - 1i; const_assert -x == x;", nullptr},
    // A hexadecimal literal of a concrete float type is exact in it.
    {"const x = 0x1.000001p0f;", "not exactly representable as f32"},
    {"const x = 0x1p-150f;", "not exactly representable as f32"},
    {"const x = 0x1.8p-149f;", "not exactly representable as f32"},
    {"const x = 0x1p-149f; const_assert x > 0.0;", nullptr},
    {"const x = 0x1.fffffep127f;", nullptr},
    {"const x = 0x0p-200f; const_assert x == 0.0;", nullptr},
    {"const x = 0x1p128f;", "cannot be represented as f32"},
    {"enable f16;\nconst x = 0x1.001p0h;", "not exactly representable as f16"},
    {"enable f16;\nconst x = 0x1p-25h;", "not exactly representable as f16"},
    {"enable f16;\nconst x = 0x1p-24h;", nullptr},
    // An abstract one, and every decimal one, rounds: only too large a value is refused.
    {"const x = 0x1.00000000000001p0; const_assert x == 1.0;", nullptr},
    {"const x = 0x1p-1080; const_assert x == 0.0;", nullptr},
    {"const x = 0x1p1024;", "out of range"},
    {"const x = 1e-400; const_assert x == 0.0;", nullptr},
    {"const x = 0.00001e-320; const_assert x == 0.0;", nullptr},
    {"const x = 1e-50f; const_assert x == 0.0;", nullptr},
    {"enable f16;\nconst x = 1e-10h; const_assert x == 0.0;", nullptr},
    {"const x = 1e400;", "out of range"},
    {"const x = 100000e304;", "out of range"},
    {"const x = 1e39f;", "cannot be represented as f32"},
};

TEST(Lexer, TokensFollowWgsl) {
  for (const LexCase& c : kLexCases) {
    SCOPED_TRACE(c.src);
    std::string error;
    auto parsed = wgsl::parse(c.src);
    if (!parsed.is_ok()) {
      error = describe(parsed.error(), c.src);
    } else {
      auto info = valid::validate(parsed.value(), valid::AllFlags, valid::AllCapabilities);
      if (!info.is_ok()) error = describe(info.error());
    }
    if (!c.refusal)
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.refusal), std::string::npos) << (error.empty() ? "accepted" : error);
  }
}

// Comments are skipped a block of bytes at a time: wherever a comment's end falls in a block,
// and whatever non-ASCII text comes before it, the line break (or `*/`) is found and nothing
// before it ends the comment.
TEST(Lexer, CommentsEndWhereverTheirEndFalls) {
  const char* const breaks[] = {"\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  // Bytes that start a line break's bytes or lie below \x0E but break no line.
  const char* const not_breaks[] = {"\t", "\xC3\xA9", "\xE2\x80\x94", "\xE2\x80\x8E", "\xC2\xA0", "\x01"};
  const std::string code = "const x: i32 = 1u;";  // refused where it is read
  for (int pad = 0; pad < 20; ++pad) {
    const std::string lead = std::string(size_t(pad), 'x');
    SCOPED_TRACE(pad);
    for (const char* b : breaks) {
      SCOPED_TRACE(b);
      auto r = wgsl::parse("//" + lead + b + code);
      EXPECT_FALSE(r.is_ok()) << "the code after the line break was taken as comment";
      for (const char* nb : not_breaks) {
        auto q = wgsl::parse("//" + lead + nb + lead + nb + code + b + "const y = 1;");
        EXPECT_TRUE(q.is_ok()) << describe(q.error(), "");
      }
    }
    auto block = wgsl::parse("/*" + lead + "* / /" + lead + "/* nested \xE2\x80\xA8*/" + lead + "*/" + code);
    EXPECT_FALSE(block.is_ok()) << "the code after the block comment was taken as comment";
    auto open = wgsl::parse("/*" + lead + "/* */" + lead + "* /" + lead + "*");
    ASSERT_FALSE(open.is_ok());
    EXPECT_NE(open.error().message.find("unterminated block comment"), std::string::npos) << open.error().message;
  }
}

}  // namespace
