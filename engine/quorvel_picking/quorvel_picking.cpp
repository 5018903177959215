/*
 * Wires picking into an application: it installs the settings, shared resources, event queues and
 * systems, and fixes the order of the stages in a frame. PickingPlugin puts itself into the world
 * as the settings resource, which the run conditions read each time they are evaluated. Within
 * PreUpdate the flow is input processing, back-end hits, focus, then the two closing stages.
 * InteractionPlugin fills the focus stage with its three chained systems, so it relies on
 * PickingPlugin for that stage's place and run condition. DefaultPickingPlugins adds the input
 * plugin and these two together.
 */
#include "quorvel_picking/quorvel_picking.hpp"

#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_time/plugin.hpp"

namespace quorvel_picking {

// The flag is ignored, so the pretty and the plain form are the same text.
std::string PickingSet::debug_text(bool) const {
  switch (value_) {
    case Value::Input: return "Input";
    case Value::PostInput: return "PostInput";
    case Value::ProcessInput: return "ProcessInput";
    case Value::Backend: return "Backend";
    case Value::Focus: return "Focus";
    case Value::PostFocus: return "PostFocus";
    case Value::Last: return "Last";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast; it keeps every
  // path returning a string.
  return "Last";
}

namespace {
// In this order: the settings, the behaviour switches, the four pointer components and the ray
// key; each brings its field types along.
void register_picking_types(quorvel_reflect::TypeRegistry& registry) {
  namespace ops = quorvel_ecs::reflect::component;
  ops::register_resource_ops<PickingPlugin>(registry);
  ops::register_component_ops<PickingBehavior>(registry);
  ops::register_component_ops<pointer::PointerId>(registry);
  ops::register_component_ops<pointer::PointerLocation>(registry);
  // A window target names its window's entity.
  registry.register_type_data<pointer::PointerLocation>(ops::entity_ref_remap_ops());
  ops::register_component_ops<pointer::PointerPress>(registry);
  ops::register_component_ops<pointer::PointerInteraction>(registry);
  // The sorted list holds hit entities, and each HitData a camera entity, so these ids need
  // remapping as well.
  registry.register_type_data<pointer::PointerInteraction>(ops::entity_ref_remap_ops());
  registry.register_type<backend::ray::RayId>();
}
}  // namespace

// Both switches must be true. They are read from the resource, so a change made while the program
// runs takes effect the next time the condition is evaluated.
bool PickingPlugin::input_should_run(quorvel_ecs::Res<PickingPlugin> settings) {
  return settings->is_input_enabled && settings->is_enabled;
}
bool PickingPlugin::focus_should_run(quorvel_ecs::Res<PickingPlugin> settings) {
  return settings->is_focus_enabled && settings->is_enabled;
}

void PickingPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::system::make_system;
  // Stores a copy. Later changes to the switches must be made on the resource, not on the plugin
  // object. Both run conditions take this resource as a parameter, so it has to exist before they
  // run.
  app.insert_resource(*this);
  app.init_resource<pointer::PointerMap>().init_resource<backend::ray::RayMap>();
  app.add_event<pointer::PointerInput>().add_event<backend::PointerHits>();
  // Back ends write hits side by side in one stage.
  quorvel_ecs::World& world = app.world();
  const auto hits_id = world.register_resource<quorvel_ecs::event::Events<backend::PointerHits>>();
  // The lookup on the next line needs the Schedules resource, which may not exist yet when this
  // plugin is built.
  if (!world.contains_resource<quorvel_ecs::schedule::schedule::Schedules>()) world.init_resource<quorvel_ecs::schedule::schedule::Schedules>();
  world.resource<quorvel_ecs::schedule::schedule::Schedules>().ignore_component_conflicts(hits_id);

  {
    std::vector<SystemConfigs> group;
    group.emplace_back(make_system<&pointer::update_pointer_map>());
    group.emplace_back(make_system<&pointer::PointerInput::receive>());
    // Rays are built from pointer locations, so this must follow receive; otherwise they would lag
    // one frame behind the input. The pointer map has no such tie and is left unordered.
    group.emplace_back(SystemConfigs(make_system<&backend::ray::RayMap::repopulate>())
                           .after(quorvel_ecs::schedule::function_sets::system_set<&pointer::PointerInput::receive>()));
    app.add_systems(quorvel_app::PreUpdate{}, SystemConfigs::group(std::move(group)).in_set(PickingSet::ProcessInput()));
  }
  {
    // Placed after the event update in First, so that input sent in these stages lands in the
    // queues after they have been advanced for the frame.
    std::vector<SystemSetConfigs> sets;
    sets.emplace_back(PickingSet::Input());
    sets.emplace_back(PickingSet::PostInput());
    app.configure_sets(quorvel_app::First{}, SystemSetConfigs::group(std::move(sets))
                                                 .after(quorvel_time::TimeSystem{})
                                                 .after(quorvel_app::event_registry::EventUpdates{})
                                                 .chain());
  }
  {
    // The chain makes each stage see the results of the one before. Backend, PostFocus and Last
    // carry no condition, so systems in them still run when is_enabled is false.
    std::vector<SystemSetConfigs> sets;
    sets.emplace_back(SystemSetConfigs(PickingSet::ProcessInput()).run_if(make_system<&PickingPlugin::input_should_run>()));
    sets.emplace_back(PickingSet::Backend());
    sets.emplace_back(SystemSetConfigs(PickingSet::Focus()).run_if(make_system<&PickingPlugin::focus_should_run>()));
    sets.emplace_back(PickingSet::PostFocus());
    sets.emplace_back(PickingSet::Last());
    app.configure_sets(quorvel_app::PreUpdate{}, SystemSetConfigs::group(std::move(sets)).chain());
  }
  app.register_type_with(&register_picking_types);
}

void InteractionPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using namespace events;
  app.init_resource<focus::HoverMap>().init_resource<focus::PreviousHoverMap>().init_resource<PointerState>();
  app.add_event<Pointer<Cancel>>()
      .add_event<Pointer<Click>>()
      .add_event<Pointer<Down>>()
      .add_event<Pointer<DragDrop>>()
      .add_event<Pointer<DragEnd>>()
      .add_event<Pointer<DragEnter>>()
      .add_event<Pointer<Drag>>()
      .add_event<Pointer<DragLeave>>()
      .add_event<Pointer<DragOver>>()
      .add_event<Pointer<DragStart>>()
      .add_event<Pointer<Move>>()
      .add_event<Pointer<Out>>()
      .add_event<Pointer<Over>>()
      .add_event<Pointer<Up>>();
  // The order carries the data: hovering is settled first, then events are sent from it, then the
  // interaction states are updated. Membership in Focus puts all three under focus_should_run.
  std::vector<SystemConfigs> chain;
  chain.emplace_back(make_system<&focus::update_focus>());
  chain.emplace_back(make_system<&pointer_events>());
  chain.emplace_back(make_system<&focus::update_interactions>());
  app.add_systems(quorvel_app::PreUpdate{}, SystemConfigs::group(std::move(chain)).chain().in_set(PickingSet::Focus()));
}

quorvel_app::plugin_group::PluginGroupBuilder DefaultPickingPlugins::build() const {
  return quorvel_app::plugin_group::PluginGroupBuilder::start<DefaultPickingPlugins>()
      .add(input::PointerInputPlugin{})
      .add(PickingPlugin{})
      .add(InteractionPlugin{});
}

}  // namespace quorvel_picking
