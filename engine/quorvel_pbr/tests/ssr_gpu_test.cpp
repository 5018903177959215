// Screen-space reflections on lavapipe: an unlit quad standing on a black floor, seen by a
// deferred camera with no light at all. Where the floor is smooth enough, its pixels below the
// quad mirror the quad's colour; floor pixels whose reflected ray finds nothing stay black; a
// floor rougher than the threshold leaves the whole frame as it was without reflections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "flat_inputs.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/ssr/pipeline.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace ssr_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::material::OpaqueRendererMethod;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::ssr::ScreenSpaceReflections;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kSize = 64;

struct SsrPixel {
  std::uint32_t x, y;
};
// The quad's own image, its mirror image in the floor, and floor pixels beside the mirror
// image whose reflected rays run up to the empty background.
constexpr SsrPixel kQuad{32, 26}, kMirror{32, 54}, kBeside{44, 54}, kFarSide{5, 54};

// Frames until the camera's reflection pipeline, if it has one, is ready (the exponent picks
// one of two), and at least five.
void ssr_settle(lit_scene_support::LitScene& scene, Entity camera) {
  for (int i = 0; i < 40; ++i) {
    scene.app.update();
    const auto* view = scene.app.world().get<quorvel_render::sync_world::RenderEntity>(camera);
    const auto* id = view ? scene.rw().get<quorvel_pbr::ssr::ScreenSpaceReflectionsPipelineId>(view->id()) : nullptr;
    const auto& cache = scene.rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
    if (i >= 4 && (!id || cache.get_render_pipeline(id->id))) break;
  }
}

class SsrGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSize, kSize);
    auto& meshes = app.world().resource<quorvel_asset::Assets<Mesh>>();
    auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    StandardMaterial bright;
    bright.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1.0f, 0.5f, 0.25f, 1});
    bright.unlit = true;
    bright.perceptual_roughness = 1.0f;
    bright.opaque_render_method = OpaqueRendererMethod::Deferred;
    // From z = -6 up from the floor (y = -1) to y = 0.5.
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(lit_scene_support::facing_quad(0.5f, 0.75f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials.add(bright)},
                                 Transform::from_translation({0, -0.25f, -6})});
    floor_mesh = meshes.add(lit_scene_support::facing_quad(4, 10));
  }

  Entity spawn_floor(float roughness) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1});
    m.perceptual_roughness = roughness;
    m.opaque_render_method = OpaqueRendererMethod::Deferred;
    const auto material = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
    // From z = 0 to -20 at y = -1, facing up.
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{floor_mesh},
                          quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                          Transform::from_translation({0, -1, -10})
                              .with_rotation(quorvel_math::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2))})
        .id();
  }
  std::vector<std::uint8_t> frames(Entity camera) {
    ssr_settle(scene, camera);
    return scene.read();
  }

  // The frame with a floor of this roughness, seen with `settings` or without reflections.
  std::vector<std::uint8_t> render(float floor_roughness, const std::optional<ScreenSpaceReflections>& settings) {
    const Entity floor = spawn_floor(floor_roughness);
    const Entity camera = scene.spawn_camera();
    if (settings) {
      app.world().entity_mut(camera).insert(std::tuple{*settings});
    } else {
      app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                                                       quorvel_core_pipeline::prepass::DeferredPrepass{}});
    }
    if (oit) {
      app.world().entity_mut(camera).insert(
          std::tuple{quorvel_core_pipeline::oit::OrderIndependentTransparencySettings{}});
    }
    auto pixels = frames(camera);
    app.world().despawn(floor);
    app.world().despawn(camera);
    return pixels;
  }

  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  quorvel_asset::Handle<Mesh> floor_mesh;
  // Whether the cameras `render` spawns have order-independent transparency.
  bool oit = false;
};

std::array<int, 3> ssr_rgb(const std::vector<std::uint8_t>& frame, SsrPixel p) {
  const std::size_t i = (std::size_t(p.y) * kSize + p.x) * 4;
  return {frame[i], frame[i + 1], frame[i + 2]};
}

int ssr_max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(SsrGpu, SmoothFloorPixelsMirrorTheQuadAndNothingElse) {
  const std::vector<std::uint8_t> plain = render(0.0f, std::nullopt);
  ASSERT_EQ(plain.size(), std::size_t(kSize * kSize * 4));
  const std::array<int, 3> quad = ssr_rgb(plain, kQuad);
  ASSERT_GT(quad[0], 200) << "the quad is drawn where the test looks for it";
  const std::array<int, 3> black{0, 0, 0};
  for (SsrPixel p : {kMirror, kBeside, kFarSide}) ASSERT_EQ(ssr_rgb(plain, p), black) << "an unlit black floor";

  ScreenSpaceReflections defaults;
  ScreenSpaceReflections lenient;
  lenient.perceptual_roughness_threshold = 0.6f;
  ScreenSpaceReflections no_secant;
  no_secant.use_secant = false;
  no_secant.bisection_steps = 0;
  // Equal steps take their own loop without the power function; these take the other.
  ScreenSpaceReflections squared_steps;
  squared_steps.linear_march_exponent = 2.0f;
  // The bisection and the secant step share a loop; each without the other, and shaped steps
  // whose interval ends are found again from the step they stopped at.
  ScreenSpaceReflections bisection_only;
  bisection_only.use_secant = false;
  ScreenSpaceReflections secant_only;
  secant_only.bisection_steps = 0;
  ScreenSpaceReflections cubed_steps;
  cubed_steps.linear_march_exponent = 3.0f;
  cubed_steps.linear_steps = 12;
  cubed_steps.bisection_steps = 6;
  struct Case {
    const char* name;
    float floor_roughness;
    ScreenSpaceReflections settings;
    bool mirrors;
  };
  const Case cases[] = {
      {"a mirror floor", 0.0f, defaults, true},
      {"a floor just below a raised threshold", 0.5f, lenient, true},
      {"a linear search alone", 0.0f, no_secant, true},
      {"steps crowded towards the start", 0.0f, squared_steps, true},
      {"a bisection without the secant step", 0.0f, bisection_only, true},
      {"a secant step without bisection", 0.0f, secant_only, true},
      {"cubed steps and a longer bisection", 0.0f, cubed_steps, true},
      {"a floor rougher than the threshold", 0.2f, defaults, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> got = render(c.floor_roughness, c.settings);
    ASSERT_EQ(got.size(), plain.size()) << c.name;
    if (!c.mirrors) {
      EXPECT_EQ(ssr_max_difference(got, plain), 0) << c.name << ": the frame is left as it was";
      continue;
    }
    const std::array<int, 3> mirror = ssr_rgb(got, kMirror);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(mirror[ch], quad[ch], 3) << c.name << ", channel " << ch;
    EXPECT_EQ(ssr_rgb(got, kBeside), black) << c.name;
    EXPECT_EQ(ssr_rgb(got, kFarSide), black) << c.name;
    EXPECT_EQ(ssr_rgb(got, kQuad), quad) << c.name << ": the rough quad keeps its colour";
  }
}

// Each refinement after the linear search moves the hit, and so some mirrored pixel: an accepted
// secant point must replace the back end of the linear bracket, and so must the bisection.
TEST_F(SsrGpu, TheSecantStepAndTheBisectionEachMoveTheMirrorImage) {
  ScreenSpaceReflections secant_only;
  secant_only.bisection_steps = 0;
  ScreenSpaceReflections bisection_only;
  bisection_only.use_secant = false;
  ScreenSpaceReflections linear_only = bisection_only;
  linear_only.bisection_steps = 0;
  const std::vector<std::uint8_t> linear = render(0.0f, linear_only);
  EXPECT_GT(ssr_max_difference(render(0.0f, secant_only), linear), 0) << "the secant step";
  EXPECT_GT(ssr_max_difference(render(0.0f, bisection_only), linear), 0) << "the bisection";
}

// A plain shader's text, read once: shader assets keep a view of their text for the run.
const std::string& ssr_plain_source(const std::string& name) {
  static std::map<std::string, std::string> sources;
  auto [it, added] = sources.try_emplace(name);
  if (added) {
    std::ifstream in("tests/data/ssr_plain/" + name, std::ios::binary);
    it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(it->second.empty()) << name;
  return it->second;
}

// The plain shaders; the shipped ones with the view's values as flat inputs, and with the
// uniform reads that devices with fewer inter-stage components take.
enum class SsrForm { Plain, Flat, Uniform };

// The frame for each setting in turn (none: without reflections), drawn with `form` of the
// shaders: mirrors at several angles (the floor, a back wall, a panel turned to the side and one
// just rough enough for a stricter threshold) before bright quads at several depths, and the sky
// past their edges.
std::vector<std::vector<std::uint8_t>> ssr_outputs(SsrForm form, bool hdr,
                                                   const std::vector<std::optional<ScreenSpaceReflections>>& cases) {
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  scene.start(93, 61, [&](quorvel_app::App& a) {
    if (form != SsrForm::Plain) return;
    using quorvel_render::render_resource::shader::internal_shader_id;
    using quorvel_render::render_resource::shader::load_internal_shader;
    for (const auto& [id, name] : {std::pair{quorvel_pbr::ssr::SSR_SHADER, "ssr.wgsl"},
                                   std::pair{quorvel_pbr::ssr::RAYMARCH_SHADER, "raymarch.wgsl"}})
      load_internal_shader(a, internal_shader_id(id), "engine/quorvel_pbr/ssr/ssr.cpp", name, ssr_plain_source(name));
  });
  // Lavapipe has the components for the flat inputs; the other form is forced, and the plain
  // shaders have only that one.
  auto& ssr_pipeline = *scene.rw().get_resource_mut<quorvel_pbr::ssr::ScreenSpaceReflectionsPipeline>();
  EXPECT_TRUE(ssr_pipeline.flat_view_inputs);
  if (form != SsrForm::Flat) ssr_pipeline.flat_view_inputs = false;
  auto& meshes = app.world().resource<quorvel_asset::Assets<Mesh>>();
  auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
  auto material = [&](quorvel_color::LinearRgba color, float roughness, bool unlit) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(color);
    m.emissive = unlit ? quorvel_color::LinearRgba{0, 0, 0, 1} : quorvel_color::LinearRgba{0.05f, 0.1f, 0.15f, 1};
    m.perceptual_roughness = roughness;
    m.unlit = unlit;
    m.opaque_render_method = OpaqueRendererMethod::Deferred;
    return materials.add(m);
  };
  using quorvel_math::Quat;
  const float quarter = std::numbers::pi_v<float> / 2;
  const auto mirror = material({0.1f, 0.1f, 0.1f, 1}, 0.0f, false);
  const auto almost_rough = material({0.2f, 0.1f, 0.1f, 1}, 0.08f, false);
  struct Part {
    quorvel_asset::Handle<Mesh> mesh;
    quorvel_asset::Handle<StandardMaterial> material;
    Transform transform;
  };
  const Part parts[] = {
      {meshes.add(lit_scene_support::facing_quad(4, 10)), mirror,
       Transform::from_translation({0, -1, -10}).with_rotation(Quat::from_rotation_x(-quarter))},
      {meshes.add(lit_scene_support::facing_quad(3, 2)), mirror, Transform::from_translation({0.5f, 0.5f, -9})},
      {meshes.add(lit_scene_support::facing_quad(0.8f, 0.6f)), mirror,
       Transform::from_translation({-1.3f, -0.2f, -4}).with_rotation(Quat::from_rotation_y(0.8f))},
      {meshes.add(lit_scene_support::facing_quad(0.5f, 0.4f)), almost_rough,
       Transform::from_translation({1.4f, 0.3f, -5}).with_rotation(Quat::from_rotation_y(-0.5f))},
      {meshes.add(lit_scene_support::facing_quad(0.5f, 0.75f)), material({1.0f, 0.5f, 0.25f, 1}, 1.0f, true),
       Transform::from_translation({0, -0.25f, -6})},
      {meshes.add(lit_scene_support::facing_quad(0.3f, 0.3f)), material({0.2f, 0.9f, 0.4f, 1}, 1.0f, true),
       Transform::from_translation({-0.8f, -0.7f, -3})},
      {meshes.add(lit_scene_support::facing_quad(0.4f, 0.2f)), material({0.3f, 0.4f, 1.0f, 1}, 1.0f, true),
       Transform::from_translation({1.0f, -0.8f, -7.5f})},
  };
  for (const Part& p : parts)
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{p.mesh},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{p.material}, p.transform});
  const Entity camera = scene.spawn_camera();
  app.world().get_mut<quorvel_render::camera::Camera>(camera)->hdr = hdr;
  app.world().entity_mut(camera).insert(
      std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}, quorvel_core_pipeline::prepass::DeferredPrepass{}});
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& settings : cases) {
    if (settings) {
      app.world().entity_mut(camera).insert(std::tuple{*settings});
    } else {
      app.world().entity_mut(camera).remove<ScreenSpaceReflections>();
    }
    ssr_settle(scene, camera);
    out.push_back(scene.read());
    // The frame came from the form asked for.
    const auto* id = scene.rw().get<quorvel_pbr::ssr::ScreenSpaceReflectionsPipelineId>(
        app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id());
    if (!settings || form == SsrForm::Plain) continue;
    EXPECT_NE(id, nullptr);
    const auto* d = id ? scene.rw()
                             .resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>()
                             .get_render_pipeline_descriptor(id->id)
                       : nullptr;
    EXPECT_NE(d, nullptr);
    if (!d) continue;
    const auto& defs = d->fragment->shader_defs;
    const bool flat = std::any_of(defs.begin(), defs.end(), [](const auto& def) { return def.name == "FLAT_VIEW_INPUTS"; });
    EXPECT_EQ(flat, form == SsrForm::Flat);
  }
  return out;
}

TEST_F(SsrGpu, TheShippedShadersDrawTheBytesOfThePlainOnes) {
  auto with = [](auto change) {
    ScreenSpaceReflections s;
    change(s);
    return std::optional<ScreenSpaceReflections>{s};
  };
  const std::vector<std::optional<ScreenSpaceReflections>> cases = {
      std::nullopt,
      ScreenSpaceReflections{},
      with([](auto& s) { s.perceptual_roughness_threshold = 0.05f; }),
      with([](auto& s) { s.use_secant = false, s.bisection_steps = 0; }),
      with([](auto& s) { s.use_secant = false; }),
      with([](auto& s) { s.bisection_steps = 0; }),
      with([](auto& s) { s.linear_march_exponent = 2.0f; }),
      with([](auto& s) { s.linear_march_exponent = 3.0f, s.linear_steps = 12, s.bisection_steps = 6; }),
      with([](auto& s) { s.linear_steps = 32, s.thickness = 1.0f; }),
      with([](auto& s) { s.linear_steps = 0, s.thickness = 0.02f; }),
  };
  for (bool hdr : {false, true}) {
    const auto plain = ssr_outputs(SsrForm::Plain, hdr, cases);
    const auto shipped = ssr_outputs(SsrForm::Flat, hdr, cases);
    const auto uniform = ssr_outputs(SsrForm::Uniform, hdr, cases);
    ASSERT_EQ(plain.size(), cases.size());
    for (const auto& [form, frames] : {std::pair{"flat inputs", &shipped}, std::pair{"uniforms", &uniform}}) {
      ASSERT_EQ(frames->size(), cases.size()) << form;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ((*frames)[i].size(), plain[i].size()) << form;
        std::size_t differing = 0;
        for (std::size_t b = 0; b < plain[i].size(); ++b) differing += (*frames)[i][b] != plain[i][b];
        EXPECT_EQ(differing, 0u) << form << ", " << (hdr ? "HDR" : "LDR") << ", case " << i;
      }
    }
    // With every setting the mirrors show something.
    for (std::size_t i = 1; i < cases.size(); ++i)
      EXPECT_GT(ssr_max_difference(shipped[i], shipped[0]), 20) << (hdr ? "HDR" : "LDR") << ", case " << i;
  }
}

// Order-independent transparency gives the view's group 0 one more dynamic offset: the
// reflection pass (and the lighting before it) binds the group with it, and the floor mirrors
// the quad as without it.
TEST_F(SsrGpu, AnOitCameraMirrorsAsWithoutOit) {
  const std::vector<std::uint8_t> plain = render(0.0f, ScreenSpaceReflections{});
  ASSERT_GT(ssr_rgb(plain, kMirror)[0], 200) << "the floor mirrors the quad";
  oit = true;
  EXPECT_EQ(ssr_max_difference(render(0.0f, ScreenSpaceReflections{}), plain), 0);
}

TEST_F(SsrGpu, ACameraThatStopsReflectingDrawsNoMoreReflections) {
  spawn_floor(0.0f);
  const Entity camera = scene.spawn_camera();
  app.world().entity_mut(camera).insert(std::tuple{ScreenSpaceReflections{}});
  ASSERT_GT(ssr_rgb(frames(camera), kMirror)[0], 200);
  app.world().entity_mut(camera).remove<ScreenSpaceReflections>();
  EXPECT_EQ(ssr_rgb(frames(camera), kMirror), (std::array<int, 3>{0, 0, 0}));
  const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  EXPECT_EQ(scene.rw().get<quorvel_pbr::ssr::ScreenSpaceReflectionsPipelineId>(view), nullptr);
}

// The key of a view and the definitions and target its pipeline gets.
TEST_F(SsrGpu, ViewFeaturesGiveTheKeyAndTheKeyThePipeline) {
  namespace ssr = quorvel_pbr::ssr;
  using L = quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey;
  const auto& pipeline = scene.rw().resource<ssr::ScreenSpaceReflectionsPipeline>();
  struct Case {
    const char* name;
    bool hdr, environment_maps, normal, motion;
    float exponent;
    std::uint32_t layout_bits;
    gpu::TextureFormat format;
    bool flat = false;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, 1.0f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba8UnormSrgb},
      {"HDR with environment maps", true, true, false, false, 1.0f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba16Float},
      {"every prepass", false, false, true, true, 1.0f, 30, gpu::TextureFormat::Rgba8UnormSrgb},
      {"shaped steps", false, false, false, false, 2.0f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba8UnormSrgb},
      {"steps barely shaped", true, true, false, false, 1.0001f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba16Float},
      {"flat inputs", false, false, false, false, 1.0f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba8UnormSrgb, true},
      {"flat inputs, HDR, shaped steps", true, true, false, false, 3.0f, L::DEPTH_PREPASS | L::DEFERRED_PREPASS,
       gpu::TextureFormat::Rgba16Float, true},
  };
  for (const Case& c : cases) {
    const auto key = ssr::ssr_pipeline_key(c.hdr, c.environment_maps, c.normal, c.motion, c.exponent, c.flat);
    EXPECT_EQ(key.mesh_view_layout_key.bits, c.layout_bits) << c.name;
    EXPECT_EQ(key == ssr::ssr_pipeline_key(c.hdr, c.environment_maps, c.normal, c.motion, 1.0f, c.flat),
              c.exponent == 1.0f)
        << c.name;
    EXPECT_NE(key, ssr::ssr_pipeline_key(c.hdr, c.environment_maps, c.normal, c.motion, c.exponent, !c.flat)) << c.name;
    EXPECT_NE(key.hash(),
              ssr::ssr_pipeline_key(c.hdr, c.environment_maps, c.normal, c.motion, c.exponent, !c.flat).hash())
        << c.name;
    const auto d = pipeline.specialize(key);
    std::vector<std::string> want = {"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS"};
    if (c.environment_maps) want.push_back("ENVIRONMENT_MAP");
    if (pipeline.binding_arrays_are_usable) want.push_back("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
    if (c.exponent != 1.0f) want.push_back("SHAPED_LINEAR_STEPS");
    if (c.flat) want.push_back("FLAT_VIEW_INPUTS");
    std::vector<std::string> names;
    for (const auto& def : d.fragment->shader_defs) names.push_back(def.name);
    EXPECT_EQ(names, want) << c.name;
    // The flat form's vertex stage is the shader's own, compiled with the same definitions.
    EXPECT_EQ(d.vertex.entry_point, c.flat ? "vertex" : "fullscreen_vertex_shader") << c.name;
    if (c.flat) {
      EXPECT_EQ(d.vertex.shader.id(), d.fragment->shader.id()) << c.name;
      std::vector<std::string> vertex_names;
      for (const auto& def : d.vertex.shader_defs) vertex_names.push_back(def.name);
      EXPECT_EQ(vertex_names, want) << c.name;
    }
    EXPECT_EQ(d.fragment->targets[0]->format, c.format) << c.name;
    EXPECT_FALSE(d.fragment->targets[0]->blend.has_value()) << c.name;
    EXPECT_FALSE(d.depth_stencil.has_value()) << c.name;
    ASSERT_EQ(d.layout.size(), 2u) << c.name;
    EXPECT_EQ(d.layout[0].id(), pipeline.mesh_view_layouts.get(key.mesh_view_layout_key).id()) << c.name;
  }
}

// The shader's flat inputs only where the device has the inter-stage components they take, and
// the count those inputs really take in the shader's text.
TEST(SsrPipelineChoice, FlatInputsNeedTheirInterStageComponents) {
  struct Case {
    std::uint32_t components;
    bool flat;
  };
  const Case cases[] = {{32, false}, {49, false}, {50, true}, {60, true}, {124, true}};
  for (const Case& c : cases) {
    gpu::Limits limits;
    limits.max_inter_stage_shader_components = c.components;
    EXPECT_EQ(quorvel_pbr::ssr::ssr_fits_flat_view_inputs(limits), c.flat) << c.components;
  }
  EXPECT_EQ(pbr_test::flat_input_components("ssr/ssr.wgsl"), quorvel_pbr::ssr::SSR_FLAT_VIEW_INPUT_COMPONENTS);
}

TEST_F(SsrGpu, TheGraphRunsTheReflectionsBetweenTheLightingAndTheOpaquePass) {
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  using quorvel_pbr::PbrNodeLabel;
  const auto* graph = scene.rw().resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(Core3d{}.intern());
  ASSERT_TRUE(graph);
  auto node = graph->get_node_state(PbrNodeLabel(PbrNodeLabel::Value::ScreenSpaceReflections).intern());
  ASSERT_TRUE(node.is_ok());
  std::vector<quorvel_render::render_graph::NodeLabel> before, after;
  for (const auto& e : node.value()->input_edges) before.push_back(e.output_node());
  for (const auto& e : node.value()->output_edges) after.push_back(e.input_node());
  EXPECT_EQ(before, (std::vector{PbrNodeLabel(PbrNodeLabel::Value::DeferredLightingPass).intern()}));
  EXPECT_EQ(after, (std::vector{quorvel_core_pipeline::core_3d::labels::node_3d(Core3dNodeLabel::Value::MainOpaquePass)}));
  EXPECT_EQ(PbrNodeLabel(PbrNodeLabel::Value::ScreenSpaceReflections).debug_text(false), "ScreenSpaceReflections");
}

}  // namespace
}  // namespace ssr_gpu_test
