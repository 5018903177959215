/*
 * Wires text into an app. The plugin's build registers the font asset with its loader, the
 * reflected types and the shared resources, then the systems that work on them. In PostUpdate a
 * chain of systems carries 2D text from change detection through layout to bounds, and a system in
 * the render sub-app extracts the result. The built-in font goes in last, since it needs the asset
 * storage made at the start.
 */
#include "quorvel_text/quorvel_text.hpp"

#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_utils/panic.hpp"
#include "text/default_font.hpp"

namespace quorvel_text {

namespace {
using quorvel_ecs::reflect::component::register_reflected_component;
void register_text_types(quorvel_reflect::TypeRegistry& registry) {
  register_reflected_component<Text2d>(registry);
  register_reflected_component<TextFont>(registry);
  register_reflected_component<TextColor>(registry);
  register_reflected_component<TextSpan>(registry);
  register_reflected_component<TextBounds>(registry);
  register_reflected_component<TextLayout>(registry);
  register_reflected_component<ComputedTextBlock>(registry);
  // Registered as a plain type, not as a component like the ones above.
  registry.register_type<text::TextEntity>();
}
}  // namespace

void TextPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_asset::init_asset<Font>(app);
  app.register_type_with(&register_text_types);
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(font_loader::FontLoader{}));

  app.init_resource<FontAtlasSets>();
  app.init_resource<TextPipeline>();
  app.init_resource<pipeline::ShapingFontSystem>();
  app.init_resource<pipeline::GlyphRasterCache>();
  app.init_resource<text_access::TextIterScratch>();
  app.init_resource<text2d::PendingBlocks>();

  // The chain fixes the order: change detection comes before the layout that depends on it, and
  // bounds come after, so they match this frame's layout. Running after animation lets animated
  // values show in the same frame.
  app.add_systems(
      quorvel_app::main_schedule::PostUpdate{},
      SystemConfigs::group(
          SystemConfigs(make_system<&font_atlas_set::remove_dropped_font_atlas_sets>()),
          SystemConfigs(make_system<&text::detect_text_needs_rerender<Text2d>>()),
          SystemConfigs(make_system<&text2d::update_text2d_layout>())
              .ambiguous_with(quorvel_render::camera::camera_system::CameraUpdateSystem{}),
          SystemConfigs(make_system<&text2d::calculate_bounds_text2d>())
              .in_set(quorvel_render::view::visibility::VisibilitySet::CalculateBounds()))
          .chain()
          .in_set(Update2dText{})
          .after(quorvel_animation::Animation{}));
  // Placed in Last so that the cache is trimmed after the layouts of PostUpdate have used it.
  app.add_systems(quorvel_app::main_schedule::Last{}, SystemConfigs(make_system<&pipeline::trim_shaping_cache>()));

  // An app without a render sub-app still lays text out and only goes without extraction.
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    render_app->add_systems(
        quorvel_render::ExtractSchedule{},
        SystemConfigs(make_system<&text2d::extract_text2d_sprite>())
            .after(quorvel_sprite::SpriteSet(quorvel_sprite::SpriteSet::Value::ExtractSprites)));
  }

  std::span<const std::uint8_t> embedded = ::text::default_font();
  auto font = Font::from_bytes(std::vector<std::uint8_t>(embedded.begin(), embedded.end()));
  if (font.is_err()) quorvel_utils::panic(std::string(::text::debug_name(font.error())));
  // Stored under the invalid id, so text whose font handle has that id finds this font instead of
  // failing with FontNotFound.
  app.world().resource<quorvel_asset::Assets<Font>>().insert(quorvel_asset::id::AssetId<Font>::invalid(),
                                                                  std::move(font).value());
}

}  // namespace quorvel_text
