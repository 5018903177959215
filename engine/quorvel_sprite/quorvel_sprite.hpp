/*
 * Ties the sprite systems to the entities they act on and to the plugin that schedules them. The
 * query aliases carry much of the logic: `Mesh2dWithoutBounds` offers a mesh only until it has an
 * `Aabb`, while `SpritesNeedingBounds` offers a sprite again whenever its `Sprite` changes. Both
 * leave out entities marked `NoFrustumCulling`. `SpriteVisibilityClass` matches an entity that has
 * either a `Sprite` or a `SpriteSource`.
 */
#pragma once
// `SpritePlugin`: the sprite shaders, the atlas-layout asset type, the main-world bounds,
// slicing and visibility systems, and the render-world resources, draw function and systems.
#include <cstdint>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_sprite/sprite.hpp"

namespace quorvel_sprite {

using render::SpriteSource;

// A label for grouping systems. Two sets are the same when their values are equal, and since the
// hash is fed from that value alone, equal sets also hash alike. Keep the two in step if a field
// is added.
class SpriteSet final : public quorvel_ecs::schedule::set::SystemSetBase<SpriteSet> {
 public:
  // The numbers are what `hash_fields` writes, so each value needs a distinct one.
  enum class Value : std::uint8_t { ExtractSprites = 0, ComputeSlices = 1 };
  constexpr explicit SpriteSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const SpriteSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // Everything other than `ExtractSprites` prints as `ComputeSlices`, so a third value would need
  // its own branch here.
  std::string debug_text(bool) const { return value_ == Value::ExtractSprites ? "ExtractSprites" : "ComputeSlices"; }

 private:
  Value value_;
};

using SpriteVisibilityClass = quorvel_ecs::query::filter::Or<quorvel_ecs::With<Sprite>, quorvel_ecs::With<SpriteSource>>;

// Set `enable_picking_backend` before handing the plugin to the app, since `build` reads it once.
class SpritePlugin final : public quorvel_app::PluginBase<SpritePlugin> {
 public:
  // Adds the sprite back end of pointer picking.
  bool enable_picking_backend = true;
  void build(quorvel_app::App& app) override;
  // Does its work after `build`, and only in the render world.
  void finish(quorvel_app::App& app) override;
};

// The local box of a sprite of size (w, h) around its anchor, or none while its size is unknown.
std::optional<quorvel_render::primitives::Aabb> sprite_aabb(
    const Sprite& sprite, const quorvel_asset::Assets<quorvel_image::image::Image>& images,
    const quorvel_asset::Assets<TextureAtlasLayout>& layouts);

using quorvel_ecs::Commands;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using Mesh2dWithoutBounds =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::mesh::Mesh2d&>,
          std::tuple<quorvel_ecs::Without<quorvel_render::primitives::Aabb>,
                     quorvel_ecs::Without<quorvel_render::view::visibility::NoFrustumCulling>>>;
using SpritesNeedingBounds =
    Query<std::tuple<quorvel_ecs::Entity, const Sprite&>,
          std::tuple<quorvel_ecs::query::filter::Or<quorvel_ecs::Without<quorvel_render::primitives::Aabb>,
                                                    quorvel_ecs::Changed<Sprite>>,
                     quorvel_ecs::Without<quorvel_render::view::visibility::NoFrustumCulling>>>;
// Entities whose mesh, image or layout is not available are skipped without an error. New boxes
// appear only once the queued commands are applied, not during the run.
void calculate_bounds_2d(Commands commands, Res<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>> meshes,
                         Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                         Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts, Mesh2dWithoutBounds meshes_2d,
                         SpritesNeedingBounds sprites);

// `warned` is state private to this system; the asset-event version has none and gives no slicer
// warnings.
void compute_slices_on_sprite_change(
    Commands commands, Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
    Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts,
    Query<std::tuple<quorvel_ecs::Entity, const Sprite&>, quorvel_ecs::Changed<Sprite>> sprites,
    quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned);
// The reader supplies image events only, and of these just the added and modified kinds lead to
// work.
void compute_slices_on_asset_event(
    Commands commands,
    quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<quorvel_image::image::Image>> events,
    Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
    Res<quorvel_asset::Assets<TextureAtlasLayout>> layouts,
    Query<std::tuple<quorvel_ecs::Entity, const Sprite&>> sprites);

}  // namespace quorvel_sprite

QUORVEL_TYPE(quorvel_sprite::SpriteSet);
QUORVEL_TYPE(quorvel_sprite::SpritePlugin);
QUORVEL_SYSTEM(quorvel_sprite::calculate_bounds_2d);
// The name is spelled out by hand because it differs from the function's C++ path,
// `quorvel_sprite::compute_slices_on_sprite_change`. An explicit specialization must be declared
// before anything instantiates the template for this function, so it stays in the header beside
// the declaration.
template <>
struct quorvel_ecs::system::function_system::SystemNameOf<&quorvel_sprite::compute_slices_on_sprite_change> {
  static constexpr std::string_view value =
      "quorvel_sprite::texture_slice::computed_slices::compute_slices_on_sprite_change";
};
// Follows the same rule as the specialization above: renaming the function means changing the
// template argument, while the text stays as it is unless edited separately.
template <>
struct quorvel_ecs::system::function_system::SystemNameOf<&quorvel_sprite::compute_slices_on_asset_event> {
  static constexpr std::string_view value =
      "quorvel_sprite::texture_slice::computed_slices::compute_slices_on_asset_event";
};
