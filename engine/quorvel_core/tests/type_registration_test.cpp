/*
 * Checks that adding the type registration plugin to an app makes `Name` and the types of its
 * fields available in the world's type registry, and that `Name` values rebuilt from reflected
 * data equal directly constructed ones. Two tests read the registry out of an app's world, one
 * works on a registration built without an app, and the last expects a panic from an app that
 * starts empty.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_utils/testing.hpp"

namespace type_registration_test_local {
namespace {
namespace qr = quorvel_reflect;
using quorvel_core::Name;
using quorvel_ecs::reflect::AppTypeRegistry;

TEST(TypeRegistrationPlugin, RegistersNameWithItsFieldTypes) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TypeRegistrationPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  const qr::TypeRegistration* name = registry->get_with_type_path("quorvel_core::name::Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->type_id(), qr::type_id<Name>());
  // Compares pointers: the short path has to lead to the very same registration as the full one.
  EXPECT_EQ(registry->get_with_short_type_path("Name"), name);
  const qr::TypeInfo& info = name->type_info();
  EXPECT_EQ(*info.type_paths().module_path(), "quorvel_core::name");
  EXPECT_EQ(*info.type_paths().package_name(), "quorvel_core");
  ASSERT_NE(info.as_struct(), nullptr);
  // Pins the order of the fields too, so swapping them fails here.
  EXPECT_EQ(info.as_struct()->index_of("hash"), 0u);
  EXPECT_EQ(info.as_struct()->index_of("name"), 1u);
  EXPECT_TRUE(name->contains<qr::ReflectFromPtr>());
  EXPECT_TRUE(name->contains<qr::ReflectFromReflect>());
  EXPECT_TRUE(name->contains<qr::ReflectDefault>());
  // The plugin's function names only `Name`, yet its string and integer field types must be found
  // as well.
  EXPECT_NE(registry->get_with_type_path("alloc::borrow::Cow<str>"), nullptr);
  EXPECT_NE(registry->get(qr::type_id<std::uint64_t>()), nullptr);
  EXPECT_EQ(*name->data<qr::ReflectDefault>()->make_default()->try_as_concrete<Name>(), Name());
}

TEST(TypeRegistrationPlugin, NameFromReflectedValuesKeepsItsHashTrue) {
  const qr::TypeRegistration registration = qr::registration_of<Name>();
  const auto& from = *registration.data<qr::ReflectFromReflect>();
  qr::DynamicStruct only_name;
  only_name.insert("name", std::string("Lamp"));
  qr::Box lamp = from.from_reflect(only_name);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(*lamp->try_as_concrete<Name>(), Name(std::string("Lamp")));

  // 42 is not the hash of "Lamp", and `other` is neither `hash` nor `name`. The result must carry
  // the hash that belongs to the string, and the extra entry must not make the conversion fail.
  qr::DynamicStruct stale;
  stale.insert("hash", std::uint64_t{42});
  stale.insert("name", std::string("Lamp"));
  stale.insert("other", 1.0f);
  EXPECT_EQ(from.from_reflect(stale)->try_as_concrete<Name>()->hash(), Name(std::string("Lamp")).hash());

  qr::DynamicStruct wrong;
  // A float cannot fill the integer hash and no name is given: the result is a default `Name`, not
  // null. Null is kept for a value of another shape, such as the tuple below.
  wrong.insert("hash", 1.5f);
  EXPECT_EQ(*from.from_reflect(wrong)->try_as_concrete<Name>(), Name());
  EXPECT_EQ(from.from_reflect(qr::DynamicTuple()), nullptr);

  Name existing(std::string("Old"));
  // The view writes through to `existing`, so the result is checked there.
  qr::Box view = qr::reflect_view(&existing);
  ASSERT_TRUE(view->try_apply(only_name).is_ok());
  EXPECT_EQ(existing, Name(std::string("Lamp")));
  EXPECT_TRUE(view->try_apply(qr::DynamicList()).is_err());
}

TEST(TypeRegistrationPlugin, NameReadsFromNotation) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TypeRegistrationPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  auto reader = notation::Reader::open("(hash: 7, name: \"Cube\")").unwrap();
  auto value = qr::TypedValueDeserializer(*registry->get(qr::type_id<Name>()), *registry).deserialize(reader);
  ASSERT_TRUE(value.is_ok()) << value.error().display_format();
  // The written hash 7 must not keep the rebuilt value from equalling a `Name` made from "Cube".
  qr::Box name = registry->get(qr::type_id<Name>())->data<qr::ReflectFromReflect>()->from_reflect(*value.value());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name->try_as_concrete<Name>(), Name(std::string("Cube")));
}

TEST(TypeRegistrationPlugin, WithoutTheRegistryTheBuildStops) {
  quorvel_app::App app = quorvel_app::App::empty();
  EXPECT_PANIC(app.add_plugins(quorvel_core::TypeRegistrationPlugin{}),
               "Requested resource quorvel_ecs::reflect::AppTypeRegistry does not exist in the `World`.\n"
               "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
               "                Resources are also implicitly added via `app.add_event`,\n"
               "                and can be added by plugins.");
}

}  // namespace
}  // namespace type_registration_test_local
