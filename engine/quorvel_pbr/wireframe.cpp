/*
 * Puts a line-drawing material on entities, takes it off again and recolours it. At startup one
 * shared material is stored as a resource: entities without a colour of their own receive its
 * handle, while the others receive a newly added material. On updates one system follows the
 * per-entity markers, then another follows the global switch, with query filters that keep their
 * inserts apart. The plugin's build wires this together, and its finish checks the render device.
 */
#include "quorvel_pbr/wireframe.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/condition.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/panic.hpp"

QUORVEL_SYSTEM_AS(quorvel_ecs::schedule::condition::common_conditions::resource_changed<quorvel_pbr::wireframe::WireframeConfig>,
                  "quorvel_ecs::schedule::condition::common_conditions::resource_changed<quorvel_pbr::wireframe::WireframeConfig>");

namespace quorvel_pbr::wireframe {

namespace {
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::render_resource::shader::Shader;

// The config gets resource operations and the other three get component operations, matching how
// the systems below access them.
void register_wireframe_type_data(quorvel_reflect::TypeRegistry& registry) {
  namespace c = quorvel_ecs::reflect::component;
  registry.register_type_data<Wireframe>(c::component_ops<Wireframe>());
  registry.register_type_data<NoWireframe>(c::component_ops<NoWireframe>());
  registry.register_type_data<WireframeConfig>(c::resource_ops<WireframeConfig>());
  registry.register_type_data<WireframeColor>(c::component_ops<WireframeColor>());
}

// A fresh material of the entity's own colour, else the shared one.
quorvel_asset::Handle<WireframeMaterial> material_for(const WireframeColor* color, Materials& materials,
                                                      const GlobalWireframeMaterial& global_material) {
  // Equal colours are not pooled: ten entities with the same red add ten assets. Callers therefore
  // ask only for entities that have no material yet.
  if (color) return materials.add(WireframeMaterial{color->color.to_linear()});
  return global_material.handle;
}
}  // namespace

quorvel_asset::Handle<Shader> wireframe_shader_handle() {
  // A weak handle only refers to the shader by id, so it resolves because build() loads the WGSL
  // under the same id.
  return quorvel_asset::Handle<Shader>::weak(internal_shader_id(WIREFRAME_SHADER_LOW));
}

std::array<std::byte, WireframeMaterial::UNIFORM_SIZE> WireframeMaterial::uniform_bytes() const {
  std::array<std::byte, UNIFORM_SIZE> out{};
  // Four 4-byte floats fill the 16 bytes exactly, in red, green, blue, alpha order. Opaque linear
  // red puts 1.0f in bytes 0-3 and 12-15, with zeros between.
  const float rgba[4] = {color.red, color.green, color.blue, color.alpha};
  std::memcpy(out.data(), rgba, sizeof rgba);
  return out;
}

std::vector<gpu::BindGroupLayoutEntry> WireframeMaterial::bind_group_layout_entries() {
  // Binding 0 and its size must agree with the buffer that as_bind_group() supplies.
  return {gpu::BindGroupLayoutEntry::uniform(
      0, gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT | gpu::ShaderStages::COMPUTE, false, UNIFORM_SIZE)};
}

material::ShaderRef WireframeMaterial::fragment_shader() { return material::ShaderRef::of(wireframe_shader_handle()); }

quorvel_utils::Result<material::AsBindGroupOutput<WireframeMaterialKey>, material::AsBindGroupError>
WireframeMaterial::as_bind_group(const material::BindGroupLayout& layout, const material::RenderDevice& device,
                                 const material::MaterialBindGroupParams&) const {
  material::AsBindGroupOutput<WireframeMaterialKey> out;
  const auto bytes = uniform_bytes();
  // Each call uploads the current colour into a new buffer instead of writing to an earlier one.
  quorvel_render::render_resource::Buffer buffer =
      device.create_buffer_with_data("", bytes, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
  out.bindings.emplace_back(0, buffer);
  gpu::BindGroupDescriptor desc;
  desc.label = "WireframeMaterial";
  desc.layout = layout.gpu();
  desc.entries = {{0, gpu::BufferBinding{buffer.gpu(), 0, std::nullopt}}};
  out.bind_group = device.create_bind_group(desc);
  return out;
}

void WireframeMaterial::rasterise_as_lines(quorvel_render::render_resource::pipeline::RenderPipelineDescriptor& descriptor) {
  descriptor.primitive.polygon_mode = gpu::PolygonMode::Line;
  // A pipeline without a depth state has no bias to set and only changes its polygon mode.
  if (descriptor.depth_stencil) {
    descriptor.depth_stencil->bias.slope_scale = 1.0f;
    // Taking the maximum keeps a stronger bias already in the descriptor: 0 becomes 2, but 5 stays
    // 5. The slope scale is overwritten regardless.
    descriptor.depth_stencil->bias.constant = std::max(descriptor.depth_stencil->bias.constant, LINE_DEPTH_BIAS);
  }
}

// Reads the default colour once; later edits arrive through global_color_changed(). The inserted
// resource must exist before the update systems run, since they take it as Res.
void setup_global_wireframe_material(Commands commands, ResMut<Materials> materials, Res<WireframeConfig> config) {
  auto handle = materials->add(WireframeMaterial{config->default_color.to_linear()});
  commands.insert_resource(GlobalWireframeMaterial{std::move(handle)});
}

// Edits the shared asset in place, so its handle stays valid and entities holding it change colour
// without their components being touched. The run condition watches the whole config, so flipping
// `global` also rewrites the colour, harmlessly.
void global_color_changed(Res<WireframeConfig> config, ResMut<Materials> materials,
                          Res<GlobalWireframeMaterial> global_material) {
  if (WireframeMaterial* shared = materials->get_mut(global_material->handle.id())) {
    shared->color = config->default_color.to_linear();
  }
}

void wireframe_color_changed(
    ResMut<Materials> materials,
    Query<std::tuple<quorvel_ecs::Mut<WireframeMaterialComponent>, const WireframeColor&>,
          std::tuple<With<Wireframe>, Changed<WireframeColor>>>
        changed) {
  for (auto [component, color] : changed) {
    // The current handle may be the shared one, if the entity was marked before it had a colour.
    // Editing that asset would recolour every other holder, so this entity is pointed at a new
    // material instead.
    component->handle = materials->add(WireframeMaterial{color.color.to_linear()});
  }
}

// Removals are queued before inserts, so an entity that lost and regained its marker while it had
// no material still ends up with one. The `marked` filter skips entities that already have the
// component, which stops a new asset being added for them on every update.
void apply_wireframe_material(
    Commands commands, ResMut<Materials> materials,
    Query<std::tuple<Entity, Option<const WireframeColor&>>,
          std::tuple<With<Wireframe>, Without<NoWireframe>, Without<WireframeMaterialComponent>>>
        marked,
    Query<Entity, std::tuple<With<NoWireframe>, With<WireframeMaterialComponent>>> refused,
    quorvel_ecs::removal_detection::RemovedComponents<Wireframe> unmarked, Res<GlobalWireframeMaterial> global_material,
    Query<Entity> living) {
  // An entity with both markers is refused here and never marked above, so it stays without
  // a wireframe instead of gaining and losing it on alternate updates. A despawned entity's
  // removal is read too: there is nothing left to take the material from.
  unmarked.read([&](Entity e) {
    // If the global switch is on, an unmarked mesh matches `bare` in
    // apply_global_wireframe_material() once this removal is applied, and gets a material back
    // there.
    if (living.contains(e)) commands.entity(e).template remove<WireframeMaterialComponent>();
  });
  for (Entity e : refused) commands.entity(e).template remove<WireframeMaterialComponent>();
  std::vector<std::pair<Entity, WireframeMaterialComponent>> inserts;
  for (auto [e, color] : marked) inserts.emplace_back(e, WireframeMaterialComponent{material_for(color, *materials, *global_material)});
  commands.insert_or_spawn_batch(std::move(inserts));
}

// Handles only meshes with neither marker; the others belong to apply_wireframe_material(). It
// needs no change condition: meshes spawned while the switch is on show up in `bare`, and once all
// are covered the loop has nothing to do.
void apply_global_wireframe_material(
    Commands commands, Res<WireframeConfig> config,
    Query<std::tuple<Entity, Option<const WireframeColor&>>,
          std::tuple<With<Mesh3d>, Without<Wireframe>, Without<NoWireframe>, Without<WireframeMaterialComponent>>>
        bare,
    Query<Entity, std::tuple<With<Mesh3d>, Without<Wireframe>, Without<NoWireframe>, With<WireframeMaterialComponent>>>
        covered,
    Res<GlobalWireframeMaterial> global_material, ResMut<Materials> materials) {
  if (config->global) {
    std::vector<std::pair<Entity, WireframeMaterialComponent>> inserts;
    for (auto [e, color] : bare) {
      inserts.emplace_back(e, WireframeMaterialComponent{material_for(color, *materials, *global_material)});
    }
    commands.insert_or_spawn_batch(std::move(inserts));
  } else {
    // `covered` excludes `Wireframe`, so turning the switch off leaves individually marked meshes
    // drawn.
    for (Entity e : covered) commands.entity(e).template remove<WireframeMaterialComponent>();
  }
}

void WireframePlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  namespace conditions = quorvel_ecs::schedule::condition::common_conditions;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(WIREFRAME_SHADER_LOW), "engine/quorvel_pbr/wireframe.cpp", "render/wireframe.wgsl",
      WIREFRAME_WGSL);
  app.register_type<Wireframe>()
      .register_type<NoWireframe>()
      .register_type<WireframeConfig>()
      .register_type<WireframeColor>()
      .register_type_with(&register_wireframe_type_data);
  // The config has to be present before the startup system reads its default colour.
  app.init_resource<WireframeConfig>();
  app.add_plugins(quorvel_pbr::material::MaterialPlugin<WireframeMaterial>{true, true});
  app.add_systems(quorvel_app::main_schedule::Startup{}, SystemConfigs(make_system<&setup_global_wireframe_material>()));
  // Only the shared recolouring is gated on a config change; the other systems narrow their work
  // through queries. The chain runs the marker system before the global one, while the two colour
  // systems have no order relative to it here.
  app.add_systems(
      quorvel_app::main_schedule::Update{},
      SystemConfigs::group(
          SystemConfigs(make_system<&global_color_changed>())
              .run_if(make_system<&conditions::resource_changed<WireframeConfig>>()),
          SystemConfigs(make_system<&wireframe_color_changed>()),
          SystemConfigs::group(SystemConfigs(make_system<&apply_wireframe_material>()),
                               SystemConfigs(make_system<&apply_global_wireframe_material>()))
              .chain()));
}

void WireframePlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app or a device there is nothing to check, so the plugin stays usable in
  // an app that does not render.
  if (!render_app) return;
  const auto* device = render_app->world().get_resource<quorvel_render::renderer::RenderDevice>();
  if (!device) return;
  // Every pipeline specialised for this material asks for PolygonMode::Line, so a missing feature
  // stops the program here with a clear message.
  if (!gpu::contains(device->features(), gpu::Features::POLYGON_MODE_LINE)) {
    quorvel_utils::panic(
        "WireframePlugin needs line polygon mode, which this render device lacks: request the "
        "POLYGON_MODE_LINE feature, or leave the plugin out");
  }
}

}  // namespace quorvel_pbr::wireframe
