/*
 * Declares the labels that name each schedule, the resources that hold their order and the plugin
 * that installs them. The labels are empty types, so identity comes from the type alone, while
 * FixedMainLoopSet carries a value that tells its three sets apart. Other code shapes a frame by
 * adding systems under a label or by editing an order resource.
 */
#pragma once
// The main schedule order: `Main` runs the start-up labels once, then the frame labels on
// every update; `FixedMain` runs the fixed-step labels once per whole fixed step.
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/schedule_label.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_app::main_schedule {

using quorvel_ecs::schedule::schedule_label::InternedScheduleLabel;
using quorvel_ecs::schedule::schedule_label::ScheduleLabel;
using quorvel_ecs::schedule::schedule_label::ScheduleLabelBase;
using quorvel_ecs::system::system_param::Local;
using quorvel_ecs::world::World;

// Main is both the label of the top schedule and the home of the system that runs in it. App sets
// it as the update schedule, so one App::update() leads to one run of run_main.
struct Main final : ScheduleLabelBase<Main> {
  // Runs the start-up labels on the first run, then the frame labels.
  static void run_main(World& world, Local<bool> ran);
};
// These three are run by Main on its first run, ahead of First, so what they set up is there for
// the first frame.
struct PreStartup final : ScheduleLabelBase<PreStartup> {};
struct Startup final : ScheduleLabelBase<Startup> {};
struct PostStartup final : ScheduleLabelBase<PostStartup> {};
// The event update is placed in this schedule, at the head of the default frame order, so the
// queues are rotated before later schedules read them.
struct First final : ScheduleLabelBase<First> {};
struct PreUpdate final : ScheduleLabelBase<PreUpdate> {};
// Sits between PreUpdate and Update by default, so fixed-step work of a frame is done before
// Update runs.
struct RunFixedMainLoop final : ScheduleLabelBase<RunFixedMainLoop> {};
struct Update final : ScheduleLabelBase<Update> {};
struct SpawnScene final : ScheduleLabelBase<SpawnScene> {};
struct PostUpdate final : ScheduleLabelBase<PostUpdate> {};
struct Last final : ScheduleLabelBase<Last> {};
// This schedule is not in the frame list of MainScheduleOrder. It keeps no start-up flag, so each
// run goes through the same labels.
struct FixedMain final : ScheduleLabelBase<FixedMain> {
  static void run_fixed_main(World& world);
};
// The five labels from here on mirror the frame's phases inside one fixed step and run in the
// order declared.
struct FixedFirst final : ScheduleLabelBase<FixedFirst> {};
struct FixedPreUpdate final : ScheduleLabelBase<FixedPreUpdate> {};
struct FixedUpdate final : ScheduleLabelBase<FixedUpdate> {};
struct FixedPostUpdate final : ScheduleLabelBase<FixedPostUpdate> {};
struct FixedLast final : ScheduleLabelBase<FixedLast> {};

// The sets of `RunFixedMainLoop`, chained in this order.
class FixedMainLoopSet final : public quorvel_ecs::schedule::set::SystemSetBase<FixedMainLoopSet> {
 public:
  enum class Value : std::uint8_t { BeforeFixedMainLoop = 0, FixedMainLoop = 1, AfterFixedMainLoop = 2 };
  constexpr explicit FixedMainLoopSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  // Equality and hash_fields use the same value, as hashed lookup needs: equal sets hash alike,
  // and the three values count as different sets although they share a type.
  bool operator==(const FixedMainLoopSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

// A world resource that Main reads on each run, so an edit made between updates applies from the
// next one.
struct MainScheduleOrder {
  // Starts as First, PreUpdate, RunFixedMainLoop, Update, SpawnScene, PostUpdate, Last. Nothing
  // filters duplicates: a label inserted twice is visited twice per update.
  std::vector<InternedScheduleLabel> labels;
  // Kept apart from the frame labels because it is walked once; a label inserted after that first
  // run is not visited.
  std::vector<InternedScheduleLabel> startup_labels;

  MainScheduleOrder();
  // Directly behind the first `after` of `labels`; panics when it is not there.
  void insert_after(const ScheduleLabel& after, const ScheduleLabel& schedule);
  // Directly in front of the first `before` of `startup_labels`; panics when it is not there.
  void insert_startup_before(const ScheduleLabel& before, const ScheduleLabel& schedule);
};

// Has no insert helpers, so its order is changed through the public vector.
struct FixedMainScheduleOrder {
  std::vector<InternedScheduleLabel> labels;
  FixedMainScheduleOrder();
};

class MainSchedulePlugin final : public plugin::PluginBase<MainSchedulePlugin> {
 public:
  // Needs no more than an app with a world: it creates the schedules and both order resources
  // itself. App's constructor adds this plugin, while App::empty() leaves it out.
  void build(app::App& app) override;
};

}  // namespace quorvel_app::main_schedule

// The labels, the set, both order resources and the plugin declared above each have an entry here;
// a new type of these kinds follows the same pattern.
QUORVEL_TYPE(quorvel_app::main_schedule::Main);
QUORVEL_TYPE(quorvel_app::main_schedule::PreStartup);
QUORVEL_TYPE(quorvel_app::main_schedule::Startup);
QUORVEL_TYPE(quorvel_app::main_schedule::PostStartup);
QUORVEL_TYPE(quorvel_app::main_schedule::First);
QUORVEL_TYPE(quorvel_app::main_schedule::PreUpdate);
QUORVEL_TYPE(quorvel_app::main_schedule::RunFixedMainLoop);
QUORVEL_TYPE(quorvel_app::main_schedule::Update);
QUORVEL_TYPE(quorvel_app::main_schedule::SpawnScene);
QUORVEL_TYPE(quorvel_app::main_schedule::PostUpdate);
QUORVEL_TYPE(quorvel_app::main_schedule::Last);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedMain);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedFirst);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedPreUpdate);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedUpdate);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedPostUpdate);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedLast);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedMainLoopSet);
QUORVEL_TYPE(quorvel_app::main_schedule::MainScheduleOrder);
QUORVEL_TYPE(quorvel_app::main_schedule::FixedMainScheduleOrder);
QUORVEL_TYPE(quorvel_app::main_schedule::MainSchedulePlugin);
// These are the two functions that build() turns into systems with make_system.
QUORVEL_SYSTEM(quorvel_app::main_schedule::Main::run_main);
QUORVEL_SYSTEM(quorvel_app::main_schedule::FixedMain::run_fixed_main);

namespace quorvel_app {
using main_schedule::First;
using main_schedule::FixedFirst;
using main_schedule::FixedLast;
using main_schedule::FixedMain;
using main_schedule::FixedMainLoopSet;
using main_schedule::FixedMainScheduleOrder;
using main_schedule::FixedPostUpdate;
using main_schedule::FixedPreUpdate;
using main_schedule::FixedUpdate;
using main_schedule::Last;
using main_schedule::Main;
using main_schedule::MainScheduleOrder;
using main_schedule::MainSchedulePlugin;
using main_schedule::PostStartup;
using main_schedule::PostUpdate;
using main_schedule::PreStartup;
using main_schedule::PreUpdate;
using main_schedule::RunFixedMainLoop;
using main_schedule::SpawnScene;
using main_schedule::Startup;
using main_schedule::Update;
}  // namespace quorvel_app
