// One scene world per glTF scene: an entity per node and per primitive, cameras, lights,
// animation targets and players, skinned meshes and the extras components.
#include "quorvel_animation/player.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Vec3;
using quorvel_render::view::visibility::Visibility;

// What the nodes of one scene share while they are built. `enter_gltf_node` fills both containers;
// `build_scene_worlds` reads them once every root's tree is done, because a skin may name a joint
// whose entity is spawned after the mesh that uses it. `world` refers to the World that
// `build_scene_worlds` still owns, so a SceneBuild must not be used after that World is handed to
// the scene asset.
struct SceneBuild {
  World& world;
  std::unordered_map<gltf::Index, Entity> entity_by_node;
  std::vector<std::pair<Entity, gltf::Index>> skin_by_entity;
};

// `path` holds the names from the animation root down to the current node, both included. Each
// child gets its own copy, so siblings never see each other's names.
struct AnimationRootContext {
  Entity root;
  std::vector<quorvel_core::Name> path;
};

// Composes translation, rotation and scale separately, so the shear that a rotation under an
// uneven scale would give is not kept. With a parent at x = 1 scaled by 2 and unrotated, a local x
// of 3 ends at 1 + 2 * 3 = 7.
Transform world_of(const Transform& parent, const Transform& local) {
  Transform w;
  w.translation = parent.translation + parent.rotation.mul_vec3(parent.scale * local.translation);
  w.rotation = parent.rotation * local.rotation;
  w.scale = parent.scale * local.scale;
  return w;
}

// An odd number of negative axes mirrors the geometry and so turns its triangle winding round; an
// even number is a plain rotation. (-1, 1, 1) counts 1 and gives true, (-1, -1, 1) counts 2 and
// gives false. `signbit` also counts -0.0 as negative.
bool scale_inverted(const Vec3& s) {
  const int negatives = int(std::signbit(s.x)) + int(std::signbit(s.y)) + int(std::signbit(s.z));
  return negatives % 2 == 1;
}

GltfError too_many_weights(std::size_t n) {
  return GltfError::of(GltfError::Kind::MorphTarget,
                       quorvel_mesh::morph::MorphLimitError::TooManyTargets(n).display_format());
}

// `camera_found` is read to decide whether this camera starts active, then set for the cameras
// that follow. A camera without a perspective block must have an orthographic one, which is
// dereferenced unchecked.
void insert_camera(World& world, Entity e, const gltf::Camera& cam, const Transform& local, bool& camera_found) {
  using namespace quorvel_render::camera::projection;
  Projection projection;
  if (cam.perspective) {
    PerspectiveProjection p;
    p.fov = cam.perspective->yfov;
    p.near = cam.perspective->znear;
    // glTF reads a missing zfar as an infinite projection; here it becomes a finite far plane at
    // 1000.
    p.far = cam.perspective->zfar.value_or(1000.0f);
    p.aspect_ratio = cam.perspective->aspect_ratio.value_or(1.0f);
    projection = Projection::perspective(p);
  } else {
    OrthographicProjection o;
    o.near = cam.orthographic->znear;
    o.far = cam.orthographic->zfar;
    o.scaling_mode = ScalingMode{ScalingMode::FixedHorizontal{cam.orthographic->xmag}};
    o.viewport_origin = {0.5f, 0.5f};
    o.scale = 1.0f;
    projection = Projection::orthographic(o);
  }
  quorvel_render::camera::camera::Camera camera;
  camera.is_active = !camera_found;
  world.entity_mut(e).insert(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, std::move(projection),
                                        local, std::move(camera)});
  camera_found = true;
}

// The light gets an entity of its own below the node, so its name and extras do not overwrite the
// node's. `light.type` must be set; the caller tests it before the call.
void spawn_light(World& world, Entity parent, const gltf::Light& light) {
  const quorvel_color::Color color(quorvel_color::Srgba{light.color[0], light.color[1], light.color[2], 1.0f});
  Entity e;
  switch (*light.type) {
    case gltf::LightType::Directional: {
      quorvel_pbr::light::directional_light::DirectionalLight l;
      l.color = color;
      // glTF gives directional intensity in lux, so it needs no conversion, unlike the candela of
      // the other two types.
      l.illuminance = light.intensity;
      e = quorvel_hierarchy::child_builder::spawn_child(world, parent, l);
      break;
    }
    case gltf::LightType::Point: {
      quorvel_pbr::light::point_light::PointLight l;
      l.color = color;
      // Candela to lumens.
      l.intensity = light.intensity * 3.14159265358979323846f * 4.0f;
      l.range = light.range.value_or(20.0f);
      l.radius = 0.0f;
      e = quorvel_hierarchy::child_builder::spawn_child(world, parent, l);
      break;
    }
    case gltf::LightType::Spot: {
      quorvel_pbr::light::spot_light::SpotLight l;
      l.color = color;
      // Uses the full-sphere factor of the point light, whatever the cone angles: 10 candela
      // become about 125.7.
      l.intensity = light.intensity * 3.14159265358979323846f * 4.0f;
      l.range = light.range.value_or(20.0f);
      l.radius = light.range.value_or(0.0f);
      l.inner_angle = light.inner_cone_angle;
      l.outer_angle = light.outer_cone_angle;
      e = quorvel_hierarchy::child_builder::spawn_child(world, parent, l);
      break;
    }
  }
  if (light.name) world.entity_mut(e).insert(quorvel_core::Name(*light.name));
  if (light.extras) world.entity_mut(e).insert(GltfExtras{*light.extras});
}

// A node whose entity and primitives are built, with what its children and the rest of its
// build need.
struct NodeBuild {
  gltf::Index index;
  Entity entity;
  // Composed from the scene root down. Entities receive their local transform instead; this one
  // tells whether the node is mirrored and is the base for its children.
  Transform world;
  std::optional<AnimationRootContext> animation;
  // Set by the first primitive that has morph targets, and left empty when none has.
  std::optional<std::vector<float>> node_weights;
  std::size_t next_child = 0;
  // A failure from the subtree, held back until this node has been finished. Once set, no further
  // child is entered.
  std::optional<GltfError> child_failure;
};

// The node's entity with its components, primitives and light: all of its build before its
// child nodes. A primitive that fails ends the node's build at once.
GltfResult<NodeBuild> enter_gltf_node(LoadState& state, SceneBuild& scene, gltf::Index index, Entity parent,
                                      bool& camera_found, const Transform& parent_world,
                                      std::optional<AnimationRootContext> animation) {
  const gltf::Document& doc = state.doc;
  const gltf::Node& node = doc.nodes[index];
  World& world = scene.world;
  const Transform local = gltf_node_transform(node);
  const Transform world_transform = world_of(parent_world, local);
  // Taken from the composed scale, so a mirrored node below a mirrored parent comes out as not
  // inverted: -1 * -1 = 1.
  const bool inverted = scale_inverted(world_transform.scale);

  const Entity e = quorvel_hierarchy::child_builder::spawn_child(world, parent, std::tuple{local, Visibility{}});
  quorvel_core::Name name = gltf_node_name(doc, index);
  world.entity_mut(e).insert(name);
  // A node already below an animation root keeps that root, even if it is listed as a root itself;
  // a path therefore starts at the outermost one.
  if (!animation && !state.animation_roots.empty() && state.animation_roots.count(index) != 0)
    animation = AnimationRootContext{e, {}};
  if (animation) {
    // The name has to be on the path before the target id is computed, since the id covers the
    // node itself.
    animation->path.push_back(name);
    world.entity_mut(e).insert(
        quorvel_animation::AnimationTarget{target_id_from_name_path(animation->path), animation->root});
  }
  if (node.extras) world.entity_mut(e).insert(GltfExtras{*node.extras});
  if (state.settings.load_cameras && node.camera) insert_camera(world, e, doc.cameras[*node.camera], local, camera_found);
  scene.entity_by_node[index] = e;

  NodeBuild build{index, e, world_transform, std::move(animation), std::nullopt, 0, std::nullopt};
  std::optional<std::vector<float>>& node_weights = build.node_weights;
  const bool load_meshes = !(state.settings.load_meshes == RenderAssetUsages::empty());
  if (load_meshes && node.mesh) {
    const gltf::Mesh& mesh = doc.meshes[*node.mesh];
    for (gltf::Index p = 0; p < mesh.primitives.size(); ++p) {
      const gltf::Primitive& prim = mesh.primitives[p];
      // The mirrored form of a material has its own label, so one glTF material can yield two
      // assets, each built when a primitive first needs it.
      const GltfSubAssetLabel mat_label = prim.material ? GltfSubAssetLabel::material(*prim.material, inverted)
                                                        : GltfSubAssetLabel::default_material();
      const std::string mat_text = mat_label.to_string();
      if (!state.ctx.has_labeled_asset(mat_text)) build_standard_material(state, prim.material, inverted);
      quorvel_render::mesh::components::Mesh3d mesh3d{state.ctx.get_labeled_handle<quorvel_mesh::mesh::Mesh>(
          GltfSubAssetLabel::primitive_of(*node.mesh, p).to_string())};
      quorvel_pbr::pbr_material::MeshMaterial3d<quorvel_pbr::StandardMaterial> material{
          state.ctx.get_labeled_handle<quorvel_pbr::StandardMaterial>(mat_text)};
      const Entity pe = quorvel_hierarchy::child_builder::spawn_child(world, e, std::tuple{mesh3d, material});
      if (!prim.targets.empty()) {
        // Without mesh weights every target starts at zero: three targets give {0, 0, 0}.
        std::vector<float> weights = mesh.weights.empty() ? std::vector<float>(prim.targets.size(), 0.0f) : mesh.weights;
        // Copied here because `weights` is moved away on the next line. Later primitives do not
        // replace the first one's weights.
        if (!node_weights) node_weights = weights;
        auto mw = quorvel_mesh::morph::MeshMorphWeights::create(std::move(weights));
        if (mw.is_err()) return quorvel_utils::Err(GltfError::of(GltfError::Kind::MorphTarget, mw.error().display_format()));
        world.entity_mut(pe).insert(std::move(mw).value());
      }
      // The reader guarantees POSITION; its bounds are optional in files the reader accepts.
      for (const auto& [semantic, accessor] : prim.attributes) {
        if (semantic != "POSITION") continue;
        const gltf::Accessor& a = doc.accessors[accessor];
        // Without three components in both bounds the entity gets no Aabb here.
        if (a.min.size() == 3 && a.max.size() == 3) {
          const Vec3 mn{float(a.min[0]), float(a.min[1]), float(a.min[2])};
          const Vec3 mx{float(a.max[0]), float(a.max[1]), float(a.max[2])};
          world.entity_mut(pe).insert(quorvel_render::primitives::Aabb::from_min_max(mn, mx));
        }
      }
      if (prim.extras) world.entity_mut(pe).insert(GltfExtras{*prim.extras});
      if (mesh.extras) world.entity_mut(pe).insert(GltfMeshExtras{*mesh.extras});
      if (prim.material) {
        const gltf::Material& m = doc.materials[*prim.material];
        if (m.extras) world.entity_mut(pe).insert(GltfMaterialExtras{*m.extras});
        if (m.name) world.entity_mut(pe).insert(GltfMaterialName{*m.name});
      }
      std::string pname = mesh.name ? *mesh.name : "Mesh";
      // A mesh "Body" with two primitives gives "Body.0" and "Body.1"; with a single one it stays
      // "Body".
      if (mesh.primitives.size() > 1) pname += "." + std::to_string(p);
      world.entity_mut(pe).insert(quorvel_core::Name(std::move(pname)));
      // Only noted for now, as the joints' entities may not exist yet.
      if (node.skin) scene.skin_by_entity.emplace_back(pe, *node.skin);
    }
  }
  if (state.settings.load_lights && node.light && doc.lights[*node.light].type)
    spawn_light(world, e, doc.lights[*node.light]);

  return build;
}

// The rest of the node's build once its child nodes are built: its morph weights. Their
// failure comes before a child's.
GltfResult<void> finish_gltf_node(LoadState& state, SceneBuild& scene, NodeBuild& build) {
  const gltf::Document& doc = state.doc;
  const gltf::Node& node = doc.nodes[build.index];
  const Entity e = build.entity;
  World& world = scene.world;
  std::optional<std::vector<float>>& node_weights = build.node_weights;
  if (node_weights) {
    std::optional<Handle<quorvel_mesh::mesh::Mesh>> first;
    // `node.mesh` can be dereferenced, since weights are only ever set while going through a
    // mesh's primitives.
    if (!doc.meshes[*node.mesh].primitives.empty())
      first = state.ctx.get_labeled_handle<quorvel_mesh::mesh::Mesh>(
          GltfSubAssetLabel::primitive_of(*node.mesh, 0).to_string());
    auto w = quorvel_mesh::morph::MorphWeights::create(*node_weights, std::move(first));
    if (w.is_err()) return quorvel_utils::Err(too_many_weights(node_weights->size()));
    world.entity_mut(e).insert(std::move(w).value());
  }
  if (build.child_failure) return quorvel_utils::Err(std::move(*build.child_failure));
  return {};
}

// One root node's tree, depth first, each node's children in list order: an explicit stack, as
// a node tree may be deeper than the IO pool's stack holds calls. A child that fails stops its
// later siblings; its parent's build still finishes.
GltfResult<void> spawn_gltf_node(LoadState& state, SceneBuild& scene, gltf::Index index, Entity parent,
                                 bool& camera_found) {
  auto root = enter_gltf_node(state, scene, index, parent, camera_found, Transform{}, std::nullopt);
  if (root.is_err()) return quorvel_utils::Err(std::move(root).error());
  std::vector<NodeBuild> stack;
  stack.push_back(std::move(root).value());
  for (;;) {
    // This reference is good until the stack changes: a push may move the elements, so the loop
    // goes round and fetches it again.
    NodeBuild& top = stack.back();
    const std::vector<gltf::Index>& children = state.doc.nodes[top.index].children;
    if (!top.child_failure && top.next_child < children.size()) {
      // The index advances before the child is entered, so a failed child is not tried again.
      auto child = enter_gltf_node(state, scene, children[top.next_child++], top.entity, camera_found, top.world,
                                   top.animation);
      if (child.is_err())
        top.child_failure = std::move(child).error();
      else
        stack.push_back(std::move(child).value());
      continue;
    }
    GltfResult<void> done = finish_gltf_node(state, scene, top);
    stack.pop_back();
    if (stack.empty()) return done;
    // Passes the failure up one level. If B, the first child of A, fails, its sibling C is never
    // entered, A is still finished, and A's own weight error would replace B's.
    if (done.is_err()) stack.back().child_failure = std::move(done).error();
  }
}

}  // namespace

GltfResult<void> build_scene_worlds(LoadState& state, Gltf& out) {
  const gltf::Document& doc = state.doc;
  // Declared outside the scene loop, so one camera in the whole document starts active, not one
  // per scene.
  bool camera_found = false;
  for (gltf::Index s = 0; s < doc.scenes.size(); ++s) {
    const gltf::Scene& gs = doc.scenes[s];
    auto world = std::make_unique<World>();
    SceneBuild scene{*world, {}, {}};
    const Entity root = world->spawn(std::tuple{Transform{}, Visibility{}}).id();
    for (gltf::Index n : gs.nodes) {
      auto r = spawn_gltf_node(state, scene, n, root, camera_found);
      // Drops this scene's world, half built; scenes finished earlier have already been added as
      // labeled assets.
      if (r.is_err()) return quorvel_utils::Err(std::move(r).error());
    }
    if (gs.extras) world->entity_mut(root).insert(GltfSceneExtras{*gs.extras});
    for (gltf::Index n : gs.nodes) {
      if (state.animation_roots.count(n) == 0) continue;
      // `at` cannot miss: every root of the scene was entered without failure above.
      world->entity_mut(scene.entity_by_node.at(n)).insert(quorvel_animation::AnimationPlayer{});
    }
    for (const auto& [entity, skin_index] : scene.skin_by_entity) {
      const gltf::Skin& skin = doc.skins[skin_index];
      quorvel_mesh::skinning::SkinnedMesh skinned{state.inverse_bindposes[skin_index], {}};
      bool complete = true;
      for (gltf::Index j : skin.joints) {
        auto it = scene.entity_by_node.find(j);
        if (it == scene.entity_by_node.end()) {
          complete = false;
          break;
        }
        // Keeps the order of `skin.joints`, which the inverse bind matrices follow, so joint k
        // pairs with matrix k.
        skinned.joints.push_back(it->second);
      }
      // Joints outside this scene have no entities: such a mesh is drawn unskinned.
      if (!complete) {
        QUORVEL_WARN(kLogTarget, "Skin ", skin_index, " of scene ", s,
                     " names joints outside the scene; its mesh is left unskinned");
        continue;
      }
      world->entity_mut(entity).insert(std::move(skinned));
    }
    Handle<quorvel_scene::Scene> h =
        state.ctx.add_labeled_asset(GltfSubAssetLabel::scene(s).to_string(), quorvel_scene::Scene(std::move(world)));
    // Of scenes sharing a name, the last one keeps it; `out.scenes` holds them all in document
    // order.
    if (gs.name) out.named_scenes.insert_or_assign(*gs.name, h);
    out.scenes.push_back(std::move(h));
  }
  return {};
}

}  // namespace quorvel_gltf::loader::context
