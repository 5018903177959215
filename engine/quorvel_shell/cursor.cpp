#include "quorvel_shell/cursor.hpp"

#include <cmath>
#include <cstring>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_shell::cursor {

static_assert(quorvel_window::cursor::system_cursor_icon_count == shell::cursor_icon_count,
              "the window model and the shell name the same cursor shapes");

namespace {
constexpr const char* kTarget = "quorvel_shell::cursor";
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// Inserts the request unless the entity has gone in the meantime.
void queue_pending(quorvel_ecs::Commands& commands, Entity e, state::CursorRequest request) {
  commands.queue([e, request = std::move(request)](World& world) mutable {
    if (world.contains_entity(e)) world.entity_mut(e).insert(std::tuple{state::PendingCursor{std::move(request)}});
  });
}
}  // namespace

shell::CursorIcon to_shell(SystemCursorIcon icon) { return static_cast<shell::CursorIcon>(icon); }

std::optional<std::vector<std::uint8_t>> rgba_bytes(const quorvel_image::image::Image& image) {
  using F = gpu::TextureFormat;
  switch (image.texture_descriptor.format) {
    case F::Rgba8Unorm:
    case F::Rgba8UnormSrgb:
    case F::Rgba8Snorm:
    case F::Rgba8Uint:
    case F::Rgba8Sint: return image.data;
    case F::Rgba32Float: {
      if (image.data.size() % 4 != 0) return std::nullopt;
      std::vector<std::uint8_t> out(image.data.size() / 4);
      for (std::size_t i = 0; i < out.size(); ++i) {
        float v;
        std::memcpy(&v, image.data.data() + 4 * i, 4);
        float scaled = v * 255.0f;
        // NaN and negatives give 0, anything above 255 gives 255.
        out[i] = std::isnan(scaled) || scaled < 0.0f ? 0 : scaled > 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
      }
      return out;
    }
    default: return std::nullopt;
  }
}

void update_cursors(quorvel_ecs::Commands commands, CursorQuery windows,
                    quorvel_ecs::Res<state::CustomCursorCache> cache,
                    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                    quorvel_ecs::Local<std::set<Entity>> retry) {
  for (auto [e, icon] : windows) {
    bool retried = retry->erase(e) > 0;
    if (!retried && !icon.is_changed()) continue;
    if (const auto* shape = std::get_if<SystemCursorIcon>(&icon->value)) {
      queue_pending(commands, e, {state::CursorRequest::System{to_shell(*shape)}});
      continue;
    }
    const auto& picture = std::get<CustomCursor::Image>(std::get<CustomCursor>(icon->value).value);
    state::CustomCursorKey key = picture.handle.id();
    if (cache->cursors.count(key)) {
      queue_pending(commands, e, {state::CursorRequest::CachedCustom{key}});
      continue;
    }
    const quorvel_image::image::Image* image = images->get(key);
    if (!image) {
      QUORVEL_WARN(kTarget, "Cursor image ", picture.handle.debug_format(),
                   " is not loaded yet and couldn't be used. Trying again next frame.");
      retry->insert(e);
      continue;
    }
    std::optional<std::vector<std::uint8_t>> rgba = rgba_bytes(*image);
    if (!rgba) {
      QUORVEL_WARN(kTarget, "Cursor image ", picture.handle.debug_format(),
                   " not accepted because it's not rgba8 or rgba32float format");
      continue;
    }
    auto source = shell::CustomCursorSource::from_rgba(std::move(*rgba), static_cast<std::uint16_t>(image->width()),
                                                       static_cast<std::uint16_t>(image->height()),
                                                       picture.hotspot.first, picture.hotspot.second);
    if (source.is_err()) {
      QUORVEL_WARN(kTarget, "Cursor image ", picture.handle.debug_format(),
                   " is invalid: ", source.error().display_format());
      continue;
    }
    queue_pending(commands, e, {state::CursorRequest::NewCustom{key, std::move(source).value()}});
  }
}

void on_remove_cursor_icon(
    quorvel_ecs::observer::Trigger<quorvel_ecs::world::component_constants::OnRemove, CursorIcon> trigger,
    quorvel_ecs::Commands commands) {
  queue_pending(commands, trigger.target(), {state::CursorRequest::System{to_shell(SystemCursorIcon::Default)}});
}

namespace {
void register_cursor_data(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<CursorIcon>(quorvel_ecs::reflect::component::component_ops<CursorIcon>());
}
}  // namespace

void CursorPlugin::build(quorvel_app::App& app) {
  app.init_resource<state::CustomCursorCache>();
  app.register_type<CursorIcon>().register_type_with(&register_cursor_data);
  app.add_systems(quorvel_app::Last{}, quorvel_ecs::system::make_system<&update_cursors>());
  app.world().spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&on_remove_cursor_icon>()});
  app.world().flush();
}

}  // namespace quorvel_shell::cursor
