// Generated programs that repeat one construct n times, at two sizes 10x apart, through parse,
// validate and the SPIR-V writer (the call chain through the WGSL writer). us_per_item stays
// about the same at both sizes when every stage is linear in the construct.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// Times the path from WGSL text to written output for programs built around one repeated
// construct, to show a stage whose cost grows faster than its input. A generator turns n into a
// complete program with an entry point; run makes that text once, outside the timing, then parses,
// validates and writes it in each iteration, every stage taking the results of those before it. A
// text refused at any stage ends the benchmark with the error's message. The generators number
// names from 0 to n - 1 and most need n to be at least 1, as they refer to item n - 1.
const std::string kOut = "@group(0) @binding(0) var<storage, read_write> out: u32;\n";

// The body touches just the first and last members, b.m0 = b.m999 for n = 1000, so the cost
// measured is that of declaring them.
std::string struct_members(int n) {
  std::string s = "struct S {\n";
  for (int i = 0; i < n; ++i) s += "  m" + std::to_string(i) + ": u32,\n";
  return s +
         "}\n@group(0) @binding(0) var<storage, read_write> b: S;\n"
         "@compute @workgroup_size(1) fn main() { b.m0 = b.m" +
         std::to_string(n - 1) + "; }\n";
}

// The chain starts from a value read from the buffer, so it cannot be folded to a constant, and
// each let depends on the one before it.
std::string lets(int n) {
  std::string s = kOut + "@compute @workgroup_size(1) fn main() {\n  let a0 = out;\n";
  for (int i = 1; i < n; ++i) s += "  let a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1u;\n";
  return s + "  out = a" + std::to_string(n - 1) + ";\n}\n";
}

// The same chain as lets but of constant expressions, which have to be evaluated at compile time:
// c0 is 0, so the last is n - 1, or 9999 for n = 10000.
std::string consts(int n) {
  std::string s = kOut + "@compute @workgroup_size(1) fn main() {\n  const c0 = 0u;\n";
  for (int i = 1; i < n; ++i) s += "  const c" + std::to_string(i) + " = c" + std::to_string(i - 1) + " + 1u;\n";
  return s + "  out = c" + std::to_string(n - 1) + ";\n}\n";
}

// n diagnostic attributes, each for a rule of its own, on one function.
std::string diagnostics(int n) {
  std::string s = kOut;
  for (int i = 0; i < n; ++i) s += "@diagnostic(off, tool.rule" + std::to_string(i) + ")\n";
  return s + "@compute @workgroup_size(1) fn main() { out = 1u; }\n";
}

std::string diagnostic_directives(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "diagnostic(off, tool.rule" + std::to_string(i) + ");\n";
  // WGSL wants directives ahead of all declarations, so kOut comes after them here and not first.
  return s + kOut + "@compute @workgroup_size(1) fn main() { out = 1u; }\n";
}

// n resources, all used by one entry point.
std::string bindings(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "@group(0) @binding(" + std::to_string(i) + ") var<storage, read_write> g" + std::to_string(i) + ": u32;\n";
  s += "@compute @workgroup_size(1) fn main() {\n";
  // A resource counts as part of an entry point's interface only when it is used, hence a store to
  // each one.
  for (int i = 0; i < n; ++i) s += "  g" + std::to_string(i) + " = 1u;\n";
  return s + "}\n";
}

// Every member of a wide struct written by name.
std::string member_accesses(int n) {
  std::string s = "struct S {\n";
  for (int i = 0; i < n; ++i) s += "  m" + std::to_string(i) + ": u32,\n";
  s += "}\n@group(0) @binding(0) var<storage, read_write> b: S;\n@compute @workgroup_size(1) fn main() {\n";
  // The struct grows with n as well, so a name lookup that scans the members would make the total
  // quadratic: about n * n / 2 steps, or 50 million for n = 10000.
  for (int i = 0; i < n; ++i) s += "  b.m" + std::to_string(i) + " = " + std::to_string(i) + "u;\n";
  return s + "}\n";
}

std::string switch_cases(int n) {
  std::string s = kOut + "@compute @workgroup_size(1) fn main() {\n  switch out {\n";
  // WGSL refuses a repeated selector, so each case has its own number; the stored value differs
  // too, which keeps the bodies distinct.
  for (int i = 0; i < n; ++i) s += "    case " + std::to_string(i) + "u: { out = " + std::to_string(i + 1) + "u; }\n";
  return s + "    default: {}\n  }\n}\n";
}

std::string entry_points(int n) {
  std::string s = kOut;
  for (int i = 0; i < n; ++i)
    s += "@compute @workgroup_size(1) fn e" + std::to_string(i) + "() { out = " + std::to_string(i) + "u; }\n";
  return s;
}

// Chains of nested structs, each declared member-first and within SPIR-V's nesting limit.
std::string nested_structs(int n) {
  // A new chain starts at each multiple of 200: S0 to S199 are one, S200 begins the next. Without
  // the break the nesting would grow with n and pass SPIR-V's limit of 255.
  constexpr int kDepth = 200;
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string name = "S" + std::to_string(i);
    if (i % kDepth == 0)
      s += "struct " + name + " { v: u32 }\n";
    else
      s += "struct " + name + " { v: u32, inner: S" + std::to_string(i - 1) + " }\n";
  }
  // main reads b.inner, which the first struct of a chain lacks, so n - 1 must not be a multiple
  // of kDepth. For n = 2000 the last struct is S1999, the deepest of its chain.
  s += "@group(0) @binding(0) var<storage, read_write> b: S" + std::to_string(n - 1) +
       ";\n"
       "@compute @workgroup_size(1) fn main() { b.v = b.inner.v; }\n";
  return s;
}

// Functions declared callee-first, each calling the one before it.
std::string call_chain(int n) {
  // f0 ends the chain, as WGSL allows no recursion; f1 returns 2, and the last function returns n.
  std::string s = kOut + "fn f0() -> u32 { return 1u; }\n";
  for (int i = 1; i < n; ++i)
    s += "fn f" + std::to_string(i) + "() -> u32 { return f" + std::to_string(i - 1) + "() + 1u; }\n";
  return s + "@compute @workgroup_size(1) fn main() { out = f" + std::to_string(n - 1) + "(); }\n";
}

// Every element of a constant array read at a constant index.
std::string const_array_reads(int n) {
  // The element type and count are inferred from the arguments, and WGSL accepts the comma left
  // after the last one.
  std::string s = kOut + "const A = array(";
  for (int i = 0; i < n; ++i) s += std::to_string(i) + "u, ";
  s += ");\n@compute @workgroup_size(1) fn main() {\n";
  // A stage that copied or walked the whole array at each read would take n * n steps, 400 million
  // for n = 20000.
  for (int i = 0; i < n; ++i) s += "  out += A[" + std::to_string(i) + "];\n";
  return s + "}\n";
}

// The back end that run ends with.
enum class Writer { Spv, Wgsl };

void run(benchmark::State& state, const std::function<std::string(int)>& generate, Writer writer) {
  const int n = int(state.range(0));
  const std::string src = generate(n);
  for (auto _ : state) {
    auto m = shader::wgsl::parse(src);
    if (!m.is_ok()) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    auto info = shader::valid::validate(m.value());
    if (!info.is_ok()) {
      state.SkipWithError(info.error().message.c_str());
      return;
    }
    // Both writers need the validator's info beside the module, so validation cannot be left out
    // to time a writer alone.
    if (writer == Writer::Spv) {
      auto words = shader::back::spv::write(m.value(), info.value());
      if (!words.is_ok()) {
        state.SkipWithError(words.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(words.value().size());
    } else {
      auto text = shader::back::wgsl::write(m.value(), info.value());
      if (!text.is_ok()) {
        state.SkipWithError(text.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(text.value().size());
    }
  }
  // Items are counted over all iterations, for the library's own items per second. As an example
  // of the counter below, n = 1000 at 2 ms an iteration gives 2 us per item.
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  // Microseconds per item: the inverse of a rate of n / 10^6 items per iteration.
  state.counters["us_per_item"] =
      benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The library registers functions that take only a State, so each of these wrappers fixes a
// generator and a writer for run.
void BM_ScalingStructMembers(benchmark::State& s) { run(s, struct_members, Writer::Spv); }
void BM_ScalingLets(benchmark::State& s) { run(s, lets, Writer::Spv); }
void BM_ScalingConsts(benchmark::State& s) { run(s, consts, Writer::Spv); }
void BM_ScalingDiagnostics(benchmark::State& s) { run(s, diagnostics, Writer::Spv); }
void BM_ScalingDiagnosticDirectives(benchmark::State& s) { run(s, diagnostic_directives, Writer::Spv); }
void BM_ScalingBindings(benchmark::State& s) { run(s, bindings, Writer::Spv); }
void BM_ScalingMemberAccesses(benchmark::State& s) { run(s, member_accesses, Writer::Spv); }
void BM_ScalingConstArrayReads(benchmark::State& s) { run(s, const_array_reads, Writer::Spv); }
void BM_ScalingSwitchCases(benchmark::State& s) { run(s, switch_cases, Writer::Spv); }
void BM_ScalingEntryPoints(benchmark::State& s) { run(s, entry_points, Writer::Spv); }
void BM_ScalingNestedStructs(benchmark::State& s) { run(s, nested_structs, Writer::Spv); }
void BM_ScalingWgslCallChain(benchmark::State& s) { run(s, call_chain, Writer::Wgsl); }

// Struct members and switch selectors stay under SPIR-V's 16,383.
BENCHMARK(BM_ScalingStructMembers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingLets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingConsts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingDiagnostics)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingDiagnosticDirectives)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingBindings)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Held to 10,000 like the struct members above, as its struct has n members too.
BENCHMARK(BM_ScalingMemberAccesses)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingConstArrayReads)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingSwitchCases)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingEntryPoints)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Both sizes are multiples of kDepth, as the generator's last line needs.
BENCHMARK(BM_ScalingNestedStructs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingWgslCallChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
