// Shaders are translated on task-pool workers: the deepest module the translator takes goes
// through every stage on a worker's default stack, and deeper ones are refused with a message.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_tasks/quorvel_tasks.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/nesting.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Wraps statements in a compute entry point. The storage variable o gives a body a value to read
// and write; whatever is in before lands at module scope, ahead of main.
std::string main_of(const std::string& body, const std::string& before = "") {
  return "@group(0) @binding(0) var<storage, read_write> o: i32;\n" + before +
         "@compute @workgroup_size(1) fn main() {\n" + body + "\n}\n";
}

// With links = 2 the result tests o against 0, 1 and 2: the leading if comes on top of the links.
std::string else_if_chain(int links) {
  std::string s = "if o == 0 { o = 1; }";
  for (int i = 1; i <= links; ++i) s += " else if o == " + std::to_string(i) + " { o += 1; }";
  return s;
}

// A depth of 3 gives S0 holding an i32, S1 holding an S0, S2 holding an S1, and p of type S2. The
// depth has to be at least 1, or p would name a struct that is not declared.
std::string nested_structs(int depth) {
  std::string s = "struct S0 { v: i32 }\n";
  for (int i = 1; i < depth; ++i) s += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + " }\n";
  return s + "var<private> p: S" + std::to_string(depth - 1) + ";\n";
}

// Chains across declarations, declared user-first: lowered in dependency order, no stage
// recurses along them, so they have no limit.
std::string pointer_call_chain(int n) {
  // For n = 3, f0 calls f1 and f1 calls f2. Only the last function writes through the pointer and
  // holds the barrier, so both are reached from f0 through the whole chain.
  std::string s;
  for (int i = 0; i + 1 < n; ++i)
    s += "fn f" + std::to_string(i) + "(p: ptr<function, i32>) { f" + std::to_string(i + 1) + "(p); }\n";
  return s + "fn f" + std::to_string(n - 1) + "(p: ptr<function, i32>) { *p += 1; workgroupBarrier(); }\n";
}

// For n = 3 this declares c2, c1, c0 in that order, and c2 evaluates to 3.
std::string const_chain(int n) {
  std::string s;
  for (int i = n - 1; i > 0; --i) s += "const c" + std::to_string(i) + " = c" + std::to_string(i - 1) + " + 1;\n";
  return s + "const c0 = 1;\n";
}

// Every stage; empty when all took the module, else the first refusal.
std::string translate(const std::string& src) {
  // Both writers take the validator's info along with the module, so neither can run before
  // validation has succeeded.
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.is_ok()) return parsed.error().message;
  auto info = shader::valid::validate(parsed.value());
  if (!info.is_ok()) return info.error().message + " / " + info.error().causes.at(0);
  auto words = shader::back::spv::write(parsed.value(), info.value(), {});
  if (!words.is_ok()) return "spv: " + words.error().message;
  auto text = shader::back::wgsl::write(parsed.value(), info.value());
  if (!text.is_ok()) return "wgsl: " + text.error().message;
  return {};
}

TEST(WorkerStack, TheDeepestModulesTranslateOnAWorkerAndDeeperAreRefused) {
  using shader::nesting::kBraces;
  struct Case {
    const char* name;
    std::string src;
    const char* refused;  // a part of the message, or null: taken
  };
  // The accepted cases are built from the limits themselves: kBraces - 2 links, the leading if and
  // main's body add up to kBraces, as do kBraces - 1 loops and main's body.
  const Case cases[] = {
      {"else-if chain", main_of(else_if_chain(kBraces - 2)), nullptr},
      {"else-if chain past the budget", main_of(else_if_chain(10300)), "else-if chain nests too deeply"},
      {"nested fors", main_of(repeat("for (var i = 0; i < 2; i++) {", kBraces - 1) + repeat("}", kBraces - 1)),
       nullptr},
      {"negations", main_of("o = " + repeat("-(", shader::nesting::kExpression - 1) + "o" +
                            repeat(")", shader::nesting::kExpression - 1) + ";"),
       nullptr},
      {"nested structs", main_of("var s = p; p = s;", nested_structs(shader::nesting::kComposite)), nullptr},
      {"nested structs past the budget", main_of("var s = p; p = s;", nested_structs(40000)),
       "Composite types nest 256 deep"},
      {"pointer call chain", main_of("var x = 0; f0(&x); o = x;", pointer_call_chain(10000)), nullptr},
      {"const chain", main_of("o = c9999;", const_chain(10000)), nullptr},
  };
  quorvel_tasks::TaskPoolBuilder builder;
  builder.num_threads = 1;  // the default stack size
  quorvel_tasks::TaskPool pool(std::move(builder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing by reference holds because the wait below ends the task before c goes out of
    // scope.
    auto task = pool.spawn([&] { return translate(c.src); });
    task.wait();
    const std::string refused = *task.take_output();
    // A refusal is matched by substring, since translate may add a prefix or a cause; acceptance
    // needs the exact empty string.
    if (c.refused)
      EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    else
      EXPECT_EQ(refused, "");
  }
}

}  // namespace
