/*
 * Runs the 2D text layout in a real frame loop and records which entities it touched, so a test
 * can spawn text, step frames and ask what was laid out. The spawn helpers change the world at
 * once, but layout waits for the next update(). The recorder refills one shared list in each
 * frame, so laid_out() answers for the latest frame alone.
 */
#pragma once
// A headless app with the text plugin over the image and atlas-layout collections, fonts from
// Debian's DejaVu under fixed ids, and span trees built by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_window/window.hpp"
#include "text/tests/fonts.hpp"

namespace text_test {

using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_asset::id::AssetId;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_sprite::TextureAtlasLayout;
using namespace quorvel_text;

using ::text::testing::kDejaVu;
using ::text::testing::read_file;

inline Font load_font(const std::string& path) { return Font::from_bytes(read_file(path)).value(); }

// A fixed id of its own per number, never counted.
inline AssetId<Font> font_id(std::uint64_t n) {
  // The same number gives the same id on every call, so a test can name a font in a TextFont
  // before the font is in the collection, or without ever adding it.
  return AssetId<Font>(quorvel_asset::id::Uuid::from_u128(0x7e47, n));
}

// Entities laid out in the frame, seen right after the 2D text systems.
struct LaidOut {
  std::vector<Entity> entities;
};
// Relies on the layout system taking TextLayoutInfo mutably only for blocks it lays out. A block
// that still waits for its font is listed too, because that access comes before the result is
// known.
inline void record_laid_out(quorvel_ecs::ResMut<LaidOut> out,
                            quorvel_ecs::Query<Entity, quorvel_ecs::Changed<TextLayoutInfo>> changed) {
  // Without the clear, entities from earlier frames would still count as laid out.
  out->entities.clear();
  for (Entity e : changed) out->entities.push_back(e);
}

struct TextApp {
  quorvel_app::App app;

  // `asset_folder`: where the asset server reads files from.
  explicit TextApp(std::string asset_folder = "assets") {
    render_test::init_pools();
    render_test::init_io_pool();
    quorvel_asset::AssetPlugin assets;
    // Must be set before the plugin is moved into the app on the next line.
    assets.unprocessed_path = std::move(asset_folder);
    app.add_plugins(std::move(assets));
    quorvel_asset::init_asset<Image>(app);
    quorvel_asset::init_asset<TextureAtlasLayout>(app);
    app.add_plugins(TextPlugin{});
    app.init_resource<LaidOut>();
    using quorvel_ecs::schedule::config::SystemConfigs;
    // Ordered after the text set so the list shows this frame's layout rather than the one before.
    app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                    SystemConfigs(quorvel_ecs::system::make_system<&record_laid_out>()).after(Update2dText{}));
  }
  quorvel_ecs::World& world() { return app.world(); }
  Assets<Font>& fonts() { return world().resource<Assets<Font>>(); }
  Assets<Image>& images() { return world().resource<Assets<Image>>(); }
  Assets<TextureAtlasLayout>& layouts() { return world().resource<Assets<TextureAtlasLayout>>(); }

  Entity text(std::string s, TextFont font = {}) {
    return world().spawn(std::tuple{Text2d{std::move(s)}, std::move(font)}).id();
  }
  // The parent may be a root or another span, which is how deeper trees are built. The link is
  // made after the spawn and is what the walk up to the block follows.
  Entity span(Entity parent, std::string s, TextFont font = {}) {
    Entity e = world().spawn(std::tuple{TextSpan{std::move(s)}, std::move(font)}).id();
    quorvel_hierarchy::child_builder::attach_child(world(), parent, e);
    return e;
  }
  // Call it once per app: with two primary windows the layout falls back to a scale factor of 1.
  Entity window(float scale_factor) {
    quorvel_window::window::Window w;
    w.resolution.scale_factor = scale_factor;
    return world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
  }
  template <class C>
  C& get(Entity e) {
    // The entity must exist and hold C, since the result is dereferenced without a test.
    return *world().get_mut<C>(e);
  }
  bool laid_out(Entity e) {
    const auto& v = world().resource<LaidOut>().entities;
    return std::find(v.begin(), v.end(), e) != v.end();
  }
  // With several frames only the last one stays recorded: after update(2), a block laid out only
  // in the first frame gives false from laid_out().
  void update(int frames = 1) {
    for (int i = 0; i < frames; ++i) app.update();
  }
};

}  // namespace text_test

QUORVEL_TYPE(text_test::LaidOut);
QUORVEL_SYSTEM(text_test::record_laid_out);
