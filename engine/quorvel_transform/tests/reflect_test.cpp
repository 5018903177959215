/*
 * Checks that adding the transform plugin makes its components known to the App's type registry,
 * and that values can be built from text through that registry. No app is updated here, so
 * registration has to be complete when add_plugins returns. The helper read carries text through
 * the deserializer and then through the type's own conversion to a concrete value.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace reflect_test_local {
namespace {
namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

quorvel_app::App app_with_plugin() {
  quorvel_app::App app;
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  return app;
}

// The value read from `text` as T, through the registry.
template <class T>
std::optional<T> read(const qr::TypeRegistry& registry, std::string_view text) {
  // T must already be registered, as the result of the look-up is dereferenced without a check.
  const qr::TypeRegistration& r = *registry.get(qr::type_id<T>());
  auto reader = notation::Reader::open(text).unwrap();
  auto value = qr::TypedValueDeserializer(r, registry).deserialize(reader);
  if (value.is_err()) {
    ADD_FAILURE() << value.error().display_format();
    return std::nullopt;
  }
  // What the deserializer returns need not be a T, so T's conversion data builds one from it; an
  // empty box means the value did not fit.
  qr::Box out = r.data<qr::ReflectFromReflect>()->from_reflect(*value.value());
  if (!out) return std::nullopt;
  // Copied into the optional, because the box and its content end with this function.
  return *out->try_as_concrete<T>();
}

TEST(TransformReflection, ThePluginRegistersBothTransformsAndTheirFieldTypes) {
  quorvel_app::App app = app_with_plugin();
  auto registry = app.world().resource<AppTypeRegistry>().read();
  const qr::TypeRegistration* t = registry->get_with_type_path("quorvel_transform::components::transform::Transform");
  ASSERT_NE(t, nullptr);
  // Compares addresses: both names must lead to the same registration, not to two alike.
  EXPECT_EQ(registry->get_with_short_type_path("Transform"), t);
  EXPECT_EQ(*t->type_info().type_paths().module_path(), "quorvel_transform::components::transform");
  EXPECT_TRUE(t->contains<qr::ReflectDefault>());
  EXPECT_NE(registry->get_with_short_type_path("GlobalTransform"), nullptr);
  // The test registers none of these itself, so they must come in with the plugin.
  for (std::string_view path : {"quorvel_math::Vec3", "quorvel_math::Quat", "quorvel_math::Affine3A",
                                "quorvel_math::Mat3A", "quorvel_math::Vec3A"}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
}

TEST(TransformReflection, ATransformReadFromNotation) {
  quorvel_app::App app = app_with_plugin();
  auto registry = app.world().resource<AppTypeRegistry>().read();
  EXPECT_EQ(read<Transform>(*registry,
                            "(translation: (1.0, 2.0, 3.0), rotation: (0.0, 0.0, 1.0, 0.0), "
                            "scale: (2.0, 2.0, 2.0))"),
            (Transform{{1, 2, 3}, Quat{0, 0, 1, 0}, {2, 2, 2}}));
  // Only a translation: the rest stays the identity's.
  EXPECT_EQ(read<Transform>(*registry, "(translation: (4.0, 5.0, 6.0))"), Transform::from_xyz(4, 5, 6));
  // Nine numbers give the three identity axes and the last three the translation, hence the
  // equality with from_xyz(7, 8, 9).
  EXPECT_EQ(read<GlobalTransform>(*registry, "((1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9))"),
            GlobalTransform::from_xyz(7, 8, 9));
  // Missing fields are filled in above, but a list is the wrong kind of value and gives no
  // Transform at all.
  EXPECT_FALSE(qr::from_reflect<Transform>(qr::DynamicList()).has_value());
}

TEST(TransformReflection, AnEarlierRegistrationIsKept) {
  quorvel_app::App app;
  app.register_type<Transform>();
  // The address is kept to show that adding the plugin leaves this entry in place.
  const qr::TypeRegistration* first = app.world().resource<AppTypeRegistry>().read()->get(qr::type_id<Transform>());
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  EXPECT_EQ(app.world().resource<AppTypeRegistry>().read()->get(qr::type_id<Transform>()), first);
}

}  // namespace
}  // namespace reflect_test_local
