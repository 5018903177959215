/*
 * Supplies a fake system whose access, flags, result and body are plain members, so schedule
 * building and execution can be tested without real system functions. The name drives identity: it
 * is hashed into the type id, and the same hash ties a system to its type set, so two systems with
 * one name count as the same type. A test sets up the system, hands the owning pointer to a
 * schedule, and afterwards reads the counters through a raw pointer kept from make. Bodies must
 * accept a null world, because they get one whenever the system runs on a shared world.
 */
#pragma once
// Hand-made systems for the schedule tests: a name, an access record and flags chosen by the
// test, a body, and counters for runs, applications of deferred work and initialisations.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/world.hpp"

namespace schedule_test {

using quorvel_ecs::component::Tick;
using quorvel_ecs::component::TypeId;
using quorvel_ecs::query::access::Access;
using quorvel_ecs::schedule::set::InternedSystemSet;
using quorvel_ecs::world::World;

inline TypeId type_key(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  // The cast keeps the hash the same whether char is signed or not. Each byte is mixed in by xor
  // and then multiply, so the order of the letters matters.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // The second half is computed from the first, so two names that collide in h collide in the
  // whole id.
  return TypeId{h, h ^ 0x5bd1e995u};
}

// Stands for the system-type set of a test system: same name, same set.
class TestTypeSet final : public quorvel_ecs::schedule::set::SystemSetBase<TestTypeSet> {
 public:
  explicit TestTypeSet(std::string name) : name_(std::move(name)) {}
  // This is what separates a type set from a NamedSet, which does not override it. The id equals
  // type_identity() of a TestSystem with the same name.
  std::optional<TypeId> system_type_id() const override { return type_key(name_); }
  bool operator==(const TestTypeSet& other) const { return name_ == other.name_; }
  // Hashes exactly what operator== compares. The two must stay in step, or equal sets could be
  // interned as different ones.
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(std::string_view(name_)); }
  std::string debug_text(bool) const { return "SystemTypeSet(fn " + name_ + "())"; }

 private:
  std::string name_;
};

// A named set.
class NamedSet final : public quorvel_ecs::schedule::set::SystemSetBase<NamedSet> {
 public:
  explicit NamedSet(std::string name) : name_(std::move(name)) {}
  bool operator==(const NamedSet& other) const { return name_ == other.name_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(std::string_view(name_)); }
  std::string debug_text(bool) const { return name_; }

 private:
  std::string name_;
};

inline InternedSystemSet named(const std::string& name) { return NamedSet(name).intern(); }
inline InternedSystemSet type_set(const std::string& name) { return TestTypeSet(name).intern(); }

class TestSystem final : public quorvel_ecs::system::System {
 public:
  explicit TestSystem(std::string name) : name_(std::move(name)) {}

  // Settings, chainable before the system is handed over.
  TestSystem& reads(std::size_t id) {
    access.add_component_read(id);
    return *this;
  }
  TestSystem& writes(std::size_t id) {
    access.add_component_write(id);
    return *this;
  }
  TestSystem& reads_resource(std::size_t id) {
    access.add_resource_read(id);
    return *this;
  }
  TestSystem& writes_resource(std::size_t id) {
    access.add_resource_write(id);
    return *this;
  }

  std::string name() const override { return name_; }
  TypeId type_identity() const override { return type_key(name_); }
  const Access& declared_access() const override { return access; }
  // The same record as declared_access, so the full access is known from the start and
  // refresh_archetype_access has nothing to do.
  const Access& archetype_access() const override { return access; }
  // exclusive wins over send, and likewise over deferred below, so setting exclusive alone is
  // enough to get a consistent system.
  bool may_run_off_main_thread() const override { return send && !exclusive; }
  bool is_exclusive() const override { return exclusive; }
  bool has_deferred_work() const override { return deferred && !exclusive; }
  // There is no World& to pass on here, so the body gets null. Deferred work is left for a later
  // apply_deferred_work call.
  bool run_on_shared_world(quorvel_ecs::world::SharedWorldView world) override {
    ++runs;
    last_run_ = world.increment_change_tick();
    return body ? body(nullptr) : result;
  }
  bool run(World& world) override {
    ++runs;
    last_run_ = world.increment_change_tick();
    bool out = body ? body(&world) : result;
    // A direct run applies its deferred work on the spot, so on_apply fires here without raising
    // applies. That counter therefore shows only the applications made from outside.
    if (!exclusive && on_apply) on_apply();
    return out;
  }
  void apply_deferred_work(World&) override {
    ++applies;
    if (on_apply) on_apply();
  }
  void queue_deferred_work(quorvel_ecs::world::DeferredWorldView) override {}
  bool validate_params_on_shared_world(quorvel_ecs::world::SharedWorldView) override { return valid; }
  bool validate_params(World&) override { return valid; }
  void initialize(World&) override { ++inits; }
  void refresh_archetype_access(quorvel_ecs::world::SharedWorldView) override {}
  void age_last_run(Tick now) override {
    ++agings;
    quorvel_ecs::system::system::check_system_change_tick(last_run_, now, name_);
  }
  // The same set that type_set(name) returns, so a test can order against a system by its name
  // alone.
  std::vector<InternedSystemSet> default_sets() const override { return {type_set(name_)}; }
  Tick last_run() const override { return last_run_; }
  void set_last_run(Tick tick) override { last_run_ = tick; }

  Access access;
  bool exclusive = false;
  bool send = true;
  bool deferred = false;
  bool valid = true;
  bool result = false;  // what a condition yields without a body
  std::function<bool(World*)> body;
  std::function<void()> on_apply;
  // Atomic because a system may run off the main thread. The other counters change only in calls
  // that are not part of a shared-world run.
  std::atomic<int> runs{0};
  int applies = 0;
  int inits = 0;
  int agings = 0;

 private:
  std::string name_;
  Tick last_run_{0};
};

// A system and a pointer that stays valid while the schedule holds it.
struct Made {
  std::unique_ptr<TestSystem> owned;
  TestSystem* ptr;
};
inline Made make(const std::string& name) {
  auto owned = std::make_unique<TestSystem>(name);
  // Taken before the move. Moving a unique_ptr leaves the object where it is, so ptr stays good
  // for as long as the new owner lives.
  TestSystem* ptr = owned.get();
  return {std::move(owned), ptr};
}

// Has no body, so both ways of running it return value.
inline std::unique_ptr<TestSystem> condition(const std::string& name, bool value) {
  auto c = std::make_unique<TestSystem>(name);
  c->result = value;
  return c;
}

}  // namespace schedule_test
