// Every texture built-in called on every texture type, each call shaped as an overload for that
// type would take it: the front end must take exactly the pairs WGSL's overloads list, and the
// SPIR-V of each one taken must pass spirv-val.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "spv_support.hpp"
#include "support.hpp"

namespace {

// A texture type and the facts that shape a call on it. texture_call reads `coords`, `arrayed`,
// `depth`, `storage` and `external` to choose the arguments; whether the call should be taken is
// left to the overload table.
struct TextureColumn {
  const char* type;
  // Leaves out the array index, which is an argument of its own: a 2d array has 2 here and
  // `arrayed` set.
  int coords;  // components of a coordinate (cube textures take three)
  // Several of these may hold at once: texture_depth_cube_array is both arrayed and depth.
  bool arrayed, depth, multisampled, storage, external;
};

// The columns of the table below, in its order.
const TextureColumn kTextureColumns[] = {
    {"texture_1d<f32>", 1, false, false, false, false, false},
    {"texture_2d<f32>", 2, false, false, false, false, false},
    {"texture_2d_array<f32>", 2, true, false, false, false, false},
    {"texture_3d<f32>", 3, false, false, false, false, false},
    {"texture_cube<f32>", 3, false, false, false, false, false},
    {"texture_cube_array<f32>", 3, true, false, false, false, false},
    {"texture_multisampled_2d<f32>", 2, false, false, true, false, false},
    {"texture_depth_2d", 2, false, true, false, false, false},
    {"texture_depth_2d_array", 2, true, true, false, false, false},
    {"texture_depth_cube", 3, false, true, false, false, false},
    {"texture_depth_cube_array", 3, true, true, false, false, false},
    {"texture_depth_multisampled_2d", 2, false, true, true, false, false},
    {"texture_external", 2, false, false, false, false, true},
    {"texture_storage_1d<r32float, read_write>", 1, false, false, false, true, false},
    {"texture_storage_2d<r32float, read_write>", 2, false, false, false, true, false},
    {"texture_storage_2d_array<r32float, read_write>", 2, true, false, false, true, false},
    {"texture_storage_3d<r32float, read_write>", 3, false, false, false, true, false},
    {"texture_2d<i32>", 2, false, false, false, false, false},
};

// From the overloads WGSL lists for each built-in: '+' where one takes the texture type of that
// column, '.' where none does. "textureDimensions+level" is its form with a level.
const char kOverloadTable[] = R"(
                              1d 2d 2a 3d cu ca ms d2 da dc dx dm ex s1 s2 sa s3 2i
textureDimensions             +  +  +  +  +  +  +  +  +  +  +  +  +  +  +  +  +  +
textureDimensions+level       +  +  +  +  +  +  .  +  +  +  +  .  .  .  .  .  .  +
textureGather                 .  +  +  .  +  +  .  +  +  +  +  .  .  .  .  .  .  +
textureGatherCompare          .  .  .  .  .  .  .  +  +  +  +  .  .  .  .  .  .  .
textureLoad                   +  +  +  +  .  .  +  +  +  .  .  +  +  +  +  +  +  +
textureNumLayers              .  .  +  .  .  +  .  .  +  .  +  .  .  .  .  +  .  .
textureNumLevels              +  +  +  +  +  +  .  +  +  +  +  .  .  .  .  .  .  +
textureNumSamples             .  .  .  .  .  .  +  .  .  .  .  +  .  .  .  .  .  .
textureSample                 +  +  +  +  +  +  .  +  +  +  +  .  .  .  .  .  .  .
textureSampleBias             .  +  +  +  +  +  .  .  .  .  .  .  .  .  .  .  .  .
textureSampleCompare          .  .  .  .  .  .  .  +  +  +  +  .  .  .  .  .  .  .
textureSampleCompareLevel     .  .  .  .  .  .  .  +  +  +  +  .  .  .  .  .  .  .
textureSampleGrad             .  +  +  +  +  +  .  .  .  .  .  .  .  .  .  .  .  .
textureSampleLevel            +  +  +  +  +  +  .  +  +  +  +  .  .  .  .  .  .  .
textureSampleBaseClampToEdge  .  +  .  .  .  .  .  .  .  .  .  .  +  .  .  .  .  .
textureStore                  .  .  .  .  .  .  .  .  .  .  .  .  .  +  +  +  +  .
)";

// One line of the table: takes[c] is true where column c holds '+', so its indices are those of
// kTextureColumns.
struct OverloadRow {
  std::string builtin;
  std::vector<bool> takes;
};
// Splits the table on whitespace, so the width of the gaps is free but the order of the marks is
// not.
std::vector<OverloadRow> overload_rows(const char* table) {
  std::vector<OverloadRow> rows;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    // Skips the empty first line of the raw string and the header, which starts with spaces. A
    // row's name must therefore start at the first character of its line.
    if (line.rfind("texture", 0) != 0) continue;
    std::istringstream words(line);
    OverloadRow r;
    words >> r.builtin;
    // A mark other than '+' counts as not taken. A missing or extra mark shows up later, when the
    // test compares the length of `takes` with the number of columns.
    for (std::string w; words >> w;) r.takes.push_back(w == "+");
    rows.push_back(std::move(r));
  }
  return rows;
}

// Builds a splat: ("f", 2, "0.5") gives `vec2f(0.5)`. WGSL has no vector of one component, so n ==
// 1 gives the bare literal `0.5`.
std::string vector_of(const char* scalar, int n, const char* value) {
  if (n == 1) return std::string(value);
  return "vec" + std::to_string(n) + scalar + "(" + value + ")";
}

// The call as an overload for this texture type would take it.
std::string texture_call(const std::string& b, const TextureColumn& t) {
  // For texture_2d_array<f32> these are `vec2f(0.5)`, `vec2i(0)` and `, 1i`, so a load becomes
  // `textureLoad(t, vec2i(0), 1i, 0i)`. The array index carries its own comma, so it drops out
  // whole for a type that is not arrayed.
  const std::string cf = vector_of("f", t.coords, "0.5");
  const std::string ci = vector_of("i", t.coords, "0");
  const std::string ai = t.arrayed ? ", 1i" : "";
  if (b == "textureDimensions") return "textureDimensions(t)";
  if (b == "textureDimensions+level") return "textureDimensions(t, 0i)";
  if (b == "textureNumLayers" || b == "textureNumLevels" || b == "textureNumSamples") return b + "(t)";
  // A colour texture names the component to gather in the first argument; a depth texture has only
  // one, and its overloads take no such argument.
  if (b == "textureGather")
    return t.depth ? "textureGather(t, s, " + cf + ai + ")" : "textureGather(1, t, s, " + cf + ai + ")";
  if (b == "textureGatherCompare" || b == "textureSampleCompare" || b == "textureSampleCompareLevel")
    return b + "(t, sc, " + cf + ai + ", 0.5)";
  if (b == "textureLoad") {
    // Neither kind has mip levels to choose from, so the call ends after the coordinate and array
    // index.
    if (t.storage || t.external) return "textureLoad(t, " + ci + ai + ")";
    return "textureLoad(t, " + ci + ai + ", 0i)";  // the level, or the sample index
  }
  if (b == "textureSample") return "textureSample(t, s, " + cf + ai + ")";
  if (b == "textureSampleBias") return "textureSampleBias(t, s, " + cf + ai + ", 0.5)";
  // The two gradients have the size of the coordinate and no array index.
  if (b == "textureSampleGrad") return "textureSampleGrad(t, s, " + cf + ai + ", " + cf + ", " + cf + ")";
  // The level is an integer for depth textures and a float for the others.
  if (b == "textureSampleLevel") return "textureSampleLevel(t, s, " + cf + ai + (t.depth ? ", 0i)" : ", 0.5)");
  if (b == "textureSampleBaseClampToEdge") return "textureSampleBaseClampToEdge(t, s, " + cf + ")";
  // Reached by elimination: a new table row needs a branch above, or it would be tested as a
  // store.
  return "textureStore(t, " + ci + ai + ", vec4f(0.5))";
}

// Declares both samplers whichever the call uses, so one shell fits every row. The entry point is
// a fragment stage because sampling with an implicit level needs one.
std::string texture_program(const std::string& b, const TextureColumn& t) {
  const std::string call = texture_call(b, t);
  // textureStore returns nothing and stands as a statement. The other calls give a value that WGSL
  // does not let a program drop silently, so `_ =` takes it.
  return std::string("@group(0) @binding(0) var t: ") + t.type +
         ";\n"
         "@group(0) @binding(1) var s: sampler;\n"
         "@group(0) @binding(2) var sc: sampler_comparison;\n"
         "@fragment fn main() {\n  " +
         (b == "textureStore" ? call : "_ = " + call) + ";\n}\n";
}

TEST(TextureBuiltins, EachTakesTheTextureTypesOfItsOverloads) {
  const std::vector<OverloadRow> rows = overload_rows(kOverloadTable);
  // A row that overload_rows skipped, for instance because it was indented, would otherwise go
  // untested without a sign.
  ASSERT_EQ(rows.size(), 16u);
  for (const OverloadRow& row : rows) {
    const std::vector<bool>& takes = row.takes;
    // The columns are matched by position below, so the lengths must agree before the loop indexes
    // kTextureColumns.
    ASSERT_EQ(takes.size(), std::size(kTextureColumns)) << row.builtin;
    const std::string& b = row.builtin;
    // Turns `textureDimensions+level` into `textureDimensions`, the name an error message uses.
    // With no '+', find gives npos and substr keeps the whole name.
    const std::string name = b.substr(0, b.find('+'));
    for (size_t c = 0; c < takes.size(); ++c) {
      const TextureColumn& t = kTextureColumns[c];
      const std::string src = texture_program(b, t);
      SCOPED_TRACE(src);
      auto parsed = shader::wgsl::parse(src);
      // Decided before takes[c] is read, since the table has '+' for external textures in rows
      // such as textureLoad.
      if (t.external) {
        // Not supported: the type itself is refused, whichever built-in takes it.
        EXPECT_TRUE(!parsed.is_ok() && parsed.error().message.find("texture_external") != std::string::npos);
        continue;
      }
      // The refusal must be about the overload. A mistake in the generated program would also fail
      // to parse, and would pass for a correct refusal if the message were not checked.
      if (!takes[c]) {
        if (parsed.is_ok())
          ADD_FAILURE() << "taken, though no overload takes it";
        else
          EXPECT_NE(parsed.error().message.find("no overload of '" + name + "'"), std::string::npos)
              << shader_test::describe(parsed.error(), src);
        continue;
      }
      // From here on a failure is recorded and the loop moves to the next column, so one bad pair
      // does not hide the others. Each stage needs the result of the one before it, hence the
      // `continue` after each.
      if (!parsed.is_ok()) {
        ADD_FAILURE() << shader_test::describe(parsed.error(), src);
        continue;
      }
      const auto& m = parsed.value();
      auto info = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities);
      if (!info.is_ok()) {
        ADD_FAILURE() << shader_test::describe(info.error());
        continue;
      }
      auto words = shader::back::spv::write(m, info.value(), {}, std::nullopt);
      if (!words.is_ok()) {
        ADD_FAILURE() << words.error().message;
        continue;
      }
      const auto val = spv_test::spirv_val(words.value());
      EXPECT_TRUE(val.ok) << val.output;
    }
  }
}

}  // namespace
