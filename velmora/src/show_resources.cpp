/*
 * Puts the show's shared state into the world, each resource built with its default values.
 * Systems meet through these single instances: the start-up steps fill some of them from files,
 * and later systems read and change the same objects.
 */
#include "velmora/src/show_resources.hpp"

#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/overlay/components.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora {

void insert_show_resources(quorvel_ecs::World& world) {
  using namespace scene3d::resources;
  world.insert_resource(quorvel_pbr::wireframe::WireframeConfig{});
  // The key light's shadows fall only on the black hole: most frames draw nothing that reads them.
  world.insert_resource(quorvel_pbr::light::ShadowMapsWhenRead{});
  world.insert_resource(ui::UiConfigs{});
  world.insert_resource(LoadingStatus{});
  world.insert_resource(PixelateSettings{});
  world.insert_resource(overlay::resources::AspectRatioConfig{});
  world.insert_resource(overlay::resources::GlobalOverlayToggle{});
  world.insert_resource(overlay::credits::CreditsAspectRatioConfig{});
  world.insert_resource(overlay::credits::CreditsState{});
  world.insert_resource(overlay::credits::AudioFinaleRuntime{});
  world.insert_resource(GlobalGuiToggle{});
  world.insert_resource(GuiTabState{});
  // Start-up lists the saved animations into this instance and may set it playing before the first
  // frame.
  world.insert_resource(AnimationTool{});
  world.insert_resource(AnimationToolSettings{});
  world.insert_resource(overlay::components::OverlayControllerSetup{});
  world.insert_resource(warp_stars::WarpStarsConfig{});
  // A separate instance from the NovaConfig held inside UiConfigs, so changing one does not by
  // itself change the other.
  world.insert_resource(nova::NovaConfig{});
  world.insert_resource(nova::NovaResetRequest{});
  world.insert_resource(scene3d::systems::NovaSkyboxState{});
  world.insert_resource(GlobalBloomSettings{});
  world.insert_resource(LightingSettings{});
  // Start-up fills in the entries and the total duration from the timeline file.
  world.insert_resource(MasterTimeline{});
}

}  // namespace velmora
