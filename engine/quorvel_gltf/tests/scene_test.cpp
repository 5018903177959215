// Scene worlds: the entity tree, names, extras, cameras, lights, animation targets; the show's
// models loaded, spawned and animated through the main world.
#include <cmath>

#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/player.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_scene/components.hpp"
#include "support.hpp"

namespace {

using namespace gltf_test;
using quorvel_animation::AnimationGraph;
using quorvel_animation::AnimationGraphHandle;
using quorvel_animation::AnimationPlayer;
using quorvel_animation::AnimationTarget;
using quorvel_core::Name;
using quorvel_gltf::Gltf;
using quorvel_hierarchy::components::children::Children;
using quorvel_scene::Scene;
using quorvel_transform::components::transform::Transform;

// Root "Armature" (animated, extras over two lines) with an unnamed child (node 2) holding a
// mesh of two primitives, a camera and a point light; a second root with a spot light and a
// mirrored scale.
std::string rig_doc() {
  Bytes b;
  b.put<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const std::size_t t = b.data.size();
  b.put<float>({0, 1});
  const std::size_t v = b.data.size();
  b.put<float>({0, 0, 0, 0, 2, 0});
  return R"({"asset":{"version":"2.0"},"scene":0,
  "scenes":[{"name":"Main","nodes":[0,3],"extras":{"level": 1}}],
  "nodes":[{"name":"Armature","children":[1],"extras":{
    "a": 1}},
    {"name":"Hips","children":[2],"translation":[0,1,0]},
    {"mesh":0,"camera":0,"extensions":{"KHR_lights_punctual":{"light":0}}},
    {"name":"Mirror","scale":[-1,1,1],"mesh":0,"extensions":{"KHR_lights_punctual":{"light":1}}}],
  "cameras":[{"type":"perspective","perspective":{"yfov":0.5,"znear":0.1}}],
  "extensions":{"KHR_lights_punctual":{"lights":[{"type":"point","intensity":1.0,"name":"Lamp"},
    {"type":"spot","range":5.0,"spot":{"outerConeAngle":0.5}}]}},
  "materials":[{"name":"Skin","extras":{"m":true}}],
  "meshes":[{"name":"Body","extras":{"x":2},"primitives":[{"attributes":{"POSITION":0},"material":0},
                                         {"attributes":{"POSITION":0},"extras":{"p":0}}]}],
  "animations":[{"name":"Walk","samplers":[{"input":1,"output":2}],"channels":[{"sampler":0,"target":{"node":1,"path":"translation"}}]}],
  "buffers":[{"uri":")" + b.uri() + R"(","byteLength":)" + std::to_string(b.data.size()) + R"(}],
  "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":)" + std::to_string(t) +
         R"(,"byteLength":8},{"buffer":0,"byteOffset":)" + std::to_string(v) + R"(,"byteLength":24}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[-1,0,-2],"max":[1,2,2]},
    {"bufferView":1,"componentType":5126,"count":2,"type":"SCALAR"},
    {"bufferView":2,"componentType":5126,"count":2,"type":"VEC3"}]})";
}

TEST(GltfScene, TheSceneWorldMirrorsTheNodes) {
  GltfApp app;
  app.write("rig.gltf", rig_doc());
  const Gltf* g = app.load("rig.gltf");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->scenes.size(), 1u);
  EXPECT_EQ(g->named_scenes.count("Main"), 1u);
  EXPECT_EQ(g->named_animations.count("Walk"), 1u);
  const Scene* scene = app.assets<Scene>().get(g->scenes[0].id());
  ASSERT_NE(scene, nullptr);
  quorvel_ecs::World& w = *scene->world;

  ASSERT_EQ(named(w, "Armature").size(), 1u);
  const Entity armature = named(w, "Armature")[0];
  EXPECT_EQ(w.get<quorvel_gltf::GltfExtras>(armature)->value, "{\n    \"a\": 1}");
  EXPECT_NE(w.get<AnimationPlayer>(armature), nullptr);
  const Entity hips = named(w, "Hips").at(0);
  const Entity unnamed = named(w, "GltfNode2").at(0);
  EXPECT_EQ(w.get<quorvel_gltf::GltfExtras>(unnamed), nullptr);
  // Targets: ids from the name path, the root as their player.
  using quorvel_gltf::loader::context::target_id_from_name_path;
  const std::vector<Name> path{Name("Armature"), Name("Hips")};
  ASSERT_NE(w.get<AnimationTarget>(hips), nullptr);
  EXPECT_EQ(w.get<AnimationTarget>(hips)->id, target_id_from_name_path(path));
  EXPECT_EQ(w.get<AnimationTarget>(hips)->player, armature);
  EXPECT_EQ(w.get<AnimationTarget>(unnamed)->player, armature);
  const auto& id = w.get<AnimationTarget>(unnamed)->id.uuid.bytes;
  EXPECT_EQ(id[6] >> 4, 5);
  EXPECT_EQ(id[8] >> 6, 2);
  EXPECT_EQ(named(w, "Mirror").size(), 1u);
  EXPECT_EQ(w.get<AnimationTarget>(named(w, "Mirror")[0]), nullptr);

  // The unnamed node's children: primitives first, then its light.
  const Children* kids = w.get<Children>(unnamed);
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->size(), 3u);
  EXPECT_EQ(w.get<Name>((*kids)[0])->as_str(), "Body.0");
  EXPECT_EQ(w.get<Name>((*kids)[1])->as_str(), "Body.1");
  EXPECT_EQ(w.get<Name>((*kids)[2])->as_str(), "Lamp");
  EXPECT_EQ(w.get<quorvel_gltf::GltfMaterialName>((*kids)[0])->value, "Skin");
  EXPECT_EQ(w.get<quorvel_gltf::GltfMaterialExtras>((*kids)[0])->value, "{\"m\":true}");
  EXPECT_EQ(w.get<quorvel_gltf::GltfMeshExtras>((*kids)[1])->value, "{\"x\":2}");
  EXPECT_EQ(w.get<quorvel_gltf::GltfExtras>((*kids)[1])->value, "{\"p\":0}");
  EXPECT_EQ(w.get<quorvel_gltf::GltfMaterialName>((*kids)[1]), nullptr);
  const auto* aabb = w.get<quorvel_render::primitives::Aabb>((*kids)[0]);
  ASSERT_NE(aabb, nullptr);
  EXPECT_EQ(aabb->center.y, 1.0f);
  EXPECT_EQ(aabb->half_extents.z, 2.0f);
  EXPECT_FLOAT_EQ(w.get<quorvel_pbr::light::point_light::PointLight>((*kids)[2])->intensity, 12.566371f);
  // The first camera met is the active one; perspective defaults fill what the file leaves out.
  const auto* cam = w.get<quorvel_render::camera::camera::Camera>(unnamed);
  ASSERT_NE(cam, nullptr);
  EXPECT_TRUE(cam->is_active);
  const auto* proj = w.get<quorvel_render::camera::projection::Projection>(unnamed);
  ASSERT_NE(proj, nullptr);
  const auto& pp = std::get<quorvel_render::camera::projection::PerspectiveProjection>(proj->value);
  EXPECT_EQ(pp.far, 1000.0f);
  EXPECT_EQ(pp.aspect_ratio, 1.0f);
  EXPECT_EQ(pp.fov, 0.5f);

  // The mirrored node uses the inverted material; the default material has one label.
  const Entity mirror = named(w, "Mirror")[0];
  const Children* mk = w.get<Children>(mirror);
  ASSERT_NE(mk, nullptr);
  const auto* mm = w.get<quorvel_pbr::pbr_material::MeshMaterial3d<quorvel_pbr::StandardMaterial>>((*mk)[0]);
  ASSERT_NE(mm, nullptr);
  ASSERT_NE(mm->handle.path(), nullptr);
  EXPECT_EQ(mm->handle.path()->label(), "Material0 (inverted)");
  const auto* mat = app.assets<quorvel_pbr::StandardMaterial>().get(mm->handle.id());
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->cull_mode, quorvel_pbr::pbr_material::Face::Front);
  const auto* spot = w.get<quorvel_pbr::light::spot_light::SpotLight>((*mk)[2]);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->range, 5.0f);
  EXPECT_EQ(spot->radius, 5.0f);

  // The scene's root holds the scene's extras.
  const auto* root_children = w.get<Children>(w.get<quorvel_hierarchy::components::parent::Parent>(armature)->get());
  ASSERT_NE(root_children, nullptr);
  const Entity root = w.get<quorvel_hierarchy::components::parent::Parent>(armature)->get();
  EXPECT_EQ(w.get<quorvel_gltf::GltfSceneExtras>(root)->value, "{\"level\": 1}");

  // Nodes: by index, named ones by name, children first.
  ASSERT_EQ(g->nodes.size(), 4u);
  const auto* n2 = app.assets<quorvel_gltf::GltfNode>().get(g->nodes[2].id());
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n2->name, "GltfNode2");
  EXPECT_EQ(g->named_nodes.count("GltfNode2"), 0u);
  EXPECT_TRUE(app.assets<quorvel_gltf::GltfNode>().get(g->nodes[0].id())->animation_root);
}

TEST(GltfScene, TheShowModelsLoadWithTheValidatorsCounts) {
  GltfApp app(show_assets());
  struct Case {
    const char* path;
    std::size_t scenes, nodes, meshes, materials, animations, skins;
  };
  for (const Case& c : {Case{"morvek.gltf", 1, 27, 26, 5, 1, 0}, Case{"blackhole.gltf", 1, 5, 3, 3, 1, 0}}) {
    const Gltf* g = app.load(c.path);
    ASSERT_NE(g, nullptr) << c.path;
    EXPECT_EQ(g->scenes.size(), c.scenes) << c.path;
    EXPECT_EQ(g->nodes.size(), c.nodes) << c.path;
    EXPECT_EQ(g->meshes.size(), c.meshes) << c.path;
    EXPECT_EQ(g->materials.size(), c.materials) << c.path;
    EXPECT_EQ(g->animations.size(), c.animations) << c.path;
    EXPECT_EQ(g->skins.size(), c.skins) << c.path;
    EXPECT_EQ(g->named_animations.count("Animation0"), 1u) << c.path;
  }
}

// Spawns the model's scene, plays its first clip and compares the animated node's transform
// with the clip's keys after a few frames.
TEST(GltfScene, TheShowModelsSpawnAndTheirClipsPlay) {
  GltfApp app(show_assets());
  struct Case {
    const char* file;
    const char* node;
    // Keys 0 and 1 of the node's first channel (times 1/24 and 1/12 s).
    float k0, k1;
    bool rotation;  // y of the rotation, else y of the translation
  };
  const Case cases[] = {{"morvek.gltf", "Morvek", 0.0f, 0.003915785811841488f, false},
                        {"blackhole.gltf", "Disk", 4.5548548266438615e-10f, -0.016361737623810768f, true}};
  for (const Case& c : cases) {
    const std::string file = c.file;
    // No time passes while the scene spawns.
    app.world().resource<quorvel_time::Time<>>().advance_by(quorvel_utils::Duration::from_secs(0));
    Handle<Scene> scene = app.server().load<Scene>(file + "#Scene0");
    Handle<quorvel_animation::AnimationClip> clip =
        app.server().load<quorvel_animation::AnimationClip>(file + "#Animation0");
    const Entity root = app.world().spawn(quorvel_scene::SceneRoot{scene}).id();
    ASSERT_TRUE(app.update_until([&] { return !named(app.world(), c.node).empty(); })) << c.file;
    (void)root;
    // The node's entity (its mesh's primitive entities may carry the same name).
    Entity target = quorvel_ecs::PLACEHOLDER;
    for (Entity e : named(app.world(), c.node))
      if (app.world().get<AnimationTarget>(e)) target = e;
    ASSERT_NE(target, quorvel_ecs::PLACEHOLDER) << c.file;
    // The player sits on the scene's animation root, which the target names.
    const Entity player = app.world().get<AnimationTarget>(target)->player;
    ASSERT_NE(app.world().get<AnimationPlayer>(player), nullptr) << c.file;
    AnimationGraph graph;
    const auto node = graph.add_clip(clip, graph.root);
    app.world().entity_mut(player).insert(
        AnimationGraphHandle{app.assets<AnimationGraph>().add(std::move(graph))});
    app.world().get_mut<AnimationPlayer>(player)->active_animation_entry(node);
    float seek = 0.0f;
    for (int frame = 0; frame < 20 && !(seek > 0.05f && seek < 0.08f); ++frame) {
      app.world().resource<quorvel_time::Time<>>().advance_by(quorvel_utils::Duration::from_secs_f32(1.0f / 64.0f));
      app.app.update();
      const auto* active = app.world().get<AnimationPlayer>(player)->animation(node);
      ASSERT_NE(active, nullptr);
      seek = active->seek_time;
    }
    ASSERT_GT(seek, 1.0f / 24.0f) << c.file;
    ASSERT_LT(seek, 1.0f / 12.0f) << c.file;
    const float s = (seek - 1.0f / 24.0f) / (1.0f / 24.0f);
    const float want = c.k0 + (c.k1 - c.k0) * s;
    const Transform* t = app.world().get<Transform>(target);
    ASSERT_NE(t, nullptr);
    const float got = c.rotation ? t->rotation.y : t->translation.y;
    EXPECT_NEAR(got, want, 1e-4f) << c.file << " at " << seek;
    EXPECT_NE(got, c.k0) << c.file;
  }
}

}  // namespace

namespace {

// A GLB with a skinned, morphed, textured primitive (also a fuzz seed).
TEST(GltfScene, SkinnedAndMorphedPrimitives) {
  const fs::path data = fs::exists("tests/data/rig.glb") ? fs::path("tests/data")
                                                         : fs::path(__FILE__).parent_path() / "data";
  GltfApp app(fs::absolute(data));
  const Gltf* g = app.load("rig.glb");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->skins.size(), 1u);
  const auto* skin = app.assets<quorvel_gltf::GltfSkin>().get(g->skins[0].id());
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->name, "GltfSkin0");
  ASSERT_EQ(skin->joints.size(), 2u);
  EXPECT_EQ(skin->joints[0], g->nodes[1]);
  const auto* poses = app.assets<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>().get(skin->inverse_bind_matrices.id());
  ASSERT_NE(poses, nullptr);
  EXPECT_EQ(poses->poses().size(), 2u);
  const auto* mesh = app.assets<quorvel_gltf::GltfMesh>().get(g->meshes[0].id());
  const auto* m = app.assets<quorvel_mesh::mesh::Mesh>().get(mesh->primitives[0].mesh.id());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->morph_targets().has_value());
  EXPECT_TRUE(m->contains_attribute(quorvel_mesh::mesh::Mesh::ATTRIBUTE_JOINT_INDEX.id));
  // A normal map and no TANGENT: tangents were generated.
  EXPECT_TRUE(m->contains_attribute(quorvel_mesh::mesh::Mesh::ATTRIBUTE_TANGENT.id));

  const Scene* scene = app.assets<Scene>().get(g->scenes[0].id());
  quorvel_ecs::World& w = *scene->world;
  const Entity skinned = named(w, "Skinned").at(0);
  const Children* kids = w.get<Children>(skinned);
  ASSERT_NE(kids, nullptr);
  const auto* sm = w.get<quorvel_mesh::skinning::SkinnedMesh>((*kids)[0]);
  ASSERT_NE(sm, nullptr);
  ASSERT_EQ(sm->joints.size(), 2u);
  EXPECT_EQ(sm->joints[0], named(w, "J0").at(0));
  EXPECT_EQ(sm->joints[1], named(w, "J1").at(0));
  ASSERT_NE(w.get<quorvel_mesh::morph::MeshMorphWeights>((*kids)[0]), nullptr);
  EXPECT_EQ(w.get<quorvel_mesh::morph::MeshMorphWeights>((*kids)[0])->weights()[0], 0.5f);
  ASSERT_NE(w.get<quorvel_mesh::morph::MorphWeights>(skinned), nullptr);
  EXPECT_EQ(w.get<quorvel_mesh::morph::MorphWeights>(skinned)->weights().size(), 1u);
  // The orthographic camera keeps only its width.
  const auto* proj = w.get<quorvel_render::camera::projection::Projection>(skinned);
  ASSERT_NE(proj, nullptr);
  EXPECT_TRUE(std::holds_alternative<quorvel_render::camera::projection::OrthographicProjection>(proj->value));
  const auto* clip = app.assets<quorvel_animation::AnimationClip>().get(g->animations[0].id());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->duration(), 1.0f);
  EXPECT_EQ(clip->curves().size(), 3u);
}

// The deepest node tree the loader takes, each node moved by one along x and the leaf animated:
// its scene world, built one call per level on the IO pool's worker, holds the whole chain.
TEST(GltfScene, TheDeepestTreeTakenBuildsItsWholeChain) {
  constexpr std::size_t kLevels = quorvel_gltf::loader::context::kMaxNodeDepth;
  Bytes b;
  b.put<float>({0, 1});
  const std::size_t v = b.data.size();
  b.put<float>({0, 0, 0, 1, 0, 0});
  std::string nodes;
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (i) nodes += ",";
    nodes += R"({"name":"N)" + std::to_string(i) + R"(","translation":[1,0,0])";
    if (i + 1 < kLevels) nodes += R"(,"children":[)" + std::to_string(i + 1) + "]";
    nodes += "}";
  }
  GltfApp app;
  app.write("deep.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes +
                             R"(],"animations":[{"samplers":[{"input":0,"output":1}],"channels":[{"sampler":0,"target":{"node":)" +
                             std::to_string(kLevels - 1) + R"(,"path":"translation"}}]}],
  "buffers":[{"uri":")" + b.uri() + R"(","byteLength":)" + std::to_string(b.data.size()) + R"(}],
  "bufferViews":[{"buffer":0,"byteLength":8},{"buffer":0,"byteOffset":)" + std::to_string(v) +
                             R"(,"byteLength":24}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},
    {"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"}]})");
  const Gltf* g = app.load("deep.gltf");
  ASSERT_NE(g, nullptr);
  const Scene* scene = app.assets<Scene>().get(g->scenes[0].id());
  ASSERT_NE(scene, nullptr);
  quorvel_ecs::World& w = *scene->world;
  const Entity leaf = named(w, "N" + std::to_string(kLevels - 1)).at(0);
  ASSERT_NE(w.get<AnimationTarget>(leaf), nullptr);
  EXPECT_EQ(w.get<AnimationTarget>(leaf)->player, named(w, "N0").at(0));
  std::size_t above = 0;
  for (const auto* p = w.get<quorvel_hierarchy::components::parent::Parent>(leaf); p;
       p = w.get<quorvel_hierarchy::components::parent::Parent>(p->get()))
    ++above;
  EXPECT_EQ(above, kLevels);  // the nodes above it and the scene's root
}

// A node's mesh with more default weights than a primitive takes fails its build, below the
// root and before its sibling: the whole load fails with that error.
TEST(GltfScene, AChildNodeThatFailsFailsTheLoad) {
  Bytes b;
  b.put<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
  std::string weights;
  for (int i = 0; i < 65; ++i) weights += i ? ",0" : "0";
  GltfApp app;
  app.write("heavy.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
  "nodes":[{"name":"Top","children":[1,2]},{"name":"Heavy","mesh":0},{"name":"After"}],
  "meshes":[{"weights":[)" + weights + R"(],"primitives":[{"attributes":{"POSITION":0},"targets":[{"POSITION":0}]}]}],
  "buffers":[{"uri":")" + b.uri() + R"(","byteLength":36}],
  "bufferViews":[{"buffer":0,"byteLength":36}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})");
  EXPECT_NE(app.load_error("heavy.gltf").find("tried to create a model with 65 morph targets"), std::string::npos)
      << app.load_error("heavy.gltf");
}

}  // namespace
