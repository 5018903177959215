/*
 * Finds, for every located pointer, the sprites under it and reports them as one `PointerHits`
 * event. Visible sprites are gathered and sorted by depth once per run, then shared by all
 * pointers. Each pointer picks a camera, becomes a line segment in world space, and is tested in
 * each sprite's own space, where the sprite is a flat rectangle at z = 0. The walk goes from high
 * z to low and stops at the first hit that blocks what lies below, so the sort has to come before
 * the tests.
 */
#include "quorvel_sprite/picking_backend.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_picking/quorvel_picking.hpp"

namespace quorvel_sprite::picking_backend {

namespace {

using quorvel_math::Vec3;

// Borrows its pointers from the components the query yields, so an entry must not outlive the
// system call that made it. A null `behavior` means the entity has no `PickingBehavior`.
struct PickableSprite {
  Entity entity;
  const sprite::Sprite* sprite;
  const GlobalTransform* transform;
  const quorvel_picking::PickingBehavior* behavior;
};

bool affine_has_nan(const quorvel_math::Affine3A& a) {
  const Vec3 parts[] = {a.matrix3.x_axis.to_vec3(), a.matrix3.y_axis.to_vec3(), a.matrix3.z_axis.to_vec3(),
                        a.translation.to_vec3()};
  for (const Vec3& v : parts)
    if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) return true;
  return false;
}

// The hit box's size, or nothing when the image it depends on is not loaded.
std::optional<quorvel_math::Vec2> sprite_extents(const sprite::Sprite& s,
                                                 const quorvel_asset::Assets<quorvel_image::image::Image>& images,
                                                 const quorvel_asset::Assets<sprite::TextureAtlasLayout>& layouts) {
  // A custom size needs no asset, so such a sprite can be hit before its image is loaded.
  if (s.custom_size) return *s.custom_size;
  const quorvel_image::image::Image* image = images.get(s.image.id());
  if (!image) return std::nullopt;
  const quorvel_math::Vec2 image_size{float(image->width()), float(image->height())};
  if (!s.texture_atlas) return image_size;
  const sprite::TextureAtlasLayout* layout = layouts.get(s.texture_atlas->layout.id());
  // A missing layout or an index past its end falls back to the whole image, whereas `sprite_aabb`
  // gives no box in that case.
  if (!layout || s.texture_atlas->index >= layout->textures.size()) return image_size;
  const sprite::URect& r = layout->textures[s.texture_atlas->index];
  // A region from (32, 0) to (64, 48) gives 32 by 48.
  return quorvel_math::Vec2{float(r.max.x - r.min.x), float(r.max.y - r.min.y)};
}

}  // namespace

void sprite_picking(PickingPointers pointers, PickingCameras cameras, PickingPrimaryWindows primary_window,
                    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                    quorvel_ecs::Res<quorvel_asset::Assets<sprite::TextureAtlasLayout>> texture_atlas_layout,
                    PickingSprites sprites, quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> output) {
  std::vector<PickableSprite> list;
  for (auto [entity, s, transform, behavior, visibility] : sprites) {
    // NaN has to go before the sort: a NaN z would break the strict weak ordering
    // `std::stable_sort` requires.
    if (affine_has_nan(transform.affine()) || !visibility.get()) continue;
    list.push_back({entity, &s, &transform, behavior});
  }
  // Larger z comes first, and sprites with equal z keep the order in which the query gave them.
  std::stable_sort(list.begin(), list.end(), [](const PickableSprite& a, const PickableSprite& b) {
    return a.transform->affine().translation.z > b.transform->affine().translation.z;
  });
  std::optional<Entity> primary;
  if (auto w = primary_window.single()) primary = w.value().get();

  for (auto [pointer_id, pointer_location] : pointers) {
    if (!pointer_location.location) continue;
    const quorvel_picking::pointer::Location& location = *pointer_location.location;
    const quorvel_render::camera::Camera* camera = nullptr;
    const GlobalTransform* camera_transform = nullptr;
    const quorvel_render::camera::OrthographicProjection* projection = nullptr;
    Entity camera_entity;
    for (auto [e, c, t, p] : cameras) {
      if (!c.is_active) continue;
      const auto target = c.target.normalize(primary);
      // Both sides are compared in normalized form, with `primary` passed in to resolve the
      // camera's target.
      if (!target || !(*target == location.target)) continue;
      camera = &c;
      camera_transform = &t;
      projection = &p;
      camera_entity = e;
      break;
    }
    if (!camera) continue;
    quorvel_math::Vec2 offset{0.0f, 0.0f};
    if (const auto& info = camera->computed.target_info) {
      if (camera->viewport) {
        // The viewport position is in physical pixels, so it is divided by the scale: 200 pixels
        // at scale 2 shift the pointer by 100.
        offset = {float(camera->viewport->physical_position.x) / info->scale_factor,
                  float(camera->viewport->physical_position.y) / info->scale_factor};
      }
    }
    const quorvel_math::Vec2 viewport_position{location.position.x - offset.x, location.position.y - offset.y};
    auto ray = quorvel_render::camera::camera::viewport_to_world_ray(*camera, *camera_transform, viewport_position);
    if (!ray) continue;
    const Vec3 start = ray.value().origin;
    const float length = projection->far - projection->near;
    const Vec3 end{start.x + ray.value().direction.x * length, start.y + ray.value().direction.y * length,
                   start.z + ray.value().direction.z * length};
    const quorvel_math::Affine3A camera_inverse = camera_transform->affine().inverse();

    std::vector<std::pair<Entity, quorvel_picking::backend::HitData>> hits;
    for (const PickableSprite& ps : list) {
      const auto extents = sprite_extents(*ps.sprite, *images, *texture_atlas_layout);
      // A negative or NaN size has no box.
      if (!extents || !(extents->x >= 0.0f) || !(extents->y >= 0.0f)) continue;
      const quorvel_math::Vec2 anchor = ps.sprite->anchor.as_vec();
      const quorvel_math::Vec2 half{extents->x / 2.0f, extents->y / 2.0f};
      // The anchor is a fraction of the size, measured from the rectangle's middle. With anchor
      // (-0.5, -0.5) and size 100 by 50 the centre is (50, 25), so the box spans 0 to 100 and 0 to
      // 50.
      const quorvel_math::Vec2 centre{-anchor.x * extents->x, -anchor.y * extents->y};
      const quorvel_math::Affine3A& world = ps.transform->affine();
      // Moving the segment into local space lets one axis-aligned test serve rotated and scaled
      // sprites too.
      const quorvel_math::Affine3A local = world.inverse();
      const Vec3 a = local.transform_point3(start);
      const Vec3 b = local.transform_point3(end);
      // A segment parallel to the sprite's plane never crosses it at a single point, and would
      // divide by zero below.
      if (a.z == b.z) continue;
      // `t` is the fraction of the segment at which local z reaches 0: from a.z = 10 to b.z = -990
      // it is 10 / 1000 = 0.01.
      const float t = (0.0f - a.z) / (b.z - a.z);
      // Written as a negation so that a NaN `t` is rejected along with crossings outside the
      // segment.
      if (!(t >= 0.0f && t <= 1.0f)) continue;
      const float px = a.x * (1.0f - t) + b.x * t;
      const float py = a.y * (1.0f - t) + b.y * t;
      const bool inside = centre.x - half.x <= px && px <= centre.x + half.x && centre.y - half.y <= py &&
                          py <= centre.y + half.y;
      if (!inside) continue;
      if (hits.empty()) hits.reserve(4);
      const Vec3 position = world.transform_point3(Vec3{px, py, 0.0f});
      // View space looks along negative z, so this is the distance past the near plane: near 0 and
      // view z -5 give depth 5.
      const float depth = -projection->near - camera_inverse.transform_point3(position).z;
      const Vec3 normal = world.matrix3.z_axis.to_vec3().normalize();
      hits.push_back({ps.entity, quorvel_picking::backend::HitData{camera_entity, depth, position, normal}});
      // A sprite without a `PickingBehavior` blocks. One that does not block is still recorded,
      // and the walk goes on to the sprites behind it.
      const bool blocks = !ps.behavior || ps.behavior->should_block_lower;
      if (blocks) break;
    }
    // Sent even when `hits` is empty, once for each pointer that got a camera and a ray.
    output.send(quorvel_picking::backend::PointerHits{pointer_id, std::move(hits), float(camera->order)});
  }
}

void SpritePickingPlugin::build(quorvel_app::App& app) {
  // The picking plugins may come later, or never; the hits queue must exist either way.
  app.add_event<quorvel_picking::backend::PointerHits>();
  // Joining the `Backend` set lets any ordering configured on that set apply to this system.
  app.add_systems(quorvel_app::PreUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&sprite_picking>())
                      .in_set(quorvel_picking::PickingSet::Backend()));
}

}  // namespace quorvel_sprite::picking_backend
