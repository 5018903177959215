// Override-expressions fold as const-expressions do: the same program over `const` and over
// `override` declarations with the same values gives the same value, or the same refusal.
#include <spirv/unified1/spirv.hpp>

#include <cstdio>
#include <map>
#include <random>

#include "spv_support.hpp"

namespace {

using shader::back::spv::Options;

// What a program's private variable `r` starts as, from the written words ("i32 -5",
// "f32 0x3fc00000"), or "refused: " and the reason; with `stored`, the value of the
// function's last store instead ("run-time" when it is computed).
std::string initial_value(const std::string& src, const Options& o = {}, bool stored = false) {
  // Each stage needs the result of the one before it, so the first failure ends the run. A parse
  // or write error comes back as "refused: ", which callers compare. A validation error gets the
  // separate prefix "invalid: ", so it does not match an expected refusal.
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.is_ok()) return "refused: " + parsed.error().message;
  auto checked = shader::valid::validate(parsed.value(), shader::valid::AllFlags, shader::valid::AllCapabilities);
  if (!checked.is_ok()) return "invalid: " + shader_test::describe(checked.error());
  auto written = shader::back::spv::write(parsed.value(), checked.value(), o);
  if (!written.is_ok()) return "refused: " + written.error().message;
  const std::vector<uint32_t>& w = written.value();
  std::map<uint32_t, std::string> types;                        // id -> i32, u32, f32
  // Constants are kept as raw words with the id of their type. The word is turned into text only
  // at the end, once the type is known to be signed, unsigned or float.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> constants;  // id -> (type, word)
  // Zero is never a valid SPIR-V id, so if the walk finds no initialiser or store, the lookup
  // after the loop fails as it should.
  uint32_t init = 0;
  // A SPIR-V module starts with a five-word header. Each instruction after it holds its length in
  // words in the high half of its first word and its opcode in the low half. A length of zero
  // would never advance, so it ends the walk.
  for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16) {
    const uint32_t op = w[i] & 0xFFFF, n = w[i] >> 16;
    const uint32_t* a = &w[i + 1];
    // The operands of OpTypeInt are the result id, the width and the signedness, so a[2] tells i32
    // from u32.
    if (op == spv::OpTypeInt) types[a[0]] = a[2] ? "i32" : "u32";
    if (op == spv::OpTypeFloat) types[a[0]] = "f32";
    // Four words are the opcode, the type, the id and one literal word, so only constants of up to
    // 32 bits are recorded here. Zero may also be written as OpConstantNull, which is why that
    // opcode is recorded as the word 0.
    if (op == spv::OpConstant && n == 4) constants[a[1]] = {a[0], a[2]};
    if (op == spv::OpConstantNull) constants[a[1]] = {a[0], 0};
    // The initialiser of OpVariable is optional. Five words means it is there, as the operand
    // after the storage class; a private variable without one leaves init as it was.
    if (op == spv::OpVariable && n == 5 && a[2] == spv::StorageClassPrivate) init = a[3];
    // Functions follow the global declarations in a module, so with `stored` a store replaces
    // whatever the private variable set, and the last store wins.
    if (op == spv::OpStore && stored) init = a[1];
  }
  // An id that no recorded constant defines is the result of some other instruction, or no id at
  // all. For a store the first means the value is computed when the shader runs.
  if (!constants.count(init)) return stored ? "run-time" : "no initialiser";
  const auto [ty, word] = constants[init];
  char buf[48];
  const std::string& t = types[ty];
  // Floats are printed as their bits, so the comparison is exact and tells 0.0 from -0.0.
  if (t == "f32")
    std::snprintf(buf, sizeof buf, "f32 0x%08x", word);
  else if (t == "i32")
    std::snprintf(buf, sizeof buf, "i32 %d", int32_t(word));
  else
    std::snprintf(buf, sizeof buf, "u32 %u", word);
  return buf;
}

// The values are WGSL source text, spliced in as written. They carry no suffix, so each literal
// converts to the type its declaration names.
struct Inputs {
  std::string a = "7", b = "5", c = "1.5";  // i32, u32, f32
};

// Builds the module-scope form. `decl` is the keyword put before the three inputs, so the const
// and override programs differ in nothing else. `main` reads `r`, which matters because an
// initialiser that no written statement needs is not evaluated.
std::string program(const char* decl, const Inputs& in, const char* type, const std::string& expression) {
  return std::string(decl) + " a: i32 = " + in.a + ";\n" + decl + " b: u32 = " + in.b + ";\n" + decl +
         " c: f32 = " + in.c + ";\nvar<private> r: " + type + " = " + expression +
         ";\n@group(0) @binding(0) var<storage, read_write> o: " + type +
         ";\n@compute @workgroup_size(1) fn main() { o = r; }\n";
}

// The expression over overrides in a function body, where it is folded as well.
std::string body_program(const Inputs& in, const char* type, const std::string& expression) {
  // There is no private variable here: the expression is itself the value stored to `o`, so
  // initial_value must be called with `stored` set to see it.
  return "override a: i32 = " + in.a + ";\noverride b: u32 = " + in.b + ";\noverride c: f32 = " + in.c +
         ";\n@group(0) @binding(0) var<storage, read_write> o: " + type +
         ";\n@compute @workgroup_size(1) fn main() { o = " + expression + "; }\n";
}

// The forms of one expression; an override refusal names the variable or function and the
// overrides it reads, and then gives the const form's reason.
void expect_same(const Inputs& in, const char* type, const std::string& expression, std::string* got = nullptr) {
  const std::string as_const = initial_value(program("const", in, type, expression));
  const std::string as_override = initial_value(program("override", in, type, expression));
  const std::string in_body = initial_value(body_program(in, type, expression), {}, true);
  // The const form's result is handed out before any comparison, so the caller gets it for
  // refusals as well as for values.
  if (got) *got = as_const;
  const std::string refused = "refused: ";
  // The reason is the const message without its prefix. Another form matches if its text is
  // identical, or if it opens with the place that failed and ends with ": " and that reason. For
  // 5u % b with b = 0, the override text must end with ": integer division by zero". The override
  // names in between are not compared.
  auto same_refusal = [&](const std::string& other, const char* where) {
    const std::string reason = as_const.substr(refused.size());
    return other == as_const ||
           (other.rfind(std::string("refused: ") + where + " cannot be evaluated", 0) == 0 &&
            other.size() > reason.size() &&
            other.compare(other.size() - reason.size() - 2, std::string::npos, ": " + reason) == 0);
  };
  // Only the const form decides which comparison is made. If it has a value, a refusal from either
  // other form fails the equality checks below.
  if (as_const.rfind(refused, 0) == 0) {
    EXPECT_TRUE(same_refusal(as_override, "the initialiser of 'r'") && same_refusal(in_body, "an expression in 'main'"))
        << expression << " with a = " << in.a << ", b = " << in.b << ", c = " << in.c << "\n  const:    " << as_const
        << "\n  override: " << as_override << "\n  in a body: " << in_body;
    return;
  }
  EXPECT_EQ(as_const, as_override) << expression << " with a = " << in.a << ", b = " << in.b << ", c = " << in.c;
  EXPECT_EQ(as_const, in_body) << expression << " in a body with a = " << in.a << ", b = " << in.b << ", c = " << in.c;
}

TEST(OverrideExpressions, FoldAsConstExpressionsDo) {
  struct Case {
    Inputs in;
    const char* type;
    const char* expression;
    const char* value;  // of both forms
  };
  // The f32 results depend on which floats exist: 2147483520 is 2^31 - 128, the largest f32 that
  // fits i32, and 4294967040 is 2^32 - 256, the largest that fits u32. A left shift is refused
  // when it loses information: 1 << 31 changes the sign, while -1 << 31 drops only copies of the
  // sign bit and gives -2147483648. In the built-ins, abs(-8) + min(-8, 3) * max(-8, -9) is 8 + 64
  // = 72.
  const Case cases[] = {
      // Conversions saturate, in range of the target type.
      {{"7", "5", "3e9"}, "i32", "i32(c)", "i32 2147483520"},
      {{"7", "5", "-3e9"}, "i32", "i32(c)", "i32 -2147483648"},
      {{"7", "5", "-5.0"}, "u32", "u32(c)", "u32 0"},
      {{"7", "5", "1e10"}, "u32", "u32(c)", "u32 4294967040"},
      {{"-1", "5", "1.5"}, "u32", "u32(a)", "u32 4294967295"},
      {{"7", "4294967295", "1.5"}, "f32", "f32(b)", "f32 0x4f800000"},
      // Division by zero, overflow and shifts are refused as in a constant expression.
      {{"7", "5", "1.5"}, "f32", "c / 0.0f", "refused: constant expression overflows or is not a number"},
      {{"7", "5", "0.0"}, "f32", "c / c", "refused: constant expression overflows or is not a number"},
      {{"7", "0", "1.5"}, "u32", "5u % b", "refused: integer division by zero"},
      {{"-2147483648", "5", "1.5"}, "i32", "a / -1i", "refused: constant expression overflows i32"},
      // Addition, subtraction, multiplication and negation of concrete integers wrap.
      {{"2147483647", "0", "1.5"}, "i32", "a + 1i", "i32 -2147483648"},
      {{"2147483647", "0", "1.5"}, "i32", "a * 2i", "i32 -2"},
      {{"-2147483648", "0", "1.5"}, "i32", "-a", "i32 -2147483648"},
      {{"7", "0", "1.5"}, "u32", "b - 1u", "u32 4294967295"},
      {{"7", "5", "1.5"}, "i32", "i32(c) << 31u", "refused: constant expression overflows i32"},
      {{"7", "5", "1.5"}, "i32", "-1i << 31u", "i32 -2147483648"},
      {{"7", "3", "1.5"}, "u32", "0x80000000u << b", "refused: constant expression overflows u32"},
      {{"7", "32", "1.5"},
       "u32",
       "1u << b",
       "refused: a shift amount must be less than 32, the bit width of the shifted value"},
      {{"-8", "2", "1.5"}, "i32", "a >> b", "i32 -2"},
      // Built-ins and select.
      {{"-8", "5", "1.5"}, "i32", "abs(a) + min(a, 3i) * max(a, -9i)", "i32 72"},
      {{"-2147483648", "5", "1.5"}, "i32", "abs(a)", "i32 -2147483648"},
      {{"7", "5", "-2.25"}, "f32", "select(floor(c), clamp(c, -1.0f, 1.0f), b > 4u)", "f32 0xbf800000"},
      {{"7", "12", "1.5"}, "u32", "countOneBits(b) + reverseBits(1u) + countLeadingZeros(b)", "u32 2147483678"},
      {{"7", "5", "-1.0"}, "f32", "sqrt(c)", "refused: constant expression overflows or is not a number"},
      {{"7", "5", "3.0"}, "f32", "dot(vec2f(c, 4.0f), vec2f(c, 4.0f)) + length(vec2f(c, 4.0f))", "f32 0x41f00000"},
      {{"7", "5", "1.5"}, "i32", "vec3i(a, 2i, 3i).y + vec2i(a).x", "i32 9"},
      {{"7", "5", "1.5"}, "u32", "bitcast<u32>(c)", "u32 1069547520"},
  };
  // expect_same shows only that the three forms agree. The check against the table's value is what
  // catches a mistake they all share.
  for (const Case& c : cases) {
    std::string value;
    expect_same(c.in, c.type, c.expression, &value);
    EXPECT_EQ(value, c.value) << c.expression;
  }
}

// Random expressions over i32, u32 and f32 overrides: conversions, arithmetic, bit
// operations, shifts, min, max, abs and select.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  // The order matters: expression() steps from one type to another by adding to these numbers
  // modulo 3.
  enum Type { I, U, F };

  // Returns the text of an expression of type `t`, nested at most `depth` levels. Operators are
  // built from operands of the types WGSL asks for, so the text should be well typed, though its
  // value may still be refused. Binary and unary forms are wrapped in parentheses because WGSL
  // does not let some operators mix without them.
  std::string expression(Type t, int depth) {
    // Depth 0 has to give a leaf or the recursion would not end. One time in five a leaf comes
    // earlier, which makes the trees uneven.
    if (depth == 0 || pick(5) == 0) return leaf(t);
    const int d = depth - 1;
    // The first operand is drawn before the form is chosen. A conversion leaves it unused, but it
    // has still advanced the random sequence, so moving this line changes every later program.
    const std::string x = expression(t, d);
    // Floats draw from the first seven forms only, since the bitwise operators and `~` do not
    // exist for f32.
    switch (pick(t == F ? 7 : 9)) {
      // Adding 1 or 2 modulo 3 gives one of the other two types, never `t` itself. For U, which is
      // 1, that is 2 (F) or 3 % 3 = 0 (I).
      case 0: return name(t) + "(" + expression(Type((t + 1 + pick(2)) % 3), d) + ")";
      case 1: {
        static const char* ops[] = {"+", "-", "*", "/", "%"};
        return "(" + x + " " + ops[pick(5)] + " " + expression(t, d) + ")";
      }
      case 2: return (pick(2) ? "min(" : "max(") + x + ", " + expression(t, d) + ")";
      case 3: return "abs(" + x + ")";
      case 4: {
        static const char* cmp[] = {"<", "<=", ">", ">=", "==", "!="};
        // The compared type is drawn apart from `t`, but both sides of the comparison share it, as
        // WGSL has no mixed comparisons.
        const Type c = Type(pick(3));
        return "select(" + x + ", " + expression(t, d) + ", " + expression(c, d) + " " + cmp[pick(6)] + " " +
               expression(c, d) + ")";
      }
      // Two numbers lead here, so shifts, or negation for floats, come up twice as often as any
      // other single form.
      case 5:
      case 6:
        if (t == F) return "-(" + x + ")";
        // The shift amount is a u32 expression whatever the shifted type, as WGSL requires. It is
        // not limited to 31, so refusals for large amounts come up too.
        return "(" + x + (pick(2) ? " << " : " >> ") + expression(U, d) + ")";
      case 7: {
        static const char* ops[] = {"&", "|", "^"};
        return "(" + x + " " + ops[pick(3)] + " " + expression(t, d) + ")";
      }
      // Unary minus is not defined for u32, so an unsigned operand is always complemented; a
      // signed one gets either operator.
      default: return t == I && pick(2) ? "-(" + x + ")" : "~(" + x + ")";
    }
  }
  // Values for the three overrides, mostly at edges: zero divisors, shift amounts on both sides of
  // 32, the ends of the integer ranges and floats beyond them. The number passed to pick() must
  // equal the length of its table, here and in leaf().
  Inputs inputs() {
    static const char* is[] = {"0", "1", "-1", "7", "-8", "31", "2147483647", "-2147483648", "100000"};
    static const char* us[] = {"0", "1", "2", "31", "32", "5", "65536", "4294967295"};
    static const char* fs[] = {"0.0", "1.5", "-5.0", "3e9", "-3e9", "0.5", "-0.25", "100.75", "1e30"};
    return Inputs{is[pick(9)], us[pick(8)], fs[pick(9)]};
  }
  static std::string name(Type t) { return t == I ? "i32" : t == U ? "u32" : "f32"; }
  // Uniform over 0 to n - 1, so n must be at least 1. The standard leaves the distribution's
  // algorithm to the library, so one seed may give other programs with another standard library.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string leaf(Type t) {
    // These literals have suffixes, unlike those in inputs(). Without them a subexpression of
    // literals alone would be computed with abstract numbers, where overflow is an error and not a
    // wrap.
    static const char* is[] = {"0i", "1i", "-1i", "3i", "-8i", "31i", "2147483647i"};
    static const char* us[] = {"0u", "1u", "2u", "31u", "32u", "65536u", "4294967295u"};
    static const char* fs[] = {"0.0f", "1.5f", "-5.0f", "3e9f", "0.5f", "1e38f", "-0.25f"};
    // Seven leaves in ten read an override, so that most expressions depend on one and are not
    // plain constants.
    if (pick(10) < 7) return t == I ? "a" : t == U ? "b" : "c";
    return t == I ? is[pick(7)] : t == U ? us[pick(7)] : fs[pick(7)];
  }
  std::mt19937 rng_;
};

TEST(OverrideExpressions, RandomExpressionsFoldAsConstExpressionsDo) {
  Generator g(1111);
  int values = 0, refusals = 0;
  // Stops at the first mismatch, so the log shows one failing expression and not hundreds.
  for (int k = 0; k < 400 && !HasFailure(); ++k) {
    const auto t = Generator::Type(g.pick(3));
    // The depth is 1 to 4. Each level can add several operands, so a larger limit makes the source
    // text grow fast.
    const std::string e = g.expression(t, 1 + g.pick(4));
    std::string value;
    // The string from name() is a temporary. It lives until the end of this statement, so its
    // pointer is good for the whole call.
    expect_same(g.inputs(), Generator::name(t).c_str(), e, &value);
    (value.rfind("refused: ", 0) == 0 ? refusals : values) += 1;
  }
  // Both outcomes come up often enough for the comparison to mean something.
  EXPECT_GT(values, 100);
  EXPECT_GT(refusals, 40);
}

// The pipeline's values take the overrides' types; one that a type cannot hold is refused,
// naming the override, as is an initialiser that fails with the values given.
TEST(OverrideExpressions, PipelineValuesAndTheirErrors) {
  // With the default inputs this is 7 + 5 + 1 = 13, as 1.5 truncates to 1.
  const std::string src = program("override", Inputs{}, "i32", "a + i32(b) + i32(c)");
  struct Case {
    std::vector<std::pair<std::string, double>> values;
    const char* result;
  };
  // In the second row b becomes the i32 -1 and c truncates to -2, so the sum is -20 - 1 - 2 = -23.
  // The third row is 1 + 5 + 1 = 7. The refused values are a fraction, numbers just outside an
  // integer range and one above the largest f32.
  const Case cases[] = {
      {{}, "i32 13"},
      {{{"a", -20}, {"b", 4294967295.0}, {"c", -2.5}}, "i32 -23"},
      {{{"a", 1}, {"a", 100}}, "i32 7"},  // the first value given counts
      {{{"a", 1.5}}, "refused: the override 'a' is i32 and cannot take the value 1.5"},
      {{{"a", 2147483648.0}}, "refused: the override 'a' is i32 and cannot take the value 2147483648"},
      {{{"b", -1}}, "refused: the override 'b' is u32 and cannot take the value -1"},
      {{{"c", 1e39}}, "refused: the override 'c' is f32 and cannot take the value 1e+39"},
  };
  for (const Case& c : cases) {
    Options o;
    o.override_values = c.values;
    EXPECT_EQ(initial_value(src, o), c.result) << src;
  }
  // An override's own initialiser: the error names it.
  const char* chained =
      "override a: i32 = 0;\noverride d: i32 = 10 / a;\nvar<private> r: i32 = d;\n"
      "@group(0) @binding(0) var<storage, read_write> o: i32;\n@compute @workgroup_size(1) fn main() { o = r; }\n";
  // The failure shows up while `r` is being initialised, but the message names `d`, whose own
  // initialiser divides by zero.
  EXPECT_EQ(initial_value(chained), "refused: the override 'd' cannot be evaluated: integer division by zero");
  Options o;
  o.override_values = {{"a", 4}};
  // Giving `a` a value also changes `d`, which is computed from it: 10 / 4 truncates to 2.
  EXPECT_EQ(initial_value(chained, o), "i32 2");
  // Statements past a return are not written, so what only they read is not evaluated: the
  // override itself, or a variable it initialises, read there directly or through a call.
  const std::string decls =
      "override a: i32 = 0;\noverride d: i32 = 10 / a;\nvar<private> r: i32 = d;\n"
      "@group(0) @binding(0) var<storage, read_write> o: i32;\nfn g() -> i32 { return r; }\n";
  // Code after break and continue counts as unreachable too. The row `if a == 1` is refused
  // although `a` is 0: a branch is written whatever its condition folds to, so what it reads must
  // have a value.
  const struct {
    const char* body;
    bool refused;
  } reached[] = {
      {"return; o = d;", false},        {"return; o = r;", false},
      {"return; o = g();", false},      {"loop { break; o = r; }", false},
      {"if a == 1 { o = r; }", true},   {"o = g();", true},
      {"o = 1; return; o = r;", false}, {"for (var i = 0; i < 2; i++) { continue; o = r; }", false},
  };
  for (const auto& c : reached) {
    const std::string src = decls + "@compute @workgroup_size(1) fn main() { " + c.body + " }\n";
    const std::string got = initial_value(src);
    // Only the presence of this refusal is compared with the table. The rows marked false are not
    // checked for a particular value.
    EXPECT_EQ(got.starts_with("refused: the override 'd' cannot be evaluated: integer division by zero"), c.refused)
        << c.body << ": " << got;
  }
}

// A left-leaning chain of one operator is no nesting: an override's initialiser of thousands of
// links is evaluated, as a const-expression of as many is folded.
TEST(OverrideExpressions, LongChainsOfOneOperatorAreEvaluated) {
  std::string sum = "a";
  // Starts at 1 because the string already holds the first term, so the sum has 3000 terms. It
  // parses as ((a + a) + a) and so on, a tree 2999 levels deep on its left side.
  for (int i = 1; i < 3000; ++i) sum += " + a";
  const std::string src = "override a: i32 = 1;\noverride d: i32 = " + sum +
                          ";\nvar<private> r: i32 = d;\n@group(0) @binding(0) var<storage, read_write> o: i32;\n"
                          "@compute @workgroup_size(1) fn main() { o = r; }\n";
  EXPECT_EQ(initial_value(src), "i32 3000");
  Options o;
  o.override_values = {{"a", 2}};
  EXPECT_EQ(initial_value(src, o), "i32 6000");
}

// Workgroup sizes and workgroup array lengths take built-ins too, and their errors name them.
TEST(OverrideExpressions, SizesFoldWithBuiltIns) {
  // With n = 64 the array has min(64, 16) = 16 elements and the size is max(32, 1) = 32 by 2, with
  // the third dimension left at its default of 1. The index is taken modulo 16 to stay inside that
  // array.
  const char* src =
      "override n: u32 = 64;\nvar<workgroup> w: array<u32, min(n, 16u)>;\n"
      "@compute @workgroup_size(max(n / 2u, 1u), select(1u, 2u, n > 8u)) fn main("
      "@builtin(local_invocation_index) i: u32) { w[i % 16u] = i; }";
  auto m = shader_test::parse_ok(src);
  auto info = shader_test::validate_ok(m);
  if (HasFailure()) return;
  Options o;
  auto r = shader::back::spv::write(m, info, o);
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  EXPECT_TRUE(spv_test::spirv_val(r.value()).ok);
  bool sized = false;
  const auto& w = r.value();
  // The operands of OpExecutionMode are the entry point, the mode and then, for LocalSize, the
  // three sizes, hence the offsets 3 to 5.
  for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16)
    if ((w[i] & 0xFFFF) == spv::OpExecutionMode && w[i + 2] == spv::ExecutionModeLocalSize)
      sized = w[i + 3] == 32 && w[i + 4] == 2 && w[i + 5] == 1;
  EXPECT_TRUE(sized);
  // The same parsed module is written again with another value. With n = 0 the workgroup size is
  // still valid, at 1 by 1, so the array's count of min(0, 16) = 0 is the one thing to refuse.
  o.override_values = {{"n", 0}};
  auto zero = shader::back::spv::write(m, info, o);
  ASSERT_FALSE(zero.is_ok());
  EXPECT_EQ(zero.error().message, "an array's element count must be at least 1, not 0 with the override 'n'");
  // The default of 64 is already too large a shift amount, so this is refused without any pipeline
  // value.
  const char* shifted = "override n: u32 = 64;\n@compute @workgroup_size(1u << n) fn main() {}";
  auto ms = shader_test::parse_ok(shifted);
  auto is = shader_test::validate_ok(ms);
  if (HasFailure()) return;
  auto big = shader::back::spv::write(ms, is, {});
  ASSERT_FALSE(big.is_ok());
  EXPECT_EQ(big.error().message,
            "the workgroup size of 'main' cannot be evaluated with the override 'n': a shift amount must be less than "
            "32, the bit width of the shifted value");
}

}  // namespace

namespace {

// In a function an override-expression folds as the pipeline's values give it; a let of one
// is no override-expression where it is used, so what is computed from it runs on the GPU.
TEST(OverrideExpressions, LetsEndOverrideExpressionsInBodies) {
  struct Case {
    const char* body;
    const char* refusal;  // "" when the module is written
  };
  // 7 / k is refused, but once k has gone through a let the same division is left to run time. The
  // let's own initialiser is still an override-expression: big << 1u changes the sign of
  // 2147483647 and is refused there, while d << 1u on a let is not.
  const Case cases[] = {
      {"o = 7 / k;", "an expression in 'main' cannot be evaluated with the override 'k': integer division by zero"},
      {"let d = k; o = 7 / d;", ""},
      {"let d = k + 0; o = 7 / d;", ""},
      {"let d = big << 1u; o = d;",
       "an expression in 'main' cannot be evaluated with the override 'big': constant expression overflows i32"},
      {"let d = big; o = d << 1u;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string src = std::string("override k: i32 = 0;\noverride big: i32 = 2147483647;\n") +
                            "@group(0) @binding(0) var<storage, read_write> o: i32;\n"
                            "@compute @workgroup_size(1) fn main() { " +
                            c.body + " }\n";
    auto m = shader_test::parse_ok(src);
    auto info = shader_test::validate_ok(m);
    if (HasFailure()) return;
    // No pipeline values are given, so the overrides keep their initialisers, k = 0 and big =
    // 2147483647.
    auto r = shader::back::spv::write(m, info, {});
    if (*c.refusal) {
      ASSERT_FALSE(r.is_ok());
      EXPECT_EQ(r.error().message, c.refusal);
    } else {
      ASSERT_TRUE(r.is_ok()) << r.error().message;
      EXPECT_TRUE(spv_test::spirv_val(r.value()).ok);
    }
  }
}

}  // namespace

namespace {

// The operands of a run-time expression that the pipeline's values make known are held to the
// bounds const ones are held to, naming the overrides; with values inside the bounds the
// module is written and valid.
TEST(OverrideExpressions, KnownOperandsOfRunTimeExpressionsKeepTheConstBounds) {
  struct Case {
    const char* body;
    const char* refusal;                               // after "an expression in 'main' is invalid with the override"
    std::vector<std::pair<std::string, double>> fine;  // values that keep it in bounds
  };
  // Each row reads at least one value that is not known, or writes through an index, so the whole
  // cannot be folded. `w[k + 1]` names two overrides, since `n` gives the length 4 and `k` the
  // index 4. For extractBits 30 + 4 is over 32, while the accepted 28 + 4 is exactly 32. Entries
  // that begin with "s" complete the plural "overrides".
  const Case cases[] = {
      {"o = clamp(o, lo, 2);",
       " 'lo': clamp's low bound must not exceed its high bound when both are constant: 3 > 2",
       {{"lo", 2}}},
      {"o = o / z;", " 'z': integer division by zero", {{"z", 1}}},
      {"o = o % z;", " 'z': integer division by zero", {{"z", -1}}},
      {"o /= z;", " 'z': integer division by zero", {{"z", 3}}},
      {"o %= vec2i(1, z).y;", " 'z': integer division by zero", {{"z", 3}}},
      {"o = o << sh;", " 'sh': a shift amount must be less than 32, the bit width of the shifted value", {{"sh", 31}}},
      {"u >>= sh;", " 'sh': a shift amount must be less than 32", {{"sh", 0}}},
      {"var v = vec3i(); o = v[k];", " 'k': index 3 is out of bounds", {{"k", 2}}},
      {"var m = mat3x3f(); f = m[k].x;", " 'k': index 3 is out of bounds", {{"k", 0}}},
      {"var a = array<i32, 3>(); o = a[k];", " 'k': index 3 is out of bounds", {{"k", 1}}},
      {"var a = array<i32, 3>(); o = a[k - 4];", " 'k': index -1 is out of bounds", {{"k", 4}}},
      {"w[5] = 1;", " 'n': index 5 is out of bounds", {{"n", 6}}},
      {"w[k + 1] = 1;", "s 'n', 'k': index 4 is out of bounds", {{"n", 5}}},
      {"o = extractBits(o, off, 4u);",
       " 'off': the offset and count of 'extractBits' must add up to at most 32, "
       "the bit width of its value, not 30 + 4",
       {{"off", 28}}},
      {"u = insertBits(u, 1u, off, sh);",
       "s 'off', 'sh': the offset and count of 'insertBits' must add up to at most 32",
       {{"off", 0}}},
      {"f = smoothstep(fe, 1.0, f);",
       " 'fe': smoothstep's low and high edges must differ when both are constant",
       {{"fe", 2}}},
      {"f = ldexp(f, e);",
       " 'e': ldexp's exponent must be at most 128 for f32 when it is constant, not 200",
       {{"e", 128}}},
      {"f = subgroupShuffleXor(f, mask);",
       " 'mask': the mask of 'subgroupShuffleXor' must be in 0..127 when it is "
       "constant, not 128",
       {{"mask", 127}}},
      {"f = subgroupShuffleDown(f, mask + 1u);",
       " 'mask': the delta of 'subgroupShuffleDown' must be in 0..127",
       {{"mask", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The rows share these declarations, whose initialisers break the bounds under test. An
    // override the body does not read causes no refusal: z = 0 does no harm to a row that never
    // divides by it.
    const std::string src = std::string(
                                "enable subgroups;\n"
                                "override lo: i32 = 3;\noverride z: i32 = 0;\noverride sh: u32 = 32;\n"
                                "override k: i32 = 3;\noverride n: u32 = 4;\noverride off: u32 = 30;\n"
                                "override e: i32 = 200;\noverride mask: u32 = 128;\noverride fe: f32 = 1.0;\n"
                                "@group(0) @binding(0) var<storage, read_write> o: i32;\n"
                                "@group(0) @binding(1) var<storage, read_write> u: u32;\n"
                                "@group(0) @binding(2) var<storage, read_write> f: f32;\n"
                                "var<workgroup> w: array<i32, n>;\n"
                                "@compute @workgroup_size(64) fn main() { ") +
                            c.body + " }\n";
    auto parsed = shader::wgsl::parse(src);
    ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
    // A reference into `parsed`, which has to stay alive for both writes below.
    const auto& m = parsed.value();
    auto info = shader_test::validate_ok(m);
    Options o;
    auto refused = shader::back::spv::write(m, info, o);
    // There is no error to read if the write succeeds, so the failure is recorded and the next row
    // still runs.
    if (refused.is_ok()) {
      ADD_FAILURE() << "written with the overrides' initialisers";
      continue;
    }
    // Finding the text at position 0 makes this a prefix match, so a row may leave out the end of
    // a long message.
    EXPECT_EQ(refused.error().message.rfind(
                  std::string("an expression in 'main' is invalid with the override") + c.refusal, 0),
              0u)
        << refused.error().message;
    // Only the options change between the two writes. This shows that the refusal came from the
    // values and not from the form of the expression.
    o.override_values = c.fine;
    auto written = shader::back::spv::write(m, info, o);
    ASSERT_TRUE(written.is_ok()) << written.error().message;
    const auto v = spv_test::spirv_val(written.value());
    EXPECT_TRUE(v.ok) << v.output;
  }
}

}  // namespace

namespace {

// clamp's bounds and smoothstep's edges over overrides alone are held when the pipeline is made,
// and over consts when the shader is, with the same rule; the whole call is then known, so it
// is the evaluator that folds it that raises the error.
TEST(OverrideExpressions, ClampAndSmoothstepBoundsOverOverridesOnly) {
  struct Case {
    const char* decls;  // "K" becomes `override` or `const`
    const char* body;
    // Searched for anywhere in the message, so a row can give just the numbers, such as "3 > 2".
    const char* rule;
    std::vector<std::pair<std::string, double>> fine;  // values that keep it valid
  };
  // The comparison follows the operand type: 4294967295 > 1 holds for u32 but would not if the
  // words were read as i32. Vectors are compared by component, so lows (0, 3) against highs (2, 2)
  // fail on the second alone. Equal bounds are accepted for clamp, as lo = hi = 9 shows, but equal
  // edges are refused for smoothstep.
  const Case cases[] = {
      {"K lo: i32 = 9; K hi: i32 = 2;",
       "o = clamp(5, lo, hi);",
       "clamp's low bound must not exceed its high bound when both are constant: 9 > 2",
       {{"hi", 9}}},
      {"K lo: i32 = -1; K hi: i32 = -2;", "o = clamp(-7, lo, hi);", "-1 > -2", {{"lo", -2}}},
      {"K lo: u32 = 9u; K hi: u32 = 2u;", "u = clamp(5u, lo, hi);", "9 > 2", {{"lo", 2}}},
      {"K lo: u32 = 4294967295u; K hi: u32 = 0u;", "u = clamp(1u, lo, hi + 1u);", "4294967295 > 1", {{"lo", 1}}},
      {"K lo: f32 = 1.5; K hi: f32 = 0.5;", "f = clamp(0.25, lo, hi);", "1.5 > 0.5", {{"hi", 1.5}}},
      {"K lo: i32 = 3; K hi: i32 = 2;", "o = clamp(vec2i(5), vec2i(0, lo), vec2i(hi)).y;", "3 > 2", {{"lo", 2}}},
      {"K lo: u32 = 3u; K hi: u32 = 2u; K c = clamp(5u, lo, hi);", "u = c;", "3 > 2", {{"hi", 3}}},
      {"K e0: f32 = 1.0; K e1: f32 = 1.0;",
       "f = smoothstep(e0, e1, 0.5);",
       "smoothstep's low and high edges must differ when both are constant: both are 1.0",
       {{"e1", 2}}},
      {"K e0: f32 = 2.0; K e1: f32 = 2.0;",
       "f = smoothstep(vec2f(0.0, e0), vec2f(1.0, e1), vec2f(0.5)).y;",
       "both are 2.0",
       {{"e0", 0}}},
  };
  auto source = [](const Case& c, const char* keyword) {
    std::string decls = c.decls;
    // The search goes on from the replaced spot. It ends because neither keyword contains a
    // capital K; the declarations must not use that letter for anything else.
    for (size_t at = decls.find('K'); at != std::string::npos; at = decls.find('K', at)) decls.replace(at, 1, keyword);
    return decls +
           "\n@group(0) @binding(0) var<storage, read_write> o: i32;\n"
           "@group(0) @binding(1) var<storage, read_write> u: u32;\n"
           "@group(0) @binding(2) var<storage, read_write> f: f32;\n"
           "@compute @workgroup_size(1) fn main() { " +
           c.body + " }\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The const form is already refused by the parser, before validation. The override form has to
    // pass both, as its values are not settled until the module is written.
    auto as_const = shader::wgsl::parse(source(c, "const"));
    ASSERT_FALSE(as_const.is_ok()) << "a const form was accepted";
    EXPECT_NE(as_const.error().message.find(c.rule), std::string::npos) << as_const.error().message;
    auto m = shader_test::parse_ok(source(c, "override"));
    auto info = shader_test::validate_ok(m);
    if (HasFailure()) return;
    Options o;
    auto refused = shader::back::spv::write(m, info, o);
    if (refused.is_ok()) {
      ADD_FAILURE() << "written with the overrides' initialisers";
      continue;
    }
    // This wording sets a call that is folded whole apart from one with a run-time operand, whose
    // message says "is invalid with the override".
    EXPECT_NE(refused.error().message.find("cannot be evaluated"), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find(c.rule), std::string::npos) << refused.error().message;
    // One new value is enough to satisfy the rule, and the module must then also pass the SPIR-V
    // validator.
    o.override_values = c.fine;
    auto written = shader::back::spv::write(m, info, o);
    ASSERT_TRUE(written.is_ok()) << written.error().message;
    const auto v = spv_test::spirv_val(written.value());
    EXPECT_TRUE(v.ok) << v.output;
  }
}

}  // namespace
