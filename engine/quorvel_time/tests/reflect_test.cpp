/*
 * Checks that the clocks and the timer can be found, built, patched and read from text through
 * reflection alone. The plugin fills the application's type registry, and the tests look types up
 * there by path or id, then use the registered type data to create values. Partial input matters
 * most here: dynamic structs and notation text name just some fields, and the rest must come from
 * the defaults.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_time/fixed.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_time/virt.hpp"

namespace reflect_test_local {
namespace {
namespace qr = quorvel_reflect;
using namespace quorvel_time;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_utils::Duration;

TEST(TimeReflection, ThePluginRegistersTheClocksTimerAndTheirFieldTypes) {
  quorvel_app::App app;
  app.add_plugins(TimePlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  // The list goes beyond the clocks to the types of their fields, down to the primitives, since a
  // field whose type is not registered could not be resolved by a registry lookup.
  for (std::string_view path :
       {"quorvel_time::time::Time", "quorvel_time::time::Time<quorvel_time::real::Real>",
        "quorvel_time::time::Time<quorvel_time::virt::Virtual>", "quorvel_time::time::Time<quorvel_time::fixed::Fixed>",
        "quorvel_time::timer::Timer", "()", "quorvel_time::real::Real", "quorvel_utils::Instant",
        "core::option::Option<quorvel_utils::Instant>", "quorvel_time::virt::Virtual", "quorvel_time::fixed::Fixed",
        "quorvel_utils::Duration", "f32", "f64", "quorvel_time::stopwatch::Stopwatch", "quorvel_time::timer::TimerMode",
        "bool", "u32"}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
  const qr::TypeRegistration& clock = *registry->get(qr::type_id<Time<virt::Virtual>>());
  EXPECT_TRUE(clock.contains<qr::ReflectFromPtr>());
  EXPECT_TRUE(clock.contains<qr::ReflectFromReflect>());
  EXPECT_TRUE(clock.contains<qr::ReflectDefault>());
  const qr::StructInfo* fields = clock.type_info().as_struct();
  ASSERT_NE(fields, nullptr);
  // Pins both the number and the order of the fields: the context comes first and the last wrapped
  // value sits at index 10.
  EXPECT_EQ(fields->field_len(), 11u);
  EXPECT_EQ(fields->field_names()[0], "context");
  EXPECT_EQ(fields->field_names()[10], "elapsed_secs_wrapped_f64");
  for (qr::TypeId clock_id : {qr::type_id<Time<>>(), qr::type_id<Time<real::Real>>(),
                              qr::type_id<Time<virt::Virtual>>(), qr::type_id<Time<fixed::Fixed>>()}) {
    // The clocks are resources and carry the operations for that; the timer below is plain data
    // and must not.
    EXPECT_TRUE(registry->get(clock_id)->contains<quorvel_ecs::reflect::ReflectedResourceOps>());
  }
  const qr::TypeRegistration& timer = *registry->get(qr::type_id<timer::Timer>());
  EXPECT_FALSE(timer.contains<quorvel_ecs::reflect::ReflectedResourceOps>());
  EXPECT_EQ(timer.type_info().as_struct()->field_names()[4], "times_finished_this_tick");
  // The registered default has to equal a directly constructed timer, so that both ways of making
  // one agree.
  EXPECT_EQ(*timer.data<qr::ReflectDefault>()->make_default()->try_as_concrete<timer::Timer>(), timer::Timer());
}

TEST(TimeReflection, ReflectedConstructionFillsWhatIsMissingWithTheDefaults) {
  qr::DynamicStruct context;
  // Only one context field is given. The 250 ms limit checked below shows that defaults are filled
  // in inside the nested struct too, not just at the top level.
  context.insert("paused", true);
  qr::DynamicStruct clock;
  clock.insert("context", qr::Box(std::make_unique<qr::DynamicStruct>(std::move(context))));
  clock.insert("wrap_period", Duration::from_secs(10));
  clock.insert("delta", 2.0f);  // of another type: stays zero
  std::optional<Time<virt::Virtual>> got = qr::from_reflect<Time<virt::Virtual>>(clock);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->context().paused);
  EXPECT_EQ(got->context().max_delta, Duration::from_millis(250));
  EXPECT_EQ(got->wrap_period(), Duration::from_secs(10));
  EXPECT_EQ(got->delta(), Duration::ZERO);
  // A value of the wrong shape, a list where a struct is needed, yields no clock at all, unlike a
  // single field of the wrong type, which is skipped.
  EXPECT_FALSE(qr::from_reflect<Time<>>(qr::DynamicList()).has_value());

  // Written through its view, the timer changes in place.
  timer::Timer t(Duration::from_secs(1), timer::TimerMode::Once);
  qr::Box view = qr::reflect_view(&t);
  qr::DynamicStruct patch;
  // Sets the flag with no tick, so the timer reports finished although no time has passed. The
  // view refers to `t` itself, which therefore has to outlive it.
  patch.insert("finished", true);
  ASSERT_TRUE(view->try_apply(patch).is_ok());
  EXPECT_TRUE(t.finished());
}

TEST(TimeReflection, AFixedClockReadsFromNotation) {
  quorvel_app::App app;
  app.add_plugins(TimePlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  // This variable does not hide the namespace of the same name: lookup of a name before `::`
  // ignores variables, so `fixed::Fixed` still resolves below.
  const qr::TypeRegistration& fixed = *registry->get(qr::type_id<Time<fixed::Fixed>>());
  auto reader = notation::Reader::open(
                    "(context: (timestep: (secs: 0, nanos: 5000000), overstep: (secs: 0, nanos: 0)), "
                    "wrap_period: (secs: 60, nanos: 0))")
                    .unwrap();
  // Reading takes two stages. The deserializer uses the registration to interpret the text, and
  // from_reflect then turns its result into a concrete clock, filling in the fields the text
  // leaves out. 5,000,000 nanos become the 5 ms timestep.
  auto value = qr::TypedValueDeserializer(fixed, *registry).deserialize(reader);
  ASSERT_TRUE(value.is_ok()) << value.error().display_format();
  qr::Box clock = fixed.data<qr::ReflectFromReflect>()->from_reflect(*value.value());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->try_as_concrete<Time<fixed::Fixed>>()->context().timestep, Duration::from_millis(5));
  EXPECT_EQ(clock->try_as_concrete<Time<fixed::Fixed>>()->wrap_period(), Duration::from_secs(60));
}

}  // namespace
}  // namespace reflect_test_local
