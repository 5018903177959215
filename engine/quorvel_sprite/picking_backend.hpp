/*
 * Declares the plugin and the system behind sprite picking, with query aliases that fix which
 * entities the system sees. `PickingCameras` requires an `OrthographicProjection`, so cameras
 * without that component are never considered. `PickingSprites` requires `ViewVisibility` but
 * takes `PickingBehavior` as optional, which keeps sprites without one pickable.
 */
#pragma once
// The sprite back end of pointer picking: per pointer, a ray through the first active
// orthographic camera on the pointer's target, tested against every visible sprite's
// rectangle from the front-most backwards.
#include <optional>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_picking/backend.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_sprite::picking_backend {

using quorvel_ecs::Entity;
using quorvel_transform::components::global_transform::GlobalTransform;

// Carries no settings or state of its own. `SpritePlugin` adds it only while
// `enable_picking_backend` is true.
class SpritePickingPlugin final : public quorvel_app::PluginBase<SpritePickingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

using PickingPointers =
    quorvel_ecs::Query<std::tuple<const quorvel_picking::pointer::PointerId&, const quorvel_picking::pointer::PointerLocation&>>;
using PickingCameras = quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::camera::Camera&, const GlobalTransform&,
                                                     const quorvel_render::camera::OrthographicProjection&>>;
using PickingPrimaryWindows =
    quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>;
using PickingSprites =
    quorvel_ecs::Query<std::tuple<Entity, const sprite::Sprite&, const GlobalTransform&,
                                  quorvel_ecs::Option<const quorvel_picking::PickingBehavior&>,
                                  const quorvel_render::view::visibility::ViewVisibility&>>;

// Components and assets are only read; the single output is the event writer. The parameter types
// are what the system wrapper works from, so changing an alias changes the entities matched, and
// the definition in the source file must keep the same signature.
void sprite_picking(PickingPointers pointers, PickingCameras cameras, PickingPrimaryWindows primary_window,
                    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                    quorvel_ecs::Res<quorvel_asset::Assets<sprite::TextureAtlasLayout>> texture_atlas_layout,
                    PickingSprites sprites, quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> output);

}  // namespace quorvel_sprite::picking_backend

// Stands at global scope, after the namespace has closed, which is why the names are fully
// qualified.
QUORVEL_TYPE(quorvel_sprite::picking_backend::SpritePickingPlugin);
QUORVEL_SYSTEM(quorvel_sprite::picking_backend::sprite_picking);
