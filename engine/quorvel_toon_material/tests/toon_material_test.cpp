// The toon material's uniform block and layout, its shader composed and translated, the
// shading on the CPU for the terminator and band cases, and the light and camera copied into
// every material each frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kestrin/kestrin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_pbr/tests/material_pipeline_support.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_pbr/tests/pbr_library_support.hpp"
#include "gpu/tests/gpu_test_util.hpp"
#include "toon_shading_reference.hpp"

namespace toon_material_test {
namespace {


using quorvel_toon_material::ToonCamera;
using quorvel_toon_material::ToonLight;
using quorvel_toon_material::ToonMaterial;
using quorvel_transform::components::transform::Transform;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using DirectionalLight = quorvel_pbr::light::directional_light::DirectionalLight;
using Materials = quorvel_asset::Assets<ToonMaterial>;

// Copies the bytes out with memcpy, since the block is a plain byte array with no promise of
// alignment for T. T must be trivially copyable, and offset plus its size must stay within
// UNIFORM_SIZE; the furthest read here is the four bytes at 116.
template <class T>
T read_at(const std::array<std::byte, ToonMaterial::UNIFORM_SIZE>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Gives each float channel a value of its own, so two swapped fields or channels cannot pass by
// chance. The floats are compared exactly, because the block should hold their bits unchanged.
TEST(ToonMaterial, UniformBlockPutsEveryFieldAtItsOffsetAndZeroesThePadding) {
  ToonMaterial m;
  m.base_color = {0.1f, 0.2f, 0.3f, 0.4f};
  m.light_direction = {3.0f, 4.0f, 12.0f};  // not unit length: written as it is
  m.light_color = {1.1f, 1.2f, 1.3f, 1.4f};
  m.camera_position = {-5.0f, 6.0f, -7.0f};
  m.ambient_color = {2.1f, 2.2f, 2.3f, 2.4f};
  m.rim_amount = 0.716f;
  m.rim_color = {3.1f, 3.2f, 3.3f, 3.4f};
  m.rim_threshold = 0.25f;
  // Four different bytes, so a conversion to float, a cut to fewer bits or a changed byte order
  // would show when the word is read back at 116.
  m.band_count = 0xA1B2C3D4u;
  const auto bytes = m.uniform_bytes();
  // Offsets follow the uniform layout rules, where a three- or four-float vector starts on a
  // multiple of 16. The light direction fills 16 to 28, so the light colour starts at 32, not 28.
  // For the later colours the first and last channels are enough to pin the place.
  const struct {
    std::size_t offset;
    float value;
  } floats[] = {{0, 0.1f},  {4, 0.2f},  {8, 0.3f},   {12, 0.4f},  {16, 3.0f},  {20, 4.0f},   {24, 12.0f},
                {32, 1.1f}, {44, 1.4f}, {48, -5.0f}, {52, 6.0f},  {56, -7.0f}, {64, 2.1f},   {76, 2.4f},
                {80, 0.716f}, {96, 3.1f}, {108, 3.4f}, {112, 0.25f}};
  for (const auto& f : floats) EXPECT_EQ(read_at<float>(bytes, f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(read_at<std::uint32_t>(bytes, 116), 0xA1B2C3D4u);
  // Half-open byte ranges between the fields. For example, the rim amount ends at 84 and the rim
  // colour must start on a multiple of 16, which leaves 84 to 96; the band count ends at 120 and
  // the block is rounded up to 128.
  for (auto [from, to] : {std::pair{28, 32}, {60, 64}, {84, 96}, {120, 128}}) {
    for (int i = from; i < to; ++i) EXPECT_EQ(bytes[i], std::byte{0}) << "padding byte " << i;
  }
}

TEST(ToonMaterial, LayoutHasTheUniformTheTextureAndTheSampler) {
  const auto entries = ToonMaterial::bind_group_layout_entries();
  ASSERT_EQ(entries.size(), 3u);
  const gpu::ShaderStages vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  // Only the uniform is visible to compute as well; the texture and sampler stop at the vertex and
  // fragment stages. The 128 must agree with the block size that the byte test above reaches, so a
  // new field that grows the block changes both tests.
  gpu_test::expect_same_entry(entries[0], gpu::BindGroupLayoutEntry::uniform(0, vf | gpu::ShaderStages::COMPUTE, false, 128));
  gpu_test::expect_same_entry(entries[1], gpu::BindGroupLayoutEntry::texture_entry(1, vf, gpu::TextureSampleType::Float,
                                                                  gpu::TextureViewDimension::D2));
  gpu_test::expect_same_entry(entries[2], gpu::BindGroupLayoutEntry::sampler_entry(2, vf, gpu::SamplerBindingType::Filtering));
  EXPECT_EQ(ToonMaterial::bind_group_label(), "ToonMaterial");
  EXPECT_EQ(ToonMaterial{}.alpha_mode(), quorvel_render::alpha::AlphaMode::Opaque());
}

TEST(ToonMaterial, TheMaterialPipelineSwapsInTheToonFragmentShaderOnly) {
  auto p = material_pipeline_support::stand_in_pipeline<ToonMaterial>();
  const auto layout_ref = material_pipeline_support::positions_only();
  const quorvel_pbr::material::MaterialPipelineKey<ToonMaterial> key{};
  // The mesh pipeline's own result for the same key and vertex layout serves as the reference.
  // Comparing with it, rather than with fixed names, shows what the material leaves alone: the
  // vertex shader and the fragment entry point, which the toon shader therefore has to define
  // under the same name.
  const auto base = p.mesh_pipeline.specialize(key.mesh_key, *layout_ref);
  ASSERT_TRUE(base.is_ok());
  auto d = p.specialize(key, layout_ref);
  ASSERT_TRUE(d.is_ok());
  ASSERT_EQ(d.value().layout.size(), 3u);
  // Bind group 2 belongs to the material, the last of the three groups.
  EXPECT_EQ(d.value().layout[2], p.material_layout);
  EXPECT_EQ(d.value().fragment->shader.id(), quorvel_toon_material::toon_shader_handle().id());
  EXPECT_EQ(d.value().fragment->entry_point, base.value().fragment->entry_point);
  EXPECT_EQ(d.value().vertex.shader.id(), base.value().vertex.shader.id());
  EXPECT_EQ(d.value().primitive.polygon_mode, gpu::PolygonMode::Fill);
}

TEST(ToonShader, ComposesAndTranslatesWithAndWithoutUvs) {
  for (bool uvs : {false, true}) {
    SCOPED_TRACE(uvs ? "VERTEX_UVS_A" : "no uvs");
    kestrin::ShaderDefs defs;
    if (uvs) defs.insert_or_assign("VERTEX_UVS_A", kestrin::ShaderDefValue::Bool(true));
    // A fresh composer for each case, so no module composed with the other set of defs is carried
    // over.
    kestrin::Composer c;
    // The input and output module is registered before the final module is made, so that an import
    // of it can be resolved. Both receive the same defs; otherwise the two could disagree on
    // whether the UVs exist.
    auto io = c.add_module_definition(
        {quorvel_pbr::render::mesh_shaders::FORWARD_IO_WGSL, "forward_io.wgsl", std::nullopt, {}, defs});
    ASSERT_TRUE(io.is_ok()) << io.error().render_diagnostic(c);
    auto module = c.make_final_module({quorvel_toon_material::TOON_WGSL, "toon.wgsl", defs, {}});
    ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
    pbr_library_support::expect_translates(module.value());
  }
}

// The CPU Vulkan driver folds uniform values that decide a branch into the shader and compiles a
// fresh copy at every material bind, which it never frees: the show grew by megabytes a frame.
// The material's fields may choose values, never branches.
TEST(ToonShader, NoBranchOrLoopIsDecidedByTheMaterialUniform) {
  // The check works on the text, one line at a time. A line counts as a branch or loop when it
  // begins with a keyword after its leading spaces, so a line such as "let x = select(a, b,
  // material.y > 0.0);" passes: it chooses a value without branching.
  const std::string source(quorvel_toon_material::TOON_WGSL);
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t end = source.find('\n', pos);
    // A last line without a newline ends at the end of the source; pos then moves one past the
    // size and the loop stops.
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    // Moved on before the blank-line test below, whose continue would otherwise read the same line
    // forever.
    pos = end + 1;
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    for (const char* keyword : {"if ", "if(", "} else if ", "while ", "for ", "for(", "while(", "switch "}) {
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test.
      if (line.rfind(keyword, 0) != 0) continue;
      EXPECT_EQ(line.find("material."), std::string::npos) << line;
    }
  }
}

TEST(ToonShading, BandsRoundHalfToEvenAndTheTerminatorIsOneHundredthWide) {
  // With bands the value is round(n·l * bands) / bands. At four bands 0.125 gives 0.5, which
  // rounds to 0, and 0.625 gives 2.5, which rounds to 2 and so 0.5; rounding halves upwards would
  // give 0.25 and 0.75. Zero bands selects the smooth edge instead, which rises from 0 at 0 to 1
  // at 0.01 and passes 0.5 halfway.
  const struct {
    float n_dot_l;
    std::uint32_t bands;
    float intensity;
  } cases[] = {
      {1.0f, 3, 1.0f},    {0.5f, 3, 2.0f / 3.0f}, {0.1f, 3, 0.0f}, {0.0f, 3, 0.0f},  {-0.5f, 3, 0.0f},
      {0.125f, 4, 0.0f},  {0.375f, 4, 0.5f},      {0.625f, 4, 0.5f}, {0.7f, 4, 0.75f}, {0.5f, 1, 0.0f},
      {-0.1f, 0, 0.0f},   {0.0f, 0, 0.0f},        {0.005f, 0, 0.5f}, {0.01f, 0, 1.0f}, {0.5f, 0, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(toon_reference::intensity(c.n_dot_l, c.bands), c.intensity, 1e-6f)
        << "n·l " << c.n_dot_l << ", " << c.bands << " bands";
  }
}

TEST(ToonShading, UnlitSurfacesShowNoHighlightAndFacingAwayIsNeverNan) {
  ToonMaterial m;
  m.light_direction = {0, 0, 1};
  m.camera_position = {0, 0, 5};
  m.band_count = 3;
  m.rim_threshold = 0.1f;
  m.rim_amount = 0.7f;
  m.rim_color = {1, 1, 1, 1};
  // Facing the light and the viewer: fully lit with the highlight.
  auto lit = toon_reference::shade(m, {0, 0, 0}, {0, 0, 1});
  // 1.0 is the full band and 0.9 the highlight, at its peak because light, viewer and normal share
  // one axis. The rim adds nothing head-on, although its colour is white.
  EXPECT_NEAR(lit[0], 1.0f + 0.9f, 1e-5f);
  // Facing away: no band, no highlight, and the rim's power never sees a negative base.
  for (const Vec3& n : {Vec3{0, 0, -1}, Vec3{0, -1, -0.2f}, Vec3{1, 0, -1}}) {
    // Each of these normals has a negative z, so n·l is below zero with the light on +z. They are
    // passed without being scaled to unit length.
    auto away = toon_reference::shade(m, {0, 0, 0}, n);
    for (float channel : away) {
      // Raising a negative base to a fractional power gives NaN, which would spread through the
      // sum. The equality below would fail on NaN too, but this line names the cause.
      EXPECT_FALSE(std::isnan(channel));
      EXPECT_EQ(channel, 0.0f);
    }
  }
}

// ---- the light and camera sync ------------------------------------------------------------

struct SyncApp {
  quorvel_app::App app;
  SyncApp() {
    // Both asset stores exist before the plugin is added: the plugin puts its shader into the
    // first, and its system writes to the materials in the second at every update.
    app.world().init_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
    app.world().init_resource<Materials>();
    app.add_plugins(quorvel_toon_material::ToonShaderPlugin{});
  }
  Materials& materials() { return *app.world().get_resource_mut<Materials>(); }
};

TEST(ToonSync, CopiesTheLightsZAxisItsLinearColourAndTheCameraPositionIntoEveryMaterial) {
  // The sine and cosine of 45 degrees, the half angle of a 90-degree turn. About x, such a turn
  // takes +z to -y; about y, it takes +z to +x.
  const float s = std::sqrt(0.5f);
  const struct {
    const char* name;
    Quat rotation;
    Vec3 direction;
  } cases[] = {
      {"identity", Quat::IDENTITY, {0, 0, 1}},
      {"90 degrees about x", Quat::from_xyzw(s, 0, 0, s), {0, -1, 0}},
      {"90 degrees about y", Quat::from_xyzw(0, s, 0, s), {1, 0, 0}},
      {"not unit length", Quat::from_xyzw(0, 0, 0, 2), {0, 0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, since the sync accepts exactly one marked light and one marked
    // camera.
    SyncApp t;
    DirectionalLight light;
    // 0 and 1 are the same in sRGB and linear light, so green alone proves the conversion: ((0.5 +
    // 0.055) / 1.055) to the power 2.4 is about 0.214.
    light.color = quorvel_color::Color(quorvel_color::color::Srgba{1.0f, 0.5f, 0.0f, 1.0f});
    t.app.world().spawn(std::tuple{light, Transform::from_rotation(c.rotation), ToonLight{}});
    t.app.world().spawn(std::tuple{Transform::from_xyz(1, 2, 3), ToonCamera{}});
    ToonMaterial kept;
    // The colour and band count are not the sync's to write; they are checked after the update to
    // show that it changes fields in place and does not replace the material.
    kept.base_color = {0.3f, 0.3f, 0.3f, 1.0f};
    kept.band_count = 5;
    const auto a = t.materials().add(kept);
    const auto b = t.materials().add(ToonMaterial{});
    t.materials().queued_events().clear();
    t.app.update();
    for (const auto& h : {a, b}) {
      const ToonMaterial* m = t.materials().get(h.id());
      ASSERT_NE(m, nullptr);
      EXPECT_NEAR(m->light_direction.x, c.direction.x, 1e-6f);
      EXPECT_NEAR(m->light_direction.y, c.direction.y, 1e-6f);
      EXPECT_NEAR(m->light_direction.z, c.direction.z, 1e-6f);
      EXPECT_FLOAT_EQ(m->light_color.red, 1.0f);
      EXPECT_NEAR(m->light_color.green, 0.214f, 1e-3f);
      EXPECT_FLOAT_EQ(m->light_color.blue, 0.0f);
      EXPECT_EQ(m->camera_position, (Vec3{1, 2, 3}));
    }
    EXPECT_EQ(t.materials().get(a.id())->band_count, 5u);
    EXPECT_EQ(t.materials().get(a.id())->base_color.red, 0.3f);
  }
}

TEST(ToonSync, EveryFrameModifiesEveryMaterialEvenWhenNothingMoved) {
  SyncApp t;
  t.app.world().spawn(std::tuple{DirectionalLight{}, Transform::IDENTITY, ToonLight{}});
  t.app.world().spawn(std::tuple{Transform::IDENTITY, ToonCamera{}});
  const auto a = t.materials().add(ToonMaterial{});
  const auto b = t.materials().add(ToonMaterial{});
  for (int frame = 0; frame < 2; ++frame) {
    // Drops the events from adding the materials, and on the second pass those of the first frame,
    // so the count covers one update alone.
    t.materials().queued_events().clear();
    t.app.update();
    int modified = 0;
    // Each event adds at most one, as the two ids differ. The second frame is the telling one: the
    // values written equal those already there, yet both materials must still be reported as
    // modified.
    for (const auto& e : t.materials().queued_events()) modified += e.is_modified(a.id()) + e.is_modified(b.id());
    EXPECT_EQ(modified, 2) << "frame " << frame;
  }
}

TEST(ToonSync, StopsNamingTheParameterWithoutExactlyOneLightOrCamera) {
  // The panic text names the system and the parameter that failed. Each panicking row breaks one
  // parameter and keeps exactly one match for the other, so the message cannot depend on which is
  // looked up first.
  const std::string light_param =
      "quorvel_toon_material::update_shader could not access system parameter "
      "Single<(&DirectionalLight, &Transform), With<ToonLight>>";
  const std::string camera_param =
      "quorvel_toon_material::update_shader could not access system parameter "
      "Single<&Transform, With<ToonCamera>>";
  const struct {
    const char* name;
    int lights;
    int cameras;
    bool marker_without_light;
    // Refers to one of the two strings above, which outlive the table.
    const std::string& message;
  } cases[] = {
      {"no light", 0, 1, false, light_param},
      {"two lights", 2, 1, false, light_param},
      {"a marked entity that is no light", 1, 1, true, light_param},
      {"no camera", 1, 0, false, camera_param},
      {"two cameras", 1, 2, false, camera_param},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncApp t;
    const auto m = t.materials().add(ToonMaterial{});
    for (int i = 0; i < c.lights; ++i) t.app.world().spawn(std::tuple{DirectionalLight{}, Transform::IDENTITY, ToonLight{}});
    // Has the marker and a transform but no DirectionalLight, so the light query does not match it
    // and still finds a single entity. This row's message is therefore never compared.
    if (c.marker_without_light) t.app.world().spawn(std::tuple{Transform::IDENTITY, ToonLight{}});
    for (int i = 0; i < c.cameras; ++i) t.app.world().spawn(std::tuple{Transform::IDENTITY, ToonCamera{}});
    if (c.marker_without_light) {
      // The lone marker does not count: the one real light drives the materials.
      t.app.update();
      EXPECT_EQ(t.materials().get(m.id())->light_direction, (Vec3{0, 0, 1}));
      continue;
    }
    // Spawning too few or too many entities is not an error in itself; the count is checked when
    // the system runs inside update.
    EXPECT_PANIC(t.app.update(), c.message);
  }
}

TEST(ToonShaderPlugin, StoresTheShaderUnderItsFixedId) {
  // No update is run: adding the plugin must be enough to store the shader.
  SyncApp t;
  using quorvel_render::render_resource::shader::Shader;
  const auto* shaders = t.app.world().get_resource<quorvel_asset::assets::Assets<Shader>>();
  const Shader* s = shaders->get(quorvel_toon_material::toon_shader_handle().id());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->path.ends_with("toon.wgsl")) << s->path;
  const auto uuid = quorvel_toon_material::TOON_SHADER_UUID.bytes;
  // Written out in full because the lookup above goes through the same handle and would succeed
  // with any id. Only this comparison notices that the fixed id itself has changed.
  const std::array<std::uint8_t, 16> expected = {0x55, 0x7d, 0x79, 0xd8, 0x16, 0xa7, 0x41, 0x3e,
                                                 0xb8, 0x6d, 0xd6, 0xfb, 0xc7, 0xb2, 0x99, 0xb0};
  EXPECT_EQ(uuid, expected);
}

}  // namespace
}  // namespace toon_material_test
