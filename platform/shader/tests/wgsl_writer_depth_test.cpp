// The WGSL writer's text at the front end's nesting limits: it nests no deeper than the program
// did, so it reads back, and writing what it read back gives the same text.
#include <functional>
#include <string>

#include "shader/wgsl/ast.hpp"
#include "support.hpp"

namespace wgsl_writer_depth {

using shader_test::on_stack;
using shader_test::repeat;

using namespace shader;
using shader_test::describe;

// The most braces a function may nest, its body's included.
constexpr int kDepth = wgsl::ast::kMaxBlockDepth;

const char* const kHeader =
    "@group(0) @binding(0) var<storage, read_write> o: array<i32>;\n"
    "fn f(a: i32) -> i32 { o[1] += 1; return a + o[1]; }\n";

std::string entry(const std::string& body) {
  return std::string(kHeader) + "@compute @workgroup_size(1) fn main() {\n  var i = 0;\n" + body + "\n}\n";
}

// The written text of a module that validates, or empty with a failure.
std::string write(const std::string& src) {
  auto parsed = wgsl::parse(src);
  if (!parsed.is_ok()) {
    ADD_FAILURE() << describe(parsed.error(), src);
    return {};
  }
  return shader_test::write_ok(parsed.value());
}

struct DepthCase {
  const char* name;
  // The program with statements nested `d` deep inside the function's body.
  std::function<std::string(int d)> src;
};

std::string else_ifs(const char* open, const char* close) {
  std::string s;
  for (int k = 0; k < 100; ++k) s += std::string(" else if ") + open + std::to_string(k) + close + " == 2 { i = 2; }";
  return s;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An else-if chain is written as one however its conditions are computed: nested, each link
// would cost a level.
TEST(WgslWriterDepth, ElseIfChainsStayFlat) {
  const std::pair<const char*, std::string> cases[] = {
      {"on calls", entry("if f(0) == 1 { i = 1; }" + else_ifs("f(", ")") + " else { i = 3; }")},
      {"on loads", entry("if o[0] == 0 { i = 1; }" + else_ifs("o[", "]"))},
  };
  for (const auto& [name, src] : cases) {
    SCOPED_TRACE(name);
    const std::string text = write(src);
    if (text.empty()) continue;
    EXPECT_EQ(count(text, "} else if "), 100u) << text;
    auto again = wgsl::parse(text);
    if (!again.is_ok()) {
      ADD_FAILURE() << describe(again.error(), text);
      continue;
    }
    EXPECT_EQ(shader_test::write_ok(again.value()), text);
  }
}

TEST(WgslWriterDepth, ProgramsAtTheNestingLimitReadBackToTheSameText) {
  const DepthCase cases[] = {
      {"a for inside the deepest blocks",
       [](int d) {
         return entry(repeat("{", d - 1) + "for (var j = 0; j < 2; j++) { o[0] += j; }" + repeat("}", d - 1));
       }},
      {"nested fors",
       [](int d) { return entry(repeat("for (var j = 0; j < 2; j++) {", d) + "o[0] += j;" + repeat("}", d)); }},
      {"nested fors with calls in every part",
       [](int d) {
         return entry(repeat("for (var j = f(0); j < f(3); j += f(j)) {", d) + "o[0] += f(j);" + repeat("}", d));
       }},
      {"nested fors without init or update",
       [](int d) { return entry(repeat("for (; i < 3;) { i++;", d) + "o[0] += i;" + repeat("}", d)); }},
      {"nested whiles", [](int d) { return entry(repeat("while i < 3 { i++;", d) + "o[0] += i;" + repeat("}", d)); }},
      {"nested whiles on calls",
       [](int d) { return entry(repeat("while f(i) < 3 { i++;", d) + "o[0] += i;" + repeat("}", d)); }},
      {"loops with continuing at the bottom",
       [](int d) {
         return entry(repeat("loop { if i > 3 { break; }", d - 1) + "continuing { i++; break if i > 9; }" +
                      repeat("}", d - 1));
       }},
      {"switches in loops",
       [](int d) {
         return entry(repeat("while i < 3 { switch i { case 0: { i++; } default: {", d / 2) + "o[0] = i;" + (d % 2 ? "{}" : "") +
                      repeat("} } }", d / 2));
       }},
  };
  const int d = kDepth - 1;  // the deepest statement nesting inside a function's body
  on_stack(wgsl::kStackNeeded, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // At the limit: one level more is refused.
      auto deeper = wgsl::parse(c.src(d + 1));
      ASSERT_FALSE(deeper.is_ok());
      EXPECT_NE(deeper.error().message.find("nest too deeply"), std::string::npos) << deeper.error().message;
      const std::string once = write(c.src(d));
      if (once.empty()) continue;
      auto again = wgsl::parse(once);
      if (!again.is_ok()) {
        ADD_FAILURE() << describe(again.error(), once);
        continue;
      }
      EXPECT_EQ(shader_test::write_ok(again.value()), once);
    }
  });
}


// A call whose value one expression uses is written in it, where that keeps the order of
// calls and memory reads; otherwise it is bound by a let where it ran.
TEST(WgslWriterDepth, CallsAreWrittenWhereTheirValueIsUsed) {
  std::string chain = "fn c0(a: i32) -> i32 { return a + 1; }\n";
  for (int k = 1; k < 50; ++k)
    chain += "fn c" + std::to_string(k) + "(a: i32) -> i32 { return c" + std::to_string(k - 1) + "(a) * 2; }\n";
  std::string sum = "f(0)";
  for (int k = 1; k < 50; ++k) sum += " + f(" + std::to_string(k) + ")";
  std::string long_sum = "f(0)";
  for (int k = 1; k < 50000; ++k) long_sum += " + f(" + std::to_string(k % 10) + ")";
  struct Case {
    const char* name;
    std::string src;
    size_t lets;
    const char* written;  // occurs in the written text
  };
  const Case cases[] = {
      {"a call chain", chain + entry("o[0] = c49(i);"), 0, "return (c48(a) * 2i);"},
      {"a sum of calls", entry("o[0] = " + sum + ";"), 0, "o[0] = (f(0i) + f(1i) + f(2i)"},
      {"a long sum of calls", entry("o[0] = " + long_sum + ";"), 0, "o[0] = (f(0i) + f(1i) + f(2i)"},
      {"calls as arguments", entry("o[0] = f(f(f(i)));"), 0, "o[0] = f(f(f(i)));"},
      {"a read before a call", entry("o[0] = o[1] + f(i);"), 0, "o[0] = (o[1] + f(i));"},
      // The compound assignment reads o[1] after the call: the call keeps its let.
      {"a read after a call", entry("o[1] += f(i);"), 1, "o[1] = (o[1] + _e"},
      // A read the IR makes before a statement with effects is bound by a let before it.
      {"a read before an atomic",
       "@group(0) @binding(1) var<storage, read_write> a: atomic<i32>;\n" +
           entry("o[0] = atomicLoad(&a) + atomicAdd(&a, 1);"),
       2, "= atomicLoad(&a);"},
      {"a read before a call in a select", entry("o[0] = select(o[2], f(i), i > 0);"), 2, "= o[2];"},
      {"a value used twice", entry("let a = f(i);\n  o[0] = a + a;"), 1, "let a: i32 = f(i);"},
      // A call cannot reach the function's own variable: it is read where the text says.
      {"calls in a for header", entry("for (var j = f(0); j < f(1); j += f(2)) { o[0] = j; }"), 0,
       "for (j = f(0i); (j < f(1i)); j = (j + f(2i))) {"},
  };
  on_stack(wgsl::kStackNeeded, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = write(c.src);
      if (text.empty()) continue;
      EXPECT_EQ(count(text, "let "), c.lets) << text.substr(0, 2000);
      EXPECT_NE(text.find(c.written), std::string::npos) << text.substr(0, 2000);
      auto again = wgsl::parse(text);
      if (!again.is_ok()) {
        ADD_FAILURE() << describe(again.error(), text);
        continue;
      }
      EXPECT_EQ(shader_test::write_ok(again.value()), text);
    }
  });
}

}  // namespace wgsl_writer_depth
