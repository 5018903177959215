#pragma once
// The immediate-mode GUI in the engine. `GuiPlugin` gives every window (and every
// `GuiRenderToImage` entity) a context, the primary window's before `Startup`; feeds the
// window's input to it after `InputSystem`; begins its frame before `Update` and ends it after;
// and draws the output in a render-graph pass after the last camera, onto the window's surface
// or the image. Show systems reach the contexts through the `GuiContexts` parameter.
#include <optional>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_gui/input.hpp"
#include "quorvel_time/time.hpp"

namespace quorvel_gui {

// The integration's systems, in the order they run within a frame.
class GuiSet final : public quorvel_ecs::schedule::set::SystemSetBase<GuiSet> {
 public:
  enum class Value : std::uint8_t {
    InitContexts = 0,  // PreStartup and PreUpdate: contexts for new windows and image targets
    ProcessInput,      // PreUpdate, after InputSystem: sizes, scales and input events
    BeginPass,         // PreUpdate: the frame begins
    ProcessOutput,     // PostUpdate: the frame ends and its output waits for extraction
  };
  constexpr explicit GuiSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const GuiSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

class GuiPlugin final : public quorvel_app::PluginBase<GuiPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

using ImageTargetQuery = quorvel_ecs::Query<std::tuple<GuiContext&, const GuiRenderToImage&>>;

// Image targets take the size of their image or texture view, at scale 1.
void update_image_target_sizes(
    ImageTargetQuery targets,
    std::optional<quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>>> images,
    std::optional<quorvel_ecs::Res<quorvel_render::camera::manual_texture_view::ManualTextureViews>> views);
// Begins every context's frame with the virtual clock's delta (1/60 s before the first), then
// notes what the contexts take (`GuiInputCapture`).
void begin_pass(quorvel_ecs::Query<GuiContext&> contexts, std::optional<quorvel_ecs::Res<quorvel_time::Time<>>> time,
                std::optional<quorvel_ecs::ResMut<GuiInputCapture>> capture);
// Ends every frame in progress; its output stays in the context for extraction.
void end_pass(quorvel_ecs::Query<GuiContext&> contexts);

}  // namespace quorvel_gui

QUORVEL_TYPE(quorvel_gui::GuiSet);
QUORVEL_TYPE(quorvel_gui::GuiPlugin);
QUORVEL_SYSTEM(quorvel_gui::update_image_target_sizes);
QUORVEL_SYSTEM(quorvel_gui::begin_pass);
QUORVEL_SYSTEM(quorvel_gui::end_pass);
