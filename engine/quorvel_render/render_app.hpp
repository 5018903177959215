#pragma once
// The render sub-application: its label, its two schedules and the sets of `Render`, and the
// extract step that lends the main world to the render world once per update.
#include <cstdint>
#include <memory>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/schedule/schedule_label.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_render::render_app {

using quorvel_ecs::World;

struct RenderApp final : quorvel_app::AppLabelBase<RenderApp> {};
struct ExtractSchedule final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<ExtractSchedule> {};
struct Render final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Render> {};

class RenderSystemSet final : public quorvel_ecs::schedule::set::SystemSetBase<RenderSystemSet> {
 public:
  enum class Value : std::uint8_t {
    ExtractCommands = 0,
    PrepareAssets,
    ManageViews,
    Queue,
    QueueMeshes,
    PhaseSort,
    Prepare,
    PrepareResources,
    PrepareResourcesFlush,
    PrepareBindGroups,
    Render,
    Cleanup,
    PostCleanup,
  };
  constexpr explicit RenderSystemSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const RenderSystemSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // The variant's name.
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

// The main world, lent to the render world for the length of the extract step. The main
// application keeps its world object meanwhile: worlds are not movable values here, so the
// lend is a borrow.
struct MainWorld {
  World* world = nullptr;
  World& get() const { return *world; }
};

// The spare world that stands for the main world; kept for parity with the lend.
struct ScratchMainWorld {
  std::shared_ptr<World> world = std::make_shared<World>();
};

// Applies the commands recorded by the systems of `ExtractSchedule`.
void apply_extract_commands(World& render_world);

}  // namespace quorvel_render::render_app

QUORVEL_TYPE(quorvel_render::render_app::RenderApp);
QUORVEL_TYPE(quorvel_render::render_app::ExtractSchedule);
QUORVEL_TYPE(quorvel_render::render_app::Render);
QUORVEL_TYPE(quorvel_render::render_app::RenderSystemSet);
QUORVEL_TYPE_AS(quorvel_render::render_app::MainWorld, "quorvel_render::MainWorld");
QUORVEL_TYPE(quorvel_render::render_app::ScratchMainWorld);
QUORVEL_SYSTEM(quorvel_render::render_app::apply_extract_commands);

namespace quorvel_render {
using render_app::ExtractSchedule;
using render_app::MainWorld;
using render_app::Render;
using render_app::RenderApp;
using render_app::RenderSystemSet;
using render_app::ScratchMainWorld;
}  // namespace quorvel_render
