/*
 * Gives 2D meshes and sprites their local bounds, works out texture slices for sprites that need
 * them, and wires the sprite renderer into the app. The main-world systems never change entities
 * directly: they queue commands that insert an `Aabb` or `ComputedTextureSlices` later. Slices are
 * computed from two sides, when a sprite changes and when its image arrives or is modified, so
 * either may come first. `build` sets up the main world and then the render world if there is one,
 * and `finish` adds the pipeline afterwards.
 */
#include "quorvel_sprite/quorvel_sprite.hpp"

#include <cmath>
#include <unordered_set>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_core_pipeline/core_2d/draw_bounds.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_sprite/mesh2d/color_material.hpp"
#include "quorvel_sprite/mesh2d/mesh.hpp"
#include "quorvel_sprite/picking_backend.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_sprite {

using quorvel_image::image::Image;
using quorvel_render::primitives::Aabb;

// The size comes from the first source that applies: custom size, then `rect`, then the whole
// image or the atlas region. The first two need no loaded asset, and a `rect` takes precedence
// over an atlas.
std::optional<Aabb> sprite_aabb(const Sprite& sprite, const quorvel_asset::Assets<Image>& images,
                                const quorvel_asset::Assets<TextureAtlasLayout>& layouts) {
  Vec2 size;
  if (sprite.custom_size) {
    size = *sprite.custom_size;
  } else if (sprite.rect) {
    size = sprite.rect->size();
  } else if (!sprite.texture_atlas) {
    const Image* image = images.get(sprite.image.id());
    // Without a size there is no box. A sprite that has no `Aabb` yet stays in
    // `SpritesNeedingBounds` and is tried again on the next run.
    if (!image) return std::nullopt;
    size = {float(image->width()), float(image->height())};
  } else {
    const TextureAtlasLayout* layout = layouts.get(sprite.texture_atlas->layout.id());
    // The index check keeps the lookup below within the layout's textures.
    if (!layout || sprite.texture_atlas->index >= layout->textures.size()) return std::nullopt;
    const auto& r = layout->textures[sprite.texture_atlas->index];
    size = {float(r.max.x - r.min.x), float(r.max.y - r.min.y)};
  }
  const Vec2 a = sprite.anchor.as_vec();
  Aabb box;
  // The anchor point sits at the local origin, so the centre moves the opposite way. Size 100 by
  // 50 with anchor (0, 0.5) gives centre (0, -25) and half extents (50, 25), so y runs from -50 to
  // 0.
  box.center = quorvel_math::Vec3A(-a.x * size.x, -a.y * size.y, 0.0f);
  box.half_extents = quorvel_math::Vec3A(0.5f * size.x, 0.5f * size.y, 0.0f);
  return box;
}

namespace {
// The entity may be gone by the time the command runs, so it is looked up again then and a missing
// one is skipped. The box is captured by value because the caller's copy no longer exists at that
// point.
void insert_later(Commands& commands, quorvel_ecs::Entity entity, Aabb box) {
  commands.queue([entity, box](quorvel_ecs::World& world) {
    if (auto e = world.get_entity_mut(entity)) e->insert(box);
  });
}
// Same deferred pattern as `insert_later`, but the vector is moved into the closure and then out
// of it. The closure is `mutable` for that reason and can deliver its slices only once.
void insert_slices_later(Commands& commands, quorvel_ecs::Entity entity, std::vector<TextureSlice> slices) {
  commands.queue([entity, slices = std::move(slices)](quorvel_ecs::World& world) mutable {
    if (auto e = world.get_entity_mut(entity)) e->insert(ComputedTextureSlices{std::move(slices)});
  });
}
}  // namespace

void calculate_bounds_2d(Commands commands, Res<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>> meshes,
                         Res<quorvel_asset::Assets<Image>> images, Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts,
                         Mesh2dWithoutBounds meshes_2d, SpritesNeedingBounds sprites) {
  for (auto [entity, mesh_handle] : meshes_2d) {
    const quorvel_mesh::mesh::Mesh* mesh = meshes->get(mesh_handle.handle.id());
    // A mesh that is not loaded yet keeps its entity without an `Aabb`, so the query offers it
    // again on the next run.
    if (!mesh) continue;
    const auto* values = mesh->attribute(quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.id);
    if (!values) continue;
    const auto* positions = values->elements<std::array<float, 3>>();
    // Covers positions not available as three floats, and an empty list, which would make the read
    // of element 0 below invalid.
    if (!positions || positions->empty()) continue;
    // Starting from the first vertex rather than from zero keeps the origin out of the box when
    // the mesh does not reach it.
    std::array<float, 3> lo = (*positions)[0], hi = lo;
    for (const auto& p : *positions) {
      for (int k = 0; k < 3; ++k) {
        // `fmin` and `fmax` return the other operand when one is NaN, so a NaN coordinate does not
        // spread into the bounds. Vertices (0, 0, 0) and (2, -1, 0) give a low corner of (0, -1,
        // 0) and a high corner of (2, 0, 0).
        lo[k] = std::fmin(lo[k], p[k]);
        hi[k] = std::fmax(hi[k], p[k]);
      }
    }
    insert_later(commands, entity, Aabb::from_min_max({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}));
  }
  for (auto [entity, sprite] : sprites) {
    // Inserting replaces an existing `Aabb`, which is how a changed sprite gets its new box.
    if (auto box = sprite_aabb(sprite, *images, *layouts)) insert_later(commands, entity, *box);
  }
}

// Handles changes to the sprite itself. If its image is not loaded at that moment,
// `compute_slices_on_asset_event` picks the sprite up when the image is added.
void compute_slices_on_sprite_change(
    Commands commands, Res<quorvel_asset::Assets<Image>> images, Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts,
    Query<std::tuple<quorvel_ecs::Entity, const Sprite&>, quorvel_ecs::Changed<Sprite>> sprites,
    quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned) {
  for (auto [entity, sprite] : sprites) {
    // `Auto` sprites are drawn without computed slices, so both slice systems pass over them.
    if (sprite.image_mode.kind == SpriteImageMode::Kind::Auto) continue;
    // The entity's bits identify the sprite in `warned`, which is local to this system and
    // persists between its runs.
    if (sprite.image_mode.kind == SpriteImageMode::Kind::Sliced)
      warn_of_slicer(*warned, entity.to_bits(), sprite.image_mode.slicer);
    if (auto slices = compute_sprite_slices(sprite, *images, *layouts)) {
      insert_slices_later(commands, entity, std::move(*slices));
    }
  }
}

// Handles the other direction: the sprite is unchanged but the pixels it refers to are new. It
// therefore takes a query without a `Changed` filter and narrows it by image id.
void compute_slices_on_asset_event(Commands commands,
                                   quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<Image>> events,
                                   Res<quorvel_asset::Assets<Image>> images,
                                   Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts,
                                   Query<std::tuple<quorvel_ecs::Entity, const Sprite&>> sprites) {
  using Kind = quorvel_asset::event::AssetEvent<Image>::Kind;
  // A set, so that several events for one image lead to a single recomputation per sprite.
  std::unordered_set<quorvel_asset::id::AssetId<Image>> added;
  for (const auto& e : events.read()) {
    if (e.kind == Kind::Added || e.kind == Kind::Modified) added.insert(e.id);
  }
  // Avoids walking every sprite on runs where no image was added or modified.
  if (added.empty()) return;
  for (auto [entity, sprite] : sprites) {
    if (sprite.image_mode.kind == SpriteImageMode::Kind::Auto) continue;
    if (!added.contains(sprite.image.id())) continue;
    if (auto slices = compute_sprite_slices(sprite, *images, *layouts)) {
      insert_slices_later(commands, entity, std::move(*slices));
    }
  }
}

namespace {
using quorvel_ecs::reflect::component::register_reflected_component;
// Components go through `register_reflected_component`, while types that are only values inside
// them, such as `TextureSlicer`, are registered as plain types. A new reflected sprite type has to
// be added here.
void register_sprite_types(quorvel_reflect::TypeRegistry& registry) {
  register_reflected_component<Sprite>(registry);
  registry.register_type<SpriteImageMode>();
  registry.register_type<TextureSlicer>();
  register_reflected_component<Anchor>(registry);
  registry.register_type<TextureAtlas>();
  register_reflected_component<quorvel_render::mesh::Mesh2d>(registry);
  register_reflected_component<SpriteSource>(registry);
}
}  // namespace

void SpritePlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  namespace visibility = quorvel_render::view::visibility;
  constexpr std::string_view source = "engine/quorvel_sprite/quorvel_sprite.cpp";
  load_internal_shader(app, internal_shader_id(render::SPRITE_SHADER_LOW), source, "render/sprite.wgsl",
                       render::SPRITE_WGSL);
  load_internal_shader(app, internal_shader_id(render::SPRITE_VIEW_BINDINGS_SHADER_LOW), source,
                       "render/sprite_view_bindings.wgsl", render::SPRITE_VIEW_BINDINGS_WGSL);
  quorvel_asset::init_asset<TextureAtlasLayout>(app);
  quorvel_asset::reflect::register_reflected_asset<TextureAtlasLayout>(app);
  app.register_type_with(&register_sprite_types);
  app.add_plugins(mesh2d::mesh::Mesh2dRenderPlugin{});
  app.add_plugins(mesh2d::color_material::ColorMaterialPlugin{});
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<SpriteSource>{});
  // The flag is read here, so changing it after `build` has run has no effect.
  if (enable_picking_backend) app.add_plugins(picking_backend::SpritePickingPlugin{});

  // Both slice systems share the `ComputeSlices` set, so other systems can order themselves
  // against them as one. Visibility is checked by two separate instances, one for `Mesh2d`
  // entities and one for the sprite class.
  app.add_systems(
      quorvel_app::main_schedule::PostUpdate{},
      SystemConfigs::group(
          SystemConfigs(make_system<&calculate_bounds_2d>()).in_set(visibility::VisibilitySet::CalculateBounds()),
          SystemConfigs::group(SystemConfigs(make_system<&compute_slices_on_asset_event>()),
                               SystemConfigs(make_system<&compute_slices_on_sprite_change>()))
              .in_set(SpriteSet(SpriteSet::Value::ComputeSlices)),
          SystemConfigs::group(
              SystemConfigs(make_system<&visibility::check_visibility<quorvel_ecs::With<quorvel_render::mesh::Mesh2d>>>()),
              SystemConfigs(make_system<&visibility::check_visibility<SpriteVisibilityClass>>()))
              .in_set(visibility::VisibilitySet::CheckVisibility())));

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app, everything above still works; only the render-world setup is
  // skipped.
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // Each of these is inserted only if absent, so a resource that was put there earlier keeps its
  // contents.
  if (!rw.contains_resource<render::ImageBindGroups>()) rw.insert_resource(render::ImageBindGroups{});
  if (!rw.contains_resource<render::SpecializedSpritePipelines>()) rw.insert_resource(render::SpecializedSpritePipelines{});
  if (!rw.contains_resource<render::SpriteMeta>()) rw.insert_resource(render::SpriteMeta{});
  if (!rw.contains_resource<render::ExtractedSprites>()) rw.insert_resource(render::ExtractedSprites{});
  if (!rw.contains_resource<render::KeptSprites>()) rw.insert_resource(render::KeptSprites{});
  if (!rw.contains_resource<render::SpriteAssetEvents>()) rw.insert_resource(render::SpriteAssetEvents{});
  using Functions = quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::core_2d::Transparent2d>;
  auto* functions = rw.get_resource<Functions>();
  // The draw function list must exist in the render world before this point, so whatever inserts
  // it has to be added before `SpritePlugin`.
  if (!functions) {
    quorvel_utils::panic("DrawFunctions<quorvel_core_pipeline::core_2d::Transparent2d> must be added to the world as a "
                         "resource before adding render commands to it");
  }
  // Declared outside the block because the id is needed after the write lock has been released at
  // its end.
  quorvel_render::render_phase::DrawFunctionId id;
  {
    auto lock = functions->write();
    id = functions->internal().add(std::make_unique<render::DrawSprite>());
  }
  rw.insert_resource(render::SpriteDrawFunction{id});
  // The bounds function is tied to the same id as `DrawSprite`, so the two must be registered
  // together.
  quorvel_core_pipeline::core_2d::draw_bounds::add_transparent_2d_bounds(rw, id, &render::sprite_draw_bounds);

  using Set = quorvel_render::RenderSystemSet;
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs::group(SystemConfigs(make_system<&render::extract_sprites>())
                                                   .in_set(SpriteSet(SpriteSet::Value::ExtractSprites)),
                                               SystemConfigs(make_system<&render::extract_sprite_events>())));
  // The set of each system gives its stage in the frame: sprites are queued in one, and both kinds
  // of bind group are prepared in another.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&render::queue_sprites>()).in_set(Set(Set::Value::Queue)),
          SystemConfigs(make_system<&render::prepare_sprite_image_bind_groups>())
              .in_set(Set(Set::Value::PrepareBindGroups)),
          SystemConfigs(make_system<&render::prepare_sprite_view_bind_groups>())
              .in_set(Set(Set::Value::PrepareBindGroups))));
}

// The pipeline is made from the render world as it stands at this call, so whatever `from_world`
// reads must already be there. An existing pipeline is kept, and without a render sub-app nothing
// happens.
void SpritePlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  if (!rw.contains_resource<render::SpritePipeline>()) rw.insert_resource(render::SpritePipeline::from_world(rw));
}

}  // namespace quorvel_sprite
