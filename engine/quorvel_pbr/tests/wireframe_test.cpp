// Which entities carry the wireframe material, and of which colour, from the global switch,
// the markers and the per-entity colours, update after update; and the wireframe's pipeline
// change and its uniform.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "kestrin/kestrin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "pbr_library_support.hpp"
#include "gpu/tests/gpu_test_util.hpp"
#include "quorvel_asset/assets.hpp"
#include "material_pipeline_support.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace wireframe_test {
namespace {


using namespace quorvel_pbr::wireframe;
using quorvel_color::LinearRgba;
using quorvel_ecs::Entity;

// Red is the configured default and blue the entity's own colour, so the colour alone tells which
// source a material came from.
constexpr LinearRgba kRed{1, 0, 0, 1};
constexpr LinearRgba kBlue{0, 0, 1, 1};

// A main-world app with the wireframe plugin and no render app. Tests change entities or the
// config between updates, then ask which material each entity carries.
struct WireframeApp {
  quorvel_app::App app;
  // The asset collections and the config are inserted before the plugin, so its build finds them;
  // StoresItsShaderAndKeepsAConfigInsertedBefore depends on that order for the config.
  explicit WireframeApp(bool global = false) {
    app.world().init_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
    app.world().init_resource<Materials>();
    app.world().insert_resource(WireframeConfig{global, kRed});
    app.add_plugins(WireframePlugin{});
  }
  quorvel_ecs::World& world() { return app.world(); }
  // Gives a reference into the world, so a test can change the switch or the default colour
  // between updates.
  WireframeConfig& config() { return *world().get_resource_mut<WireframeConfig>(); }
  // The colour of the entity's wireframe material, or nothing without one.
  std::optional<LinearRgba> wireframe(Entity e) {
    const auto* c = world().get<WireframeMaterialComponent>(e);
    if (!c) return std::nullopt;
    const WireframeMaterial* m = world().get_resource<Materials>()->get(c->handle.id());
    // A component whose handle finds no material yields a colour that no test expects. A dangling
    // handle therefore fails both the checks for a colour and the checks for no material.
    if (!m) return LinearRgba{-1, -1, -1, -1};
    return m->color;
  }
  // Compares handles, not colours: an entity with a separate material of the same red does not
  // count as sharing. Without the component the answer is false.
  bool shares_global(Entity e) {
    const auto* c = world().get<WireframeMaterialComponent>(e);
    return c && c->handle.id() == world().get_resource<GlobalWireframeMaterial>()->handle.id();
  }
};

// The tables fill these by position, so {true, true, false, true} is a mesh with the marker,
// without the refusal, and with its own colour. Reordering the fields would silently change the
// cases.
struct Marks {
  bool mesh, wireframe, no_wireframe, color;
};

// A requested colour is blue, which sets it apart from the red of the config.
Entity spawn(quorvel_ecs::World& world, Marks m) {
  auto e = world.spawn_empty();
  if (m.mesh) e.insert(quorvel_render::mesh::components::Mesh3d{});
  if (m.wireframe) e.insert(Wireframe{});
  if (m.no_wireframe) e.insert(NoWireframe{});
  if (m.color) e.insert(WireframeColor{kBlue});
  return e.id();
}

// Each row fixes the markers and the switch, then states whether the entity gets no material, the
// shared global one or one of its own. The refusal beats both the marker and the switch.
TEST(Wireframe, MarkersSwitchAndColoursDecideTheMaterialEveryUpdate) {
  enum class Expect { None, Shared, Own };
  const struct {
    const char* name;
    Marks marks;
    bool global;
    Expect expect;
  } cases[] = {
      {"marked mesh, switch off", {true, true, false, false}, false, Expect::Shared},
      {"marked mesh with a colour", {true, true, false, true}, false, Expect::Own},
      {"marked entity without a mesh", {false, true, false, false}, false, Expect::Shared},
      {"refused mesh, switch on", {true, false, true, false}, true, Expect::None},
      {"both markers, switch off", {true, true, true, false}, false, Expect::None},
      {"both markers, switch on", {true, true, true, true}, true, Expect::None},
      {"unmarked mesh, switch on", {true, false, false, false}, true, Expect::Shared},
      {"unmarked mesh with a colour, switch on", {true, false, false, true}, true, Expect::Own},
      {"unmarked mesh, switch off", {true, false, false, false}, false, Expect::None},
      {"unmarked entity without a mesh, switch on", {false, false, false, false}, true, Expect::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app for each row, so no material or marker carries over from the one before.
    WireframeApp t(c.global);
    const Entity e = spawn(t.world(), c.marks);
    // The first update decides the material; the next two, with nothing changed, would reveal one
    // that is dropped again or swapped.
    for (int update = 0; update < 3; ++update) {
      t.app.update();
      const auto colour = t.wireframe(e);
      switch (c.expect) {
        case Expect::None: EXPECT_FALSE(colour) << "update " << update; break;
        case Expect::Shared:
          // Identity and colour are both checked: the handle has to be the global one, and that
          // material has to hold the configured red.
          EXPECT_TRUE(t.shares_global(e)) << "update " << update;
          EXPECT_EQ(colour, kRed);
          break;
        case Expect::Own:
          // An own material must not be the global one recoloured, since that would recolour the
          // entities sharing it.
          EXPECT_FALSE(t.shares_global(e)) << "update " << update;
          EXPECT_EQ(colour, kBlue);
          break;
      }
    }
  }
}

// Here the component is put on before the first update instead of by the plugin. It has to go
// where the rules give no wireframe, and stay unchanged where they do.
TEST(Wireframe, AMaterialPutOnByHandIsTakenOffWhereNoWireframeBelongs) {
  const struct {
    const char* name;
    Marks marks;
    bool global;
    bool kept;
  } cases[] = {
      {"refused mesh", {true, false, true, false}, true, false},
      {"both markers", {true, true, true, false}, false, false},
      {"unmarked mesh, switch off", {true, false, false, false}, false, false},
      {"unmarked mesh, switch on", {true, false, false, false}, true, true},
      {"marked mesh", {true, true, false, false}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireframeApp t(c.global);
    const Entity e = spawn(t.world(), c.marks);
    // A separate blue asset, so a kept row also shows that the shared red material does not
    // replace it.
    auto own = t.world().get_resource_mut<Materials>()->add(WireframeMaterial{kBlue});
    t.world().entity_mut(e).insert(WireframeMaterialComponent{own});
    for (int update = 0; update < 2; ++update) {
      t.app.update();
      // Comparing optionals covers both outcomes: a removed component must give nothing, and a
      // kept one must give exactly blue.
      EXPECT_EQ(t.wireframe(e), c.kept ? std::optional(kBlue) : std::nullopt) << "update " << update;
    }
  }
}

TEST(Wireframe, LosingTheMarkerUnderTheGlobalSwitchNeverLeavesAnUpdateWithout) {
  WireframeApp t(true);
  const Entity e = spawn(t.world(), {true, true, false, true});
  t.app.update();
  ASSERT_EQ(t.wireframe(e), kBlue);
  // The marker goes and the colour changes between the same two updates. The switch still grants a
  // wireframe, so a single update has to end with a material, already in the new green. Handling
  // the removal last would leave the mesh bare for that update.
  t.world().entity_mut(e).remove<Wireframe>();
  t.world().entity_mut(e).insert(WireframeColor{LinearRgba{0, 1, 0, 1}});
  t.app.update();
  EXPECT_EQ(t.wireframe(e), (LinearRgba{0, 1, 0, 1}));
  // Off again: the unmarked mesh loses it, a marked one keeps its own.
  const Entity marked = spawn(t.world(), {true, true, false, false});
  // The marked mesh receives its material while the switch is still on, so turning the switch off
  // next tests keeping it, not granting it.
  t.app.update();
  t.config().global = false;
  t.app.update();
  EXPECT_FALSE(t.wireframe(e));
  EXPECT_TRUE(t.shares_global(marked));
}

// Three meshes under the global switch: one on the shared material, one marked with a colour, and
// one coloured without the marker. All get their materials in the first update, before any colour
// changes.
TEST(Wireframe, ColoursFollowTheConfigAndTheMarkedEntitiesOwnColour) {
  WireframeApp t(true);
  const Entity shared = spawn(t.world(), {true, false, false, false});
  const Entity marked = spawn(t.world(), {true, true, false, true});
  const Entity unmarked_coloured = spawn(t.world(), {true, false, false, true});
  t.app.update();
  // This edits the config rather than a material, so the shared mesh turns yellow only if the
  // update carries the change into the global material.
  t.config().default_color = LinearRgba{1, 1, 0, 1};
  t.world().get_mut<WireframeColor>(marked)->color = LinearRgba{0, 1, 0, 1};
  t.world().get_mut<WireframeColor>(unmarked_coloured)->color = LinearRgba{0, 1, 0, 1};
  t.app.update();
  EXPECT_EQ(t.wireframe(shared), (LinearRgba{1, 1, 0, 1}));
  EXPECT_EQ(t.wireframe(marked), (LinearRgba{0, 1, 0, 1}));
  // Without the marker a colour change leaves the material it was given.
  EXPECT_EQ(t.wireframe(unmarked_coloured), kBlue);
}

TEST(Wireframe, ADespawnedMarkedEntityIsPassedOver) {
  WireframeApp t;
  const Entity e = spawn(t.world(), {true, true, false, false});
  t.app.update();
  // The second update is the one under test: it has to run through although the entity that
  // carried the marker has gone.
  t.world().despawn(e);
  t.app.update();
  EXPECT_FALSE(t.world().get_entity_mut(e));
}

TEST(WireframeMaterial, RasterisesLinesWithASlopeBiasAndKeepsTheRest) {
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor with_depth;
  with_depth.depth_stencil = gpu::DepthStencilState{};
  // A constant bias of 3 and back-face culling are set beforehand, so the checks can tell values
  // that were kept from values that were reset.
  with_depth.depth_stencil->bias.constant = 3;
  with_depth.primitive.cull_mode = gpu::Face::Back;
  WireframeMaterial::rasterise_as_lines(with_depth);
  EXPECT_EQ(with_depth.primitive.polygon_mode, gpu::PolygonMode::Line);
  EXPECT_EQ(with_depth.primitive.cull_mode, gpu::Face::Back);
  EXPECT_EQ(with_depth.depth_stencil->bias.slope_scale, 1.0f);
  EXPECT_EQ(with_depth.depth_stencil->bias.constant, 3);
  EXPECT_EQ(with_depth.depth_stencil->bias.clamp, 0.0f);
  // Without a depth state there is nowhere to put a bias: the polygon mode must still change, and
  // no depth state may appear.
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor without_depth;
  WireframeMaterial::rasterise_as_lines(without_depth);
  EXPECT_EQ(without_depth.primitive.polygon_mode, gpu::PolygonMode::Line);
  EXPECT_FALSE(without_depth.depth_stencil);

  const auto bytes = WireframeMaterial{{0.25f, 0.5f, 0.75f, 1.0f}}.uniform_bytes();
  float rgba[4];
  // Reads the first 16 bytes as four floats. Finding 0.25 first and 1.0 last pins the order red to
  // alpha and shows the values are stored unconverted.
  std::memcpy(rgba, bytes.data(), sizeof rgba);
  EXPECT_EQ(rgba[0], 0.25f);
  EXPECT_EQ(rgba[3], 1.0f);
  const auto entries = WireframeMaterial::bind_group_layout_entries();
  ASSERT_EQ(entries.size(), 1u);
  // One uniform at binding 0, visible to all three stages, without a dynamic offset and at least
  // 16 bytes long, the size of four floats.
  gpu_test::expect_same_entry(entries[0], gpu::BindGroupLayoutEntry::uniform(
                            0, gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT | gpu::ShaderStages::COMPUTE,
                            false, 16));
}

// The material pipeline of the road over a mesh pipeline with stand-in layouts: the wireframe
// shader and layout at group 2, triangles as lines with a slope and a constant bias, back faces
// still culled.
TEST(WireframeMaterial, TheMaterialPipelineDrawsLinesWithTheWireframeShader) {
  // This goes through the whole specialization rather than calling rasterise_as_lines directly, so
  // it shows that the material's change reaches the finished descriptor.
  auto p = material_pipeline_support::stand_in_pipeline<WireframeMaterial>();
  const auto layout_ref = material_pipeline_support::positions_only();
  const quorvel_pbr::material::MaterialPipelineKey<WireframeMaterial> key{};
  auto d = p.specialize(key, layout_ref);
  ASSERT_TRUE(d.is_ok());
  ASSERT_EQ(d.value().layout.size(), 3u);
  EXPECT_EQ(d.value().layout[2], p.material_layout);
  EXPECT_EQ(d.value().fragment->shader.id(), wireframe_shader_handle().id());
  EXPECT_EQ(d.value().primitive.polygon_mode, gpu::PolygonMode::Line);
  EXPECT_EQ(d.value().primitive.cull_mode, gpu::Face::Back);
  ASSERT_TRUE(d.value().depth_stencil);
  EXPECT_EQ(d.value().depth_stencil->bias.slope_scale, 1.0f);
  // The earlier test shows rasterise_as_lines keeping a constant bias it was given; the finished
  // pipeline must carry the material's own constant next to the slope.
  EXPECT_EQ(d.value().depth_stencil->bias.constant, WireframeMaterial::LINE_DEPTH_BIAS);
  EXPECT_EQ(d.value().depth_stencil->bias.clamp, 0.0f);
}

TEST(WireframePlugin, StoresItsShaderAndKeepsAConfigInsertedBefore) {
  WireframeApp t(true);
  using quorvel_render::render_resource::shader::Shader;
  const Shader* s =
      t.world().get_resource<quorvel_asset::assets::Assets<Shader>>()->get(wireframe_shader_handle().id());
  // An assertion rather than an expectation, because the next line dereferences the pointer.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->path, "engine/quorvel_pbr/render/wireframe.wgsl");
  EXPECT_TRUE(t.config().global);
}

TEST(WireframeShader, ComposesOverTheForwardVertexOutputAndTranslates) {
  kestrin::Composer c;
  ASSERT_TRUE(c.add_module_definition(
                   {quorvel_pbr::render::mesh_shaders::FORWARD_IO_WGSL, "forward_io.wgsl", std::nullopt, {}, {}})
                  .is_ok());
  auto module = c.make_final_module({WIREFRAME_WGSL, "wireframe.wgsl", {}, {}});
  // The message is built only on failure, so error() is not called on a good result.
  ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
  // Composing proves that the imports resolve; this further step checks that the composed module
  // can be translated.
  pbr_library_support::expect_translates(module.value());
}

}  // namespace
}  // namespace wireframe_test
