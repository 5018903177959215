#pragma once
// Cursor icons of windows: a system shape or a picture from an image asset. update_cursors turns
// new and changed icons into pending requests, which the runner puts on the OS windows.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world/component_constants.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_window/cursor.hpp"
#include "quorvel_window/window.hpp"
#include "shell/cursor.hpp"

namespace quorvel_shell::cursor {

using quorvel_window::SystemCursorIcon;

struct CustomCursor {
  struct Image {
    quorvel_asset::Handle<quorvel_image::image::Image> handle;
    std::pair<std::uint16_t, std::uint16_t> hotspot{0, 0};
    bool operator==(const Image&) const = default;
  };
  std::variant<Image> value;
  bool operator==(const CustomCursor&) const = default;
};

struct CursorIcon {
  std::variant<CustomCursor, SystemCursorIcon> value = SystemCursorIcon::Default;
  bool operator==(const CursorIcon&) const = default;
};

// The shell's shape of the same name.
shell::CursorIcon to_shell(SystemCursorIcon icon);

// The picture's bytes as RGBA8: rgba8 formats as they are, rgba32float scaled to bytes; nothing
// for any other format (or a float picture whose byte count is not a multiple of 4).
std::optional<std::vector<std::uint8_t>> rgba_bytes(const quorvel_image::image::Image& image);

using CursorQuery = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::Ref<CursorIcon>>,
                                       quorvel_ecs::With<quorvel_window::Window>>;
void update_cursors(quorvel_ecs::Commands commands, CursorQuery windows,
                    quorvel_ecs::Res<state::CustomCursorCache> cache,
                    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                    quorvel_ecs::Local<std::set<quorvel_ecs::Entity>> retry);

void on_remove_cursor_icon(
    quorvel_ecs::observer::Trigger<quorvel_ecs::world::component_constants::OnRemove, CursorIcon> trigger,
    quorvel_ecs::Commands commands);

class CursorPlugin final : public quorvel_app::plugin::PluginBase<CursorPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_shell::cursor

QUORVEL_TYPE(quorvel_shell::cursor::CustomCursor);
QUORVEL_REFLECT_OPAQUE(quorvel_shell::cursor::CursorIcon);
QUORVEL_REFLECT_DEFAULT(quorvel_shell::cursor::CursorIcon);
QUORVEL_TYPE(quorvel_shell::cursor::CursorPlugin);
QUORVEL_SYSTEM(quorvel_shell::cursor::update_cursors);
QUORVEL_SYSTEM(quorvel_shell::cursor::on_remove_cursor_icon);
