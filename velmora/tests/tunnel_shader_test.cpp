// The tunnel and checkerboard fragment shaders compose over the mesh pipeline's forward
// interface and translate to SPIR-V that spirv-val accepts, with and without texture
// coordinates on the mesh; their group 2 bindings are those the materials lay out.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kestrin/kestrin.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/tests/support.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::tunel;

std::string read_asset(std::string_view path) {
  // A file that can't be opened gives an empty string, which the callers turn into a failure.
  std::ifstream in(source_path("assets") / path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes one shader through composing, validating, writing SPIR-V and spirv-val, each step working
// on the result of the one before. A failed ASSERT leaves this function alone, so the caller still
// goes on to the other shaders.
void compose_and_check(std::string_view path, bool uvs) {
  SCOPED_TRACE(std::string(path) + (uvs ? " with UVs" : " without UVs"));
  const std::string source = read_asset(path);
  ASSERT_FALSE(source.empty());
  kestrin::ShaderDefs defs;
  // The define is left out, not set to false, for the variant without texture coordinates. The
  // same set goes to the interface module and to the shader, so that both agree on the mesh's
  // inputs.
  if (uvs) defs.insert_or_assign("VERTEX_UVS_A", kestrin::ShaderDefValue::Bool(true));
  // A new composer for each call, so no module or define is carried from one variant to the next.
  kestrin::Composer c;
  auto io = c.add_module_definition(
      {quorvel_pbr::render::mesh_shaders::FORWARD_IO_WGSL, "render/forward_io.wgsl", std::nullopt, {}, defs});
  ASSERT_TRUE(io.is_ok()) << io.error().render_diagnostic(c);
  auto module = c.make_final_module({source, std::string(path), defs, {}});
  ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
  auto info = shader::valid::validate(module.value());
  ASSERT_TRUE(info.is_ok()) << info.error().message;
  // The writer needs the validator's info as well as the module, so validation can't be skipped.
  auto words = shader::back::spv::write(module.value(), info.value(), {}, std::nullopt);
  ASSERT_TRUE(words.is_ok()) << words.error().message;
  auto val = spv_test::spirv_val(words.value());
  EXPECT_TRUE(val.ok) << val.output;
}

TEST(TunnelShaders, ComposeAndTranslate) {
  for (bool uvs : {true, false}) {
    compose_and_check(kTunnelShaderPath, uvs);
    compose_and_check(kCheckerboardShaderPath, uvs);
  }
}

// Each "@group(2) @binding(N)" the shader declares, against the material's layout.
std::set<std::uint32_t> declared_bindings(const std::string& source) {
  std::set<std::uint32_t> out;
  const std::string key = "@group(2) @binding(";
  // The key has to match character for character. The number is read from just after it:
  // "@group(2) @binding(3) var" leaves "3) var", and stoul stops at the bracket and gives 3.
  // Repeated numbers collapse in the set.
  for (std::size_t at = source.find(key); at != std::string::npos; at = source.find(key, at + 1))
    out.insert(static_cast<std::uint32_t>(std::stoul(source.substr(at + key.size()))));
  return out;
}

TEST(TunnelShaders, DeclareExactlyTheMaterialsBindings) {
  const struct {
    std::string_view path;
    std::vector<gpu::BindGroupLayoutEntry> layout;
  } cases[] = {{kTunnelShaderPath, TunnelMaterial::bind_group_layout_entries()},
               {kCheckerboardShaderPath, CheckerboardMaterial::bind_group_layout_entries()}};
  for (const auto& c : cases) {
    // Sets are compared whole, so a binding missing on either side fails. An unreadable shader
    // gives an empty set and fails too.
    std::set<std::uint32_t> want;
    for (const auto& e : c.layout) want.insert(e.binding);
    EXPECT_EQ(declared_bindings(read_asset(c.path)), want) << c.path;
  }
}

std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
  // Four bytes to a float, so 16 bytes give 4 values; copying avoids reading floats from storage
  // that may not be aligned for them.
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST(TunnelMaterialLayout, OneUniformPerFieldAfterTheTextureAndSampler) {
  // Three fields are set; bindings 5, 6 and 7 are expected to hold the defaults 3.5, 0.5 and 1.5.
  TunnelMaterial m;
  m.uv_offset = {0.25f, -1.0f};
  m.base_color = {0.1f, 0.2f, 0.3f, 0.4f};
  m.uv_rotation = 0.5f;
  const struct {
    std::uint32_t binding;
    std::uint64_t min_size;
    std::vector<float> values;
  } cases[] = {{2, 8, {0.25f, -1.0f}}, {3, 16, {0.1f, 0.2f, 0.3f, 0.4f}}, {4, 4, {0.5f}},
               {5, 4, {3.5f}},       {6, 4, {0.5f}},                     {7, 4, {1.5f}}};
  const auto layout = TunnelMaterial::bind_group_layout_entries();
  // Has to stop the test on failure, since the loop below indexes the layout up to 7.
  ASSERT_EQ(layout.size(), 8u);
  EXPECT_EQ(layout[0].binding, 0u);
  EXPECT_EQ(layout[1].binding, 1u);
  for (const auto& c : cases) {
    // Entries are stored in binding order, so the binding number is also the index.
    const auto& e = layout[c.binding];
    EXPECT_EQ(e.binding, c.binding);
    EXPECT_EQ(e.kind, gpu::BindingKind::Buffer) << c.binding;
    EXPECT_EQ(e.buffer.min_binding_size, c.min_size) << c.binding;
    EXPECT_EQ(as_floats(m.uniform_bytes(c.binding)), c.values) << c.binding;
  }
  // Binding 0 isn't a uniform, so it has no bytes to give.
  EXPECT_TRUE(m.uniform_bytes(0).empty());
  CheckerboardMaterial board;
  board.scale = 4.0f;
  EXPECT_EQ(CheckerboardMaterial::bind_group_layout_entries().size(), 1u);
  float scale = 0.0f;
  std::memcpy(&scale, board.uniform_bytes().data(), 4);
  EXPECT_EQ(scale, 4.0f);
}

}  // namespace
}  // namespace velmora_test
