// The nesting budget (shader/nesting.hpp) against the stack wgsl::kStackNeeded promises: each
// construct at its limit goes through every stage on a thread of that stack and on one of a
// task-pool worker's, and one past it is refused with the message naming the cause.
#include <functional>

#include "shader/derive.hpp"
#include "shader/nesting.hpp"
#include "spv_support.hpp"
#include "support.hpp"

namespace {

using shader_test::on_stack;
using shader_test::repeat;

using namespace shader;
using namespace shader::ir;

// quorvel_tasks' default worker stack (task_pool.hpp's kDefaultStackSize), where shaders are
// translated; this package cannot depend on it, so the size is repeated here.
#if defined(QUORVEL_SANITIZED) && QUORVEL_SANITIZED
constexpr size_t kTaskPoolWorkerStack = size_t(8) << 20;
#else
constexpr size_t kTaskPoolWorkerStack = size_t(2) << 20;
#endif

constexpr const char* kOut = "@group(0) @binding(0) var<storage, read_write> o: i32;\n";

// A compute entry point whose body holds `body`.
std::string main_of(const std::string& body, const std::string& before = "") {
  return kOut + before + "@compute @workgroup_size(1) fn main() {\n" + body + "\n}\n";
}

// `n` nestings of open + ... + close around one store.
std::string nest(int n, std::string_view open, std::string_view close) {
  return repeat(open, n) + " o += 1; " + repeat(close, n);
}

std::string else_if_chain(int links) {
  std::string s = "if o == 0 { o = 1; }";
  for (int i = 1; i <= links; ++i) s += " else if o == " + std::to_string(i) + " { o += " + std::to_string(i) + "; }";
  return s + " else { o = 2; }";
}

std::string nested_structs(int depth) {
  std::string s = "struct S0 { v: i32 }\n";
  for (int i = 1; i < depth; ++i) s += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + " }\n";
  return s + "var<private> p: S" + std::to_string(depth - 1) + ";\n";
}

struct Row {
  const char* name;
  int limit;                           // the deepest nesting taken
  std::function<std::string(int)> at;  // the source at a nesting
  const char* past;                    // the message (or a part) one past the limit
};

// Every stage: a module at the limit parses, validates, is written as SPIR-V and as WGSL, and
// the WGSL reads back; one past it is refused by the front end or the validator. Returns the
// SPIR-V words for spirv-val, run outside the small stack.
std::vector<uint32_t> run_stages(const Row& r, int n, size_t stack) {
  // Traces are per thread: this runs on the small one.
  SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(n) + " on a stack of " + std::to_string(stack));
  const std::string src = r.at(n);
  const bool taken = n <= r.limit;
  auto parsed = wgsl::parse(src);
  if (!parsed.is_ok()) {
    EXPECT_FALSE(taken) << "parse: " << parsed.error().message;
    if (n == r.limit + 1) {
      EXPECT_NE(parsed.error().message.find(r.past), std::string::npos) << parsed.error().message;
    }
    return {};
  }
  const Module& m = parsed.value();
  auto vr = valid::validate(m, valid::AllFlags, valid::AllCapabilities);
  if (!vr.is_ok()) {
    const std::string why = shader_test::describe(vr.error());
    EXPECT_FALSE(taken) << "validate: " << why;
    if (n == r.limit + 1) {
      EXPECT_NE(why.find(r.past), std::string::npos) << why;
    }
    return {};
  }
  EXPECT_TRUE(taken) << "taken one past the limit";
  auto words = back::spv::write(m, vr.value(), {});
  EXPECT_TRUE(words.is_ok()) << "spv: " << words.error().message;
  auto text = back::wgsl::write(m, vr.value(), back::wgsl::ExplicitTypes);
  EXPECT_TRUE(text.is_ok()) << "wgsl: " << text.error().message;
  if (text.is_ok()) {
    auto again = wgsl::parse(text.value());
    EXPECT_TRUE(again.is_ok()) << "read back: " << again.error().message;
    if (again.is_ok()) {
      auto va = valid::validate(again.value(), valid::AllFlags, valid::AllCapabilities);
      EXPECT_TRUE(va.is_ok()) << "read back: " << shader_test::describe(va.error());
    }
  }
  return words.is_ok() ? words.value() : std::vector<uint32_t>{};
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      // Braces: the body is one of the kBraces.
      {"blocks", nesting::kBraces - 1, [](int n) { return main_of(nest(n, "{", "}")); }, "blocks nest too deeply"},
      {"nested ifs", nesting::kBraces - 1, [](int n) { return main_of(nest(n, "if o < 9 {", "}")); },
       "blocks nest too deeply"},
      // Each link of an else-if chain nests one block deeper in the IR.
      {"else-if chain", nesting::kBraces - 2, [](int n) { return main_of(else_if_chain(n)); },
       "else-if chain nests too deeply"},
      {"else-if chain in blocks", nesting::kBraces - 42,
       [](int n) { return main_of(repeat("{", 40) + else_if_chain(n) + repeat("}", 40)); },
       "else-if chain nests too deeply"},
      {"nested loops", nesting::kBraces - 1, [](int n) { return main_of(nest(n, "loop {", " break; }")); },
       "blocks nest too deeply"},
      {"nested fors", nesting::kBraces - 1,
       [](int n) { return main_of(nest(n, "for (var i = 0; i < 2; i++) {", "}")); }, "blocks nest too deeply"},
      {"nested whiles", nesting::kBraces - 1, [](int n) { return main_of(nest(n, "while o < 9 {", "}")); },
       "blocks nest too deeply"},
      {"nested switches", nesting::kBraces - 1,
       [](int n) { return main_of(nest(n, "switch o { default {", "} }")); }, "blocks nest too deeply"},
      // Expressions: the store's right side; `o` itself is one level.
      {"negations", nesting::kExpression - 1, [](int n) { return main_of("o = " + repeat("-(", n) + "o" + repeat(")", n) + ";"); },
       "expression nests too deeply"},
      {"right-nested sums", nesting::kExpression - 1,
       [](int n) { return main_of("o = " + repeat("o + (", n) + "o" + repeat(")", n) + ";"); },
       "expression nests too deeply"},
      {"nested calls", nesting::kExpression - 1,
       [](int n) { return main_of("o = " + repeat("f(", n) + "o" + repeat(")", n) + ";", "fn f(x: i32) -> i32 { return x; }\n"); },
       "expression nests too deeply"},
      {"nested built-in calls", nesting::kExpression - 1,
       [](int n) { return main_of("o = " + repeat("max(", n) + "o" + repeat(", 1)", n) + ";"); },
       "expression nests too deeply"},
      {"nested constructors", nesting::kExpression - 1,
       [](int n) { return main_of("o = " + repeat("i32(", n) + "o" + repeat(")", n) + ";"); },
       "expression nests too deeply"},
      // Composite types: an array is one level above its element, a struct one above its member.
      {"nested arrays", nesting::kComposite,
       [](int n) {
         return main_of("var a: " + repeat("array<", n) + "i32" + repeat(", 1>", n) + "; o = a" + repeat("[0]", n) + ";");
       },
       "Composite types nest 256 deep"},
      {"nested structs declared member-first", nesting::kComposite,
       [](int n) { return main_of("var s = p; p = s;", nested_structs(n)); }, "Composite types nest 256 deep"},
      // Chains across declarations (calls, aliases, consts, overrides) have no limit: lowered in
      // dependency order, no stage recurses along them (decl_order_test.cpp, on the same stack).
  };
  return r;
}

TEST(StackBudget, EachConstructAtItsLimitTranslatesAndOnePastIsRefused) {
  for (const size_t stack : {wgsl::kStackNeeded, kTaskPoolWorkerStack}) {
    SCOPED_TRACE(stack);
    for (const Row& r : rows()) {
      SCOPED_TRACE(r.name);
      // Far past too: refused as early, never by a stage that recursed on.
      for (const int n : {r.limit, r.limit + 1, 40000}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> words;
        on_stack(stack, [&] { words = run_stages(r, n, stack); });
        if (n > r.limit || words.empty()) continue;
        const auto v = spv_test::spirv_val(words);
        EXPECT_TRUE(v.ok) << v.output.substr(0, 500);
      }
    }
  }
}

// Modules made in code, past what the front end makes: each walk is measured by the validator
// and refused past the budget, and a module at it still goes through every stage.
struct Built {
  const char* name;
  int limit;
  std::function<Module(int)> at;
  const char* past;
};

// The entry point `main` that stores into `o`, parsed, to be deepened in code.
Module base_module(const char* body) { return shader_test::parse_ok(main_of(body)); }

// ifs nested `n` deep around the store, each the only statement of the one outside it; with
// `chain` each in the else block of the one before, as an else-if chain is.
Module nested_ifs(int n, bool chain) {
  Module m = base_module("if o == 0 { o = 1; }");
  Block& body = m.entry_points[0].function.body;
  Statement inner = body.body.back();
  const Span span = body.spans.back();
  for (int k = 1; k < n; ++k) {
    Statement outer;
    outer.kind = StmtKind::If;
    outer.condition = inner.condition;
    (chain ? outer.reject() : outer.accept()).push(std::move(inner), span);
    inner = std::move(outer);
  }
  body.body.back() = std::move(inner);
  return m;
}

// `o = -(-(...(o)))`, n negations deep in one emitted range.
Module negations(int n) {
  Module m = base_module("o = -o;");
  Function& f = m.entry_points[0].function;
  // The store's value is the last expression, emitted in the range just before the store.
  Statement& store = f.body.body.back();
  Statement& emit = f.body.body[f.body.body.size() - 2];
  EXPECT_TRUE(emit.kind == StmtKind::Emit && emit.end == f.expressions.size() && store.value.value == emit.end);
  ExprH v = store.value;
  const Span span = f.expressions.span(v);
  for (int k = 1; k < n; ++k) v = f.expressions.append(Expression(expr::Unary{UnaryOp::Negate, v}), span);
  emit.end = uint32_t(f.expressions.size());
  store.value = v;
  return m;
}

Module nested_struct_types(int n) {
  Module m = base_module("o = 1;");
  TypeH t = m.types.insert(Type{std::nullopt, TypeInner::make_scalar(Scalar::i32())}, {});
  for (int k = 0; k < n; ++k) {
    Type s;
    s.name = "T" + std::to_string(k);
    s.inner.kind = TypeKind::Struct;
    s.inner.members.push_back(StructMember{});
    s.inner.members.back().name = "m";
    s.inner.members.back().ty = t;
    s.inner.span = 4;
    t = m.types.insert(std::move(s), {});
  }
  GlobalVariable g;
  g.name = "deep";
  g.space = AddressSpace::Private;
  g.ty = t;
  m.global_variables.append(std::move(g), {});
  return m;
}

TEST(StackBudget, ModulesMadeInCodeAreMeasuredByTheValidator) {
  const Built cases[] = {
      {"nested ifs", nesting::kBlocks - 1, [](int n) { return nested_ifs(n, false); }, "Blocks nest 513 deep"},
      {"else-if chain", nesting::kBlocks - 1, [](int n) { return nested_ifs(n, true); }, "Blocks nest 513 deep"},
      // Under the negations: the global `o` and its load.
      {"negations", nesting::kExpressionIr - 2, negations, "expressions nest 801 deep"},
      {"nested structs", nesting::kComposite, nested_struct_types, "Composite types nest 256 deep"},
  };
  for (const Built& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int n : {c.limit, c.limit + 1, 40000}) {
      SCOPED_TRACE(n);
      const Module m = c.at(n);
      std::vector<uint32_t> words;
      on_stack(wgsl::kStackNeeded, [&] {
        auto vr = valid::validate(m, valid::AllFlags, valid::AllCapabilities);
        if (n > c.limit) {
          ASSERT_FALSE(vr.is_ok()) << "taken past the budget";
          const std::string why = shader_test::describe(vr.error());
          EXPECT_NE(why.find(c.past), std::string::npos) << why;
          return;
        }
        ASSERT_TRUE(vr.is_ok()) << shader_test::describe(vr.error());
        auto w = back::spv::write(m, vr.value(), {});
        ASSERT_TRUE(w.is_ok()) << w.error().message;
        words = w.value();
        auto text = back::wgsl::write(m, vr.value());
        EXPECT_TRUE(text.is_ok()) << text.error().message;
      });
      if (words.empty()) continue;
      const auto v = spv_test::spirv_val(words);
      EXPECT_TRUE(v.ok) << v.output.substr(0, 500);
    }
  }
}


// Composition copies items out of modules no validator has seen: it walks their types without
// recursion, and the module it makes is refused by the validator with the budget's message.
TEST(StackBudget, DerivingFromAModulePastTheBudgetLeavesItToTheValidator) {
  auto parsed = wgsl::parse(nested_structs(40000) + "@compute @workgroup_size(1) fn main() { var s = p; p = s; }\n");
  ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
  const Module& m = parsed.value();
  on_stack(wgsl::kStackNeeded, [&] {
    derive::DerivedModule d;
    d.set_source_module(m, 0);
    d.import_global(m.global_variables.handle_at(0));
    const Module derived = std::move(d).into_module();
    auto vr = valid::validate(derived, valid::AllFlags, valid::AllCapabilities);
    ASSERT_FALSE(vr.is_ok()) << "taken";
    EXPECT_EQ(shader_test::describe(vr.error()),
              "Type [257] 'S255' is invalid / Composite types nest 256 deep here, more than the 255 the translator "
              "allows");
  });
}

}  // namespace
