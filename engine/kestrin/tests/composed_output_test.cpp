// The composed output of a few variants, pinned in full: written WGSL with explicit types
// and, per function, its span and its expressions' spans, so faster composing stays exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kestrin/kestrin.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"

namespace {

// Composes small WGSL modules held as strings and compares the results byte for byte. The first
// test runs each variant's defs through composing, validation and writing, then checks the text
// and the spans; the second makes composing fail and checks the rendered diagnostics. Library
// modules are added with the ones they import first: pin::base, pin::next, pin::deep. One composer
// serves a whole series of compositions, so nothing from one set of defs may show up in the next.
// Edits to these strings can shift the pinned offsets.
const char* kBase = R"(#define_import_path pin::base
struct Surface { color: vec4<f32>, rough: f32, }
const GAIN: f32 = 2.0;
@group(0) @binding(0) var<uniform> tint: vec4<f32>;
fn blend(a: vec4<f32>, t: f32) -> vec4<f32> {
    var acc = a * tint; // scaled
#ifdef QUALITY
    for (var i = 0u; i < 2u; i++) { acc = mix(acc, a, t * GAIN); }
#else
    acc = mix(acc, a, t);
#endif
    let k = #LEVEL;
    return acc * f32(k);
}
fn shade(s: Surface) -> vec4<f32> { return blend(s.color, s.rough); }
)";

// The two forms of reference differ: with LEVEL as UInt(2), #LEVEL in the base module gives 2,
// which becomes an i32 constant, and #{LEVEL}.0 here gives 2.0, written back as 2f.
const char* kNext = R"(#define_import_path pin::next
#import pin::base::{blend, Surface}
/* a block
   comment */
fn twice(s: Surface) -> vec4<f32> {
    let m = modf(s.rough);
    return blend(s.color, m.fract) + blend(s.color, #{LEVEL}.0);
}
)";

// Uses the imported modules by their last path segment, base:: and next::. Names declared here,
// out and main, stay undecorated in the pinned text, while those of the modules get a suffix.
const char* kOutputTop = R"(#import pin::base
#import pin::next
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
@compute @workgroup_size(1)
fn main() {
    let s = base::Surface(vec4(1.0), 0.25);
    out[0] = base::shade(s) + next::twice(s);
}
)";

// Gives one line per function: its name, its span, a colon, then the spans of its expressions in
// index order, so a change in the order or number of expressions shows up as well.
std::string spans_of(const shader::ir::Module& m) {
  std::string out;
  auto fn = [&](const shader::ir::Function& f, shader::Span s) {
    out += f.name.value_or("?") + " " + std::to_string(s.start) + "-" + std::to_string(s.end) + ":";
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      const shader::Span e = f.expressions.span(f.expressions.handle_at(i));
      out += " " + std::to_string(e.start) + "-" + std::to_string(e.end);
    }
    out += "\n";
  };
  for (size_t i = 0; i < m.functions.size(); ++i)
    fn(m.functions.items()[i], m.functions.span(m.functions.handle_at(i)));
  // Entry points are given an empty span, hence the 0-0 after main in the expected text.
  for (const auto& ep : m.entry_points) fn(ep.function, {});
  return out;
}

// One set of defs with the WGSL and the span listing it must give.
struct Variant {
  const char* name;
  kestrin::ShaderDefs defs;
  const char* wgsl;
  const char* spans;
};

// Each variant is composed by both a validating and a non-validating composer against the same
// expected strings, so validation while composing must not change the module.
TEST(ComposedOutput, VariantsArePinned) {
  using V = kestrin::ShaderDefValue;
  // Spans measure text in which imported names are already decorated: main's first span, 497-552,
  // is 55 bytes, base::Surface(vec4(1.0), 0.25) with the struct's long name, where the written
  // form has 30. blend's 2097306-2097349 is 43 bytes, its signature without the brace. GAIN
  // appears in the second output alone, as the QUALITY branch is its one user.
  const Variant variants[] = {
      {"level two",
       {{"LEVEL", V::UInt(2)}},
       R"(struct SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX {
    color: vec4<f32>,
    rough: f32,
}

@group(0) @binding(0) 
var<uniform> tintX_kestrin_mod_XOBUW4OR2MJQXGZIX: vec4<f32>;
@group(0) @binding(1) 
var<storage, read_write> out: array<vec4<f32>>;

fn blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(a: vec4<f32>, t: f32) -> vec4<f32> {
    var acc: vec4<f32>;

    let k: i32 = 2i;
    acc = (a * tintX_kestrin_mod_XOBUW4OR2MJQXGZIX);
    acc = mix(acc, a, vec4<f32>(t));
    return (acc * f32(k));
}

fn shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX(s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX) -> vec4<f32> {
    return blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, s.rough);
}

fn twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX(s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX) -> vec4<f32> {
    let m = modf(s.rough);
    return (blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, m.fract) + blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, 2f));
}

@compute @workgroup_size(1, 1, 1) 
fn main() {
    let s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX = SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX(vec4<f32>(1f), 0.25f);
    out[0] = (shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX(s) + twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX(s));
}
)",
       R"(blendX_kestrin_mod_XOBUW4OR2MJQXGZIX 2097306-2097349: 2097370-2097374 2097366-2097367 2097370-2097374 2097366-2097374 2097360-2097363 2097488-2097491 2097496-2097497 2097493-2097494 2097488-2097491 2097496-2097497 2097484-2097498 2097478-2097481 2097538-2097541 2097519-2097520 2097538-2097541 2097544-2097550 2097538-2097550
shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX 2097554-2097587: 2097603-2097604 2097612-2097613 2097603-2097610 2097612-2097619 2097597-2097620
twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX 4194588-4194652: 4194672-4194673 4194730-4194731 4194672-4194679 4194667-4194680 4194730-4194737 4194739-4194746 4194693-4194747 4194787-4194788 4194787-4194794 4194796-4194799 4194750-4194800 4194693-4194800
main 0-0: 497-552 497-552 558-561 497-552 497-552 558-564 567-606 609-648 567-648
)"},
      {"level three with quality",
       {{"LEVEL", V::UInt(3)}, {"QUALITY", V::Bool(true)}},
       R"(struct SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX {
    color: vec4<f32>,
    rough: f32,
}

const GAINX_kestrin_mod_XOBUW4OR2MJQXGZIX: f32 = 2f;

@group(0) @binding(0) 
var<uniform> tintX_kestrin_mod_XOBUW4OR2MJQXGZIX: vec4<f32>;
@group(0) @binding(1) 
var<storage, read_write> out: array<vec4<f32>>;

fn blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(a: vec4<f32>, t: f32) -> vec4<f32> {
    var acc: vec4<f32>;
    var i: u32 = 0u;

    let k: i32 = 3i;
    acc = (a * tintX_kestrin_mod_XOBUW4OR2MJQXGZIX);
    for (; (i < 2u); i = (i + 1u)) {
        acc = mix(acc, a, vec4<f32>((t * GAINX_kestrin_mod_XOBUW4OR2MJQXGZIX)));
    }
    return (acc * f32(k));
}

fn shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX(s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX) -> vec4<f32> {
    return blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, s.rough);
}

fn twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX(s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX) -> vec4<f32> {
    let m = modf(s.rough);
    return (blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, m.fract) + blendX_kestrin_mod_XOBUW4OR2MJQXGZIX(s.color, 3f));
}

@compute @workgroup_size(1, 1, 1) 
fn main() {
    let s: SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX = SurfaceX_kestrin_mod_XOBUW4OR2MJQXGZIX(vec4<f32>(1f), 0.25f);
    out[0] = (shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX(s) + twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX(s));
}
)",
       R"(blendX_kestrin_mod_XOBUW4OR2MJQXGZIX 2097306-2097349: 2097418-2097420 2097370-2097374 2097366-2097367 2097370-2097374 2097366-2097374 2097360-2097363 2097422-2097423 2097426-2097428 2097422-2097423 2097422-2097428 2097447-2097450 2097455-2097456 2097459-2097463 2097452-2097453 2097447-2097450 2097455-2097463 2097455-2097463 2097443-2097464 2097437-2097440 2097430-2097431 2097430-2097433 2097430-2097431 2097430-2097433 2097538-2097541 2097519-2097520 2097538-2097541 2097544-2097550 2097538-2097550
shadeX_kestrin_mod_XOBUW4OR2MJQXGZIX 2097554-2097587: 2097603-2097604 2097612-2097613 2097603-2097610 2097612-2097619 2097597-2097620
twiceX_kestrin_mod_XOBUW4OR2NZSXQ5AX 4194588-4194652: 4194672-4194673 4194730-4194731 4194672-4194679 4194667-4194680 4194730-4194737 4194739-4194746 4194693-4194747 4194787-4194788 4194787-4194794 4194796-4194799 4194750-4194800 4194693-4194800
main 0-0: 497-552 497-552 558-561 497-552 497-552 558-564 567-606 609-648 567-648
)"},
  };
  for (bool validating : {false, true}) {
    kestrin::Composer c = validating ? kestrin::Composer() : kestrin::Composer::non_validating();
    for (const char* source : {kBase, kNext}) {
      auto r = c.add_module_definition({source, "lib.wgsl", std::nullopt, {}, {}});
      ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
    }
    for (const Variant& v : variants) {
      auto r = c.make_final_module({kOutputTop, "top.wgsl", v.defs, {}});
      ASSERT_TRUE(r.is_ok()) << v.name << ": " << r.error().render_diagnostic(c);
      // Validated here in both modes, since the writer takes the validation result along with the
      // module.
      auto info = shader::valid::validate(r.value());
      ASSERT_TRUE(info.is_ok()) << v.name << ": " << info.error().message;
      // ExplicitTypes gives let k its i32 in the output. m stays bare because WGSL has no way to
      // spell modf's result type.
      auto text = shader::back::wgsl::write(r.value(), info.value(), shader::back::wgsl::ExplicitTypes);
      ASSERT_TRUE(text.is_ok()) << v.name;
      // Non-fatal checks, so a run reports a text difference and a span difference together.
      EXPECT_EQ(text.value(), v.wgsl) << v.name;
      EXPECT_EQ(spans_of(r.value()), v.spans) << v.name;
    }
  }
}

// A module two imports deep and the top-level text, each failing to parse or to validate:
// the rendered errors, pinned in full, show the right module, line, column and source line
// whatever the headers in front of the bodies hold.
const char* kDeep = R"(#define_import_path pin::deep
#import pin::next::twice
@group(0) @binding(2) var<storage, read_write> flag: f32;
fn deeper(s: pin::base::Surface) -> vec4<f32> {
#ifdef BROKEN
    let = 1.0;
#endif
    if flag > 0.5 {
        return dpdx(twice(s));
    }
    return vec4(0.0);
}
fn plain(s: pin::base::Surface) -> vec4<f32> { return twice(s); }
)";

// A top-level text and defs that must fail to compose, with the complete diagnostic.
struct Failure {
  const char* name;
  const char* top;
  kestrin::ShaderDefs defs;
  const char* rendered;
};

// The four cases cross two stages, parsing and validation, with two places, an imported module and
// the top-level text.
TEST(ComposedOutput, ErrorsArePinned) {
  using V = kestrin::ShaderDefValue;
  // The expected diagnostics are plain text, so the environment's terminal type is removed before
  // rendering; it stays unset for the rest of the process.
  unsetenv("TERM");
  // Serves two cases. With BROKEN defined, deeper contains let = 1.0 and parsing stops there;
  // without it the code parses, but dpdx runs under an if on a read_write buffer, which breaks
  // WGSL's uniformity rule.
  const char* deep_top =
      "#import pin::deep\n#import pin::base::Surface\n"
      "@fragment fn main() -> @location(0) vec4<f32> {\n"
      "    return deep::deeper(Surface(vec4(1.0), 0.5));\n}\n";
  // Calls plain, which takes no derivative, so that the error comes from main itself: its dpdx(v)
  // runs under a condition on gate.
  const char* uneven_top =
      "#import pin::deep\n#import pin::base::Surface\n"
      "@group(1) @binding(0) var<storage, read_write> gate: f32;\n"
      "@fragment fn main(@location(0) v: f32) -> @location(0) vec4<f32> {\n"
      "    if gate > 0.5 { return vec4(dpdx(v)); }\n"
      "    return deep::plain(Surface(vec4(v), 0.5));\n}\n";
  // Parsing stops at the = after let, so deeper's uniformity error plays no part in this
  // diagnostic.
  const char* broken_top =
      "#import pin::deep\n#import pin::base::Surface\n"
      "@fragment fn main() -> @location(0) vec4<f32> {\n"
      "    let = deep::deeper(Surface(vec4(1.0), 0.5));\n}\n";
  const Failure failures[] = {
      {"parse in a deep module",
       deep_top,
       {{"LEVEL", V::UInt(2)}, {"BROKEN", V::Bool(true)}},
       R"(error: expected a name, found '='
  ┌─ lib.wgsl:6:9
  │
6 │     let = 1.0;
  │         ^ unexpected token
  │
  = expected a name, found '='

)"},
      {"uniformity in a deep module",
       deep_top,
       {{"LEVEL", V::UInt(2)}},
       R"(error: failed to build a valid final module: Function [3] 'pin::deep::deeper' is invalid
  ┌─ lib.wgsl:4:1
  │
4 │ fn deeper(s: pin::base::Surface) -> vec4<f32> {
  │ ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ Function [3] 'pin::deep::deeper' is invalid
  ·
8 │     if flag > 0.5 {
  │        ^^^^^^^^^^ reading 'pin::deep::flag' (a read_write storage buffer) may give a non-uniform value
  │        control flow depends on this value
9 │         return dpdx(pin::next::twice(s));
  │                ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ Required uniformity of control flow for derivatives is not fulfilled: it depends on a non-uniform value
  │
  = Required uniformity of control flow for derivatives is not fulfilled: it depends on a non-uniform value
  = control flow depends on this value
  = reading 'pin::deep::flag' (a read_write storage buffer) may give a non-uniform value

)"},
      {"parse in the top", broken_top, {{"LEVEL", V::UInt(2)}}, R"(error: expected a name, found '='
  ┌─ top.wgsl:4:9
  │
4 │     let = pin::deep::deeper(pin::base::Surface(vec4(1.0), 0.5));
  │         ^ unexpected token
  │
  = expected a name, found '='

)"},
      {"uniformity in the top",
       uneven_top,
       {{"LEVEL", V::UInt(3)}},
       R"(error: failed to build a valid final module: Entry point main at Fragment is invalid
  ┌─ top.wgsl:5:33
  │
5 │     if gate > 0.5 { return vec4(dpdx(v)); }
  │        ^^^^^^^^^^               ^^^^^^^ Required uniformity of control flow for derivatives is not fulfilled: it depends on a non-uniform value
  │        reading 'gate' (a read_write storage buffer) may give a non-uniform value
  │        control flow depends on this value
  │
  = Required uniformity of control flow for derivatives is not fulfilled: it depends on a non-uniform value
  = control flow depends on this value
  = reading 'gate' (a read_write storage buffer) may give a non-uniform value

)"},
  };
  // A validating composer, kept across the failures: after a failed composition it must still
  // serve the next.
  kestrin::Composer c;
  for (const char* source : {kBase, kNext, kDeep}) {
    // Adding kDeep must succeed although deeper cannot validate; the errors are expected from
    // make_final_module. The modules share the name lib.wgsl, so the line and source text identify
    // the module.
    auto r = c.add_module_definition({source, "lib.wgsl", std::nullopt, {}, {}});
    ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
  }
  for (const Failure& f : failures) {
    auto r = c.make_final_module({f.top, "top.wgsl", f.defs, {}});
    // Fatal, as the next check reads the error.
    ASSERT_TRUE(r.is_err()) << f.name;
    EXPECT_EQ(r.error().render_diagnostic(c), f.rendered) << f.name;
  }
}

}  // namespace
