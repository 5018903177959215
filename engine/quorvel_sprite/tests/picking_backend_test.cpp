// The sprite back end in an application with the picking plugins: a mouse pointer over an
// orthographic camera on a 512x256 window, sprites by depth, anchors, behaviours and
// visibility, and the hits it reports.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_sprite/picking_backend.hpp"

namespace sprite_picking_test_local {
namespace {

using namespace quorvel_picking;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::event::Events;
using quorvel_math::Vec2;
using quorvel_math::Vec3;
using quorvel_sprite::sprite::Anchor;
using quorvel_sprite::sprite::Sprite;
using quorvel_transform::components::global_transform::GlobalTransform;

// Keeps the reported hits in a resource, where a test can read them once the update has finished.
struct Sent {
  std::vector<backend::PointerHits> events;
};
// Appends only, so several events in one update are all kept; the at method empties the list
// before each run.
void collect_hits(quorvel_ecs::event::EventReader<backend::PointerHits> hits, quorvel_ecs::ResMut<Sent> sent) {
  for (const auto& h : hits.read()) sent->events.push_back(h);
}

}  // namespace
}  // namespace sprite_picking_test_local

// Both registrations name their subject by its full path at global scope, ahead of the fixture
// that uses them as a resource and a system.
QUORVEL_TYPE(sprite_picking_test_local::Sent);
QUORVEL_SYSTEM(sprite_picking_test_local::collect_hits);

namespace sprite_picking_test_local {
namespace {

// Holds a whole application per test. The constructor builds the plugins, window and camera,
// sprite adds targets, and at moves the pointer, runs one update and returns that update's hits.
struct SpritePickingApp {
  App app;
  Entity window, camera;
  SpritePickingApp(std::int64_t order = 0) {
    // No window or input plugin is installed here, so the fixture registers the events the pointer
    // code reads.
    app.add_event<quorvel_window::event::WindowEvent>();
    app.add_event<quorvel_input::touch::TouchInput>();
    app.add_plugins(DefaultPickingPlugins{});
    app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
    app.add_plugins(quorvel_sprite::picking_backend::SpritePickingPlugin{});
    app.init_resource<Sent>();
    // Collecting in the focus stage of the same schedule lets at return the hits from the very
    // update that produced them.
    app.add_systems(quorvel_app::PreUpdate{},
                    quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&collect_hits>())
                        .in_set(PickingSet::Focus()));
    window = app.world().spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
    quorvel_render::camera::Camera c;
    c.order = order;
    // The computed target is filled in by hand, as the fixture adds no render plugin to work it
    // out from the window.
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{512, 256}, 1.0f};
    // One world unit per logical pixel, the window centred on the origin; depth 1 at z 1024.
    c.computed.clip_from_view = quorvel_math::Mat4::from_scale(Vec3{1.0f / 256.0f, 1.0f / 128.0f, 1.0f / 1024.0f});
    camera = app.world()
                 .spawn(std::tuple{std::move(c), GlobalTransform::IDENTITY,
                                   quorvel_render::camera::OrthographicProjection::for_2d()})
                 .id();
  }
  // The global transform and view visibility are set directly, so no propagation or visibility
  // pass is needed. The custom size gives the sprite a box without an image.
  Entity sprite(float x, float y, float z, Vec2 size, Anchor anchor = {}, bool visible = true) {
    Sprite s;
    s.custom_size = size;
    s.anchor = anchor;
    return app.world()
        .spawn(std::tuple{std::move(s),
                          GlobalTransform::from_xyz(x, y, z),
                          quorvel_render::view::visibility::ViewVisibility{visible}})
        .id();
  }
  // The pointer at a world point.
  std::vector<backend::PointerHits> at(float x, float y) {
    // Window coordinates start at the top left with y downwards, so world (0, 0) becomes (256,
    // 128) and world (-45, 0) becomes (211, 128).
    app.world().resource<Events<quorvel_window::event::WindowEvent>>().send(
        {quorvel_window::event::CursorMoved{window, {256.0f + x, 128.0f - y}, std::nullopt}});
    app.world().resource<Sent>().events.clear();
    app.update();
    return app.world().resource<Sent>().events;
  }
};

std::vector<Entity> entities(const backend::PointerHits& h) {
  std::vector<Entity> out;
  for (const auto& [e, hit] : h.hits) out.push_back(e);
  return out;
}

TEST(SpritePicking, FrontMostFirstCutAtTheFirstBlockingSprite) {
  SpritePickingApp p;
  // The back sprite spans x from -50 to 50 and the front one from -40 to 60, so x = 0 meets both
  // while x = -45 meets only the back. The nearest of all is invisible and must neither be
  // reported nor block.
  const Entity back = p.sprite(0, 0, 1, {100, 50});
  const Entity front = p.sprite(10, 0, 2, {100, 50});
  const Entity hidden = p.sprite(0, 0, 3, {100, 50}, {}, false);
  (void)hidden;
  auto events = p.at(0, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(entities(events[0]), (std::vector<Entity>{front}));
  const backend::HitData& hit = events[0].hits[0].second;
  EXPECT_EQ(hit.camera, p.camera);
  // Depth is measured from the near end of the camera's range, here 1000 minus the sprite's z of
  // 2, so a nearer sprite has a smaller depth.
  EXPECT_FLOAT_EQ(hit.depth, 998.0f);
  ASSERT_TRUE(hit.position && hit.normal);
  EXPECT_FLOAT_EQ(hit.position->z, 2.0f);
  EXPECT_FLOAT_EQ(hit.normal->z, 1.0f);
  EXPECT_EQ(events[0].order, 0.0f);

  // The first flag turns off blocking and the second keeps the sprite hoverable, so the front
  // sprite is still listed and the search goes on to the one behind.
  p.app.world().entity_mut(front).insert(std::tuple{PickingBehavior{false, true}});
  EXPECT_EQ(entities(p.at(0, 0)[0]), (std::vector<Entity>{front, back}));
  // A sprite the pointer misses does not block; nothing under the pointer is an empty list.
  EXPECT_EQ(entities(p.at(-45, 0)[0]), (std::vector<Entity>{back}));
  // World x 300 is window x 556, past the 512-pixel width, yet one event still arrives, with no
  // hits in it.
  EXPECT_TRUE(p.at(300, 0)[0].hits.empty());
  // The focus stage made the nearest the hovered one.
  p.at(0, 0);
  const auto& hovered = p.app.world().resource<focus::HoverMap>().map.at(pointer::PointerId::mouse());
  EXPECT_TRUE(hovered.contains(front) && hovered.contains(back));
}

TEST(SpritePicking, AnchorsPlaceTheBoxAndEdgesCount) {
  struct Case {
    Anchor anchor;
    float x, y;
    bool hit;
  };
  // For a 100x50 sprite at the origin, BottomLeft covers 0 to 100 by 0 to 50, Center covers -50 to
  // 50 by -25 to 25, and TopRight covers -100 to 0 by -50 to 0. Points exactly on a corner count
  // as hits.
  const Case cases[] = {
      {Anchor::of(Anchor::Kind::BottomLeft), 0, 0, true},     {Anchor::of(Anchor::Kind::BottomLeft), 100, 50, true},
      {Anchor::of(Anchor::Kind::BottomLeft), -0.5f, 10, false}, {Anchor::of(Anchor::Kind::Center), -50, -25, true},
      {Anchor::of(Anchor::Kind::Center), 50.5f, 0, false},     {Anchor::of(Anchor::Kind::TopRight), -100, -50, true},
      {Anchor::of(Anchor::Kind::TopRight), 1, 1, false},
  };
  for (const Case& c : cases) {
    // A fresh application for each case keeps earlier sprites from being hit.
    SpritePickingApp p;
    const Entity s = p.sprite(0, 0, 0, {100, 50}, c.anchor);
    auto events = p.at(c.x, c.y);
    ASSERT_EQ(events.size(), 1u);
    // The empty check comes first so that a miss is compared as false without indexing an empty
    // list.
    EXPECT_EQ(!events[0].hits.empty() && events[0].hits[0].first == s, c.hit)
        << int(c.anchor.kind) << " at " << c.x << "," << c.y;
  }
}

TEST(SpritePicking, UnloadedImagesNaNTransformsAndTheCameraOrder) {
  SpritePickingApp p(-1);
  Sprite loading;  // no custom size and no image asset: no box yet
  p.app.world().spawn(std::tuple{std::move(loading), GlobalTransform::IDENTITY,
                                 quorvel_render::view::visibility::ViewVisibility{true}});
  // A NaN z has no place in a depth order. The sprite must drop out without disturbing the valid
  // one at the same x and y.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Entity broken = p.sprite(0, 0, nan, {100, 50});
  (void)broken;
  const Entity ok = p.sprite(0, 0, -5, {10, 10});
  auto events = p.at(0, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(entities(events[0]), (std::vector<Entity>{ok}));
  // The event carries the camera's integer order as a float, negative values included.
  EXPECT_EQ(events[0].order, -1.0f);
  // No active orthographic camera on the pointer's window: no event at all.
  p.app.world().get_mut<quorvel_render::camera::Camera>(p.camera)->is_active = false;
  // Here the list of events itself is empty, unlike a miss, which gives one event without hits.
  EXPECT_TRUE(p.at(0, 0).empty());
}

}  // namespace
}  // namespace sprite_picking_test_local
