/*
 * Checks label interning: equal labels of one type lead to one stored address, while another type
 * or another value leads to another. The label types declared first are registered with
 * QUORVEL_TYPE and then interned by the tests, mostly through the shared intern functions. Two
 * tests build an interner of their own, since they check its size and count hashes or copies from
 * an empty start. Those counts live in global atomics, which a test sets to zero before it uses
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/intern.hpp"
#include "quorvel_ecs/schedule/schedule_label.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_utils/type_path.hpp"

namespace label_test {

using quorvel_ecs::schedule::schedule_label::intern_schedule_label;
using quorvel_ecs::schedule::schedule_label::ScheduleLabel;
using quorvel_ecs::schedule::schedule_label::ScheduleLabelBase;
using namespace quorvel_ecs::schedule::set;

struct Update final : ScheduleLabelBase<Update> {};
struct PostUpdate final : ScheduleLabelBase<PostUpdate> {};

struct Physics final : SystemSetBase<Physics> {};
struct Rendering final : SystemSetBase<Rendering> {};

// A set with a field, its own equality, hash and debug text.
struct Layer final : SystemSetBase<Layer> {
  explicit Layer(std::string n) : name(std::move(n)) {}
  std::string name;
  bool operator==(const Layer& o) const { return name == o.name; }
  // Must feed the same data that operator== compares: two equal layers have to hash alike, or
  // interning would not find the stored one.
  void hash_fields(quorvel_ecs::label::LabelHasher& h) const { h.write(name); }
  std::string debug_text(bool) const { return "Layer(" + name + ")"; }
};

// Stands in for a function system's type.
struct SetupOverlayCamera {};
struct OtherSystem {};

// Counts how often its hash is computed.
std::atomic<int> hash_calls{0};
struct Counted final : SystemSetBase<Counted> {
  // The counter is a global because this method is const. Nothing is written to the hasher, as
  // there are no fields to tell apart.
  void hash_fields(quorvel_ecs::label::LabelHasher&) const { ++hash_calls; }
};
struct CountedToo final : SystemSetBase<CountedToo> {
  void hash_fields(quorvel_ecs::label::LabelHasher&) const { ++hash_calls; }
};

// Counts its copies: interning keeps exactly one.
std::atomic<int> race_copies{0};
struct Raced final : SystemSetBase<Raced> {
  // Declaring the copy constructor below suppresses the implicit default one, which Raced{} needs.
  Raced() = default;
  // With this declared there is no implicit move constructor either, so constructing from a
  // temporary is counted here too.
  Raced(const Raced&) : SystemSetBase<Raced>() { ++race_copies; }
};

}  // namespace label_test

QUORVEL_TYPE(label_test::Update);
QUORVEL_TYPE(label_test::PostUpdate);
QUORVEL_TYPE(label_test::Physics);
QUORVEL_TYPE(label_test::Rendering);
QUORVEL_TYPE(label_test::Counted);
QUORVEL_TYPE(label_test::CountedToo);
QUORVEL_TYPE(label_test::Raced);
// Registers the type under a given name instead of its C++ one; SystemTypeSet's debug text is
// checked against this exact string.
QUORVEL_TYPE_AS(label_test::SetupOverlayCamera,
                "quorvel_ecs::system::function_system::FunctionSystem<fn(quorvel_ecs::system::"
                "commands::Commands), velmora::overlay::camera::setup_overlay_camera>");
QUORVEL_TYPE(label_test::OtherSystem);

namespace label_test {
namespace {

using quorvel_ecs::component::type_id_of;

TEST(Interning, UnitLabelsInternToOneAddressPerType) {
  const auto a = intern_schedule_label(Update{});
  const auto b = intern_schedule_label(Update{});
  const auto c = intern_schedule_label(PostUpdate{});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a, c);
  EXPECT_EQ(a->describe(), "Update");
  using Handle = quorvel_ecs::schedule::schedule_label::InternedScheduleLabel;
  // Equal handles must hash alike, or hashed containers would hold the same label twice.
  EXPECT_EQ(std::hash<Handle>{}(a), std::hash<Handle>{}(b));

  // The member function and the free function must reach the same stored set.
  EXPECT_EQ(Physics{}.intern(), intern_system_set(Physics{}));
  EXPECT_NE(Physics{}.intern(), Rendering{}.intern());
}

TEST(Interning, EqualsComparesTypeThenValue) {
  // Neither unit type has fields, yet they are different labels.
  EXPECT_FALSE(Physics{}.equality_view().equals(Rendering{}.equality_view()));
  EXPECT_TRUE(Physics{}.equality_view().equals(Physics{}.equality_view()));
  EXPECT_TRUE(AnonymousSet(3).equals(AnonymousSet(3)));
  EXPECT_FALSE(AnonymousSet(3).equals(AnonymousSet(4)));
  EXPECT_FALSE(Layer("a").equals(Layer("b")));
  // The two layers are separate temporaries, so equal handles show that the value decides and not
  // the object's address.
  EXPECT_EQ(Layer("a").intern(), Layer("a").intern());
  EXPECT_NE(Layer("a").intern(), Layer("b").intern());
  EXPECT_EQ(Layer("a").intern()->describe(), "Layer(a)");
}

TEST(Interning, AnonymousSetsByNumber) {
  const auto zero = AnonymousSet(0).intern();
  const auto one = AnonymousSet(1).intern();
  EXPECT_NE(zero, one);
  EXPECT_EQ(AnonymousSet(0).intern(), zero);
  EXPECT_TRUE(zero->is_anonymous_set());
  EXPECT_FALSE(zero->system_type_id().has_value());
  EXPECT_EQ(one->describe(), "AnonymousSet(1)");
  // The expanded form puts the number on its own line, indented by four spaces and followed by a
  // comma.
  EXPECT_EQ(one->describe(true), "AnonymousSet(\n    1,\n)");
  EXPECT_FALSE(Physics{}.is_anonymous_set());
}

TEST(Interning, EmptyInternerSkipsTheSharedLookup) {
  quorvel_ecs::intern::LabelInterner<SystemSetLabel> interner;
  // Other uses of the two counting types may have raised the global, so the count starts afresh
  // here.
  hash_calls = 0;
  const auto first = interner.intern(Counted{});
  EXPECT_EQ(hash_calls, 1);  // only the stored copy is hashed
  EXPECT_EQ(interner.intern(Counted{}), first);
  EXPECT_EQ(hash_calls, 2);  // found under the shared lock
  const auto other = interner.intern(CountedToo{});
  EXPECT_EQ(hash_calls, 4);  // the shared probe (its hash serves the exclusive one), the copy
  EXPECT_NE(other, first);
  // Counted was interned twice but is stored once; CountedToo is the second entry.
  EXPECT_EQ(interner.size(), 2u);
}

TEST(Interning, ConcurrentFirstUseStoresOneCopy) {
  quorvel_ecs::intern::LabelInterner<SystemSetLabel> interner;  // fresh on every repeat
  race_copies = 0;
  constexpr int kThreads = 8;
  std::vector<const SystemSetLabel*> seen(kThreads, nullptr);
  // Holds the threads back until all are created, so that their first calls are likely to overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element, and the vector is read after the joins, so no
      // lock is needed.
      seen[i] = interner.intern(Raced{}).get();
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  for (const SystemSetLabel* p : seen) EXPECT_EQ(p, seen[0]);
  // Raced{} runs the default constructor, which does not count; the one copy is the stored label.
  EXPECT_EQ(race_copies, 1);
  EXPECT_EQ(interner.size(), 1u);
}

TEST(SystemTypeSet, DebugTextAndSystemTypeIdentity) {
  const SystemTypeSet<SetupOverlayCamera> set;
  const std::string name =
      "quorvel_ecs::system::function_system::FunctionSystem<fn(quorvel_ecs::system::commands::"
      "Commands), velmora::overlay::camera::setup_overlay_camera>";
  EXPECT_EQ(set.describe(), "SystemTypeSet(fn " + name + "())");
  EXPECT_EQ(set.describe(true), "SystemTypeSet(\n    fn " + name + "(),\n)");
  ASSERT_TRUE(set.system_type_id().has_value());
  EXPECT_EQ(*set.system_type_id(), type_id_of<SetupOverlayCamera>());
  // The set's own type is SystemTypeSet<SetupOverlayCamera>, which must not be mistaken for the
  // system it stands for.
  EXPECT_FALSE(set.type_identity() == type_id_of<SetupOverlayCamera>());
  EXPECT_FALSE(set.is_anonymous_set());
}

TEST(SystemTypeSet, DefaultSetsHoldTheOneInternedTypeSet) {
  const auto a = default_sets<SetupOverlayCamera>();
  const auto b = default_sets<SetupOverlayCamera>();
  const auto c = default_sets<OtherSystem>();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(a[0], c[0]);
  EXPECT_EQ(a[0], intern_system_set(SystemTypeSet<SetupOverlayCamera>()));
  EXPECT_EQ(*a[0]->system_type_id(), type_id_of<SetupOverlayCamera>());

  // Handles work as hash keys by identity.
  std::unordered_set<InternedSystemSet> keys(a.begin(), a.end());
  // b[0] equals the a[0] already in the set and adds nothing; c[0] is new, which makes two.
  keys.insert(b[0]);
  keys.insert(c[0]);
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace label_test
