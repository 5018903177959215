/*
 * Checks that registering a type on an App fills the AppTypeRegistry resource in its world,
 * together with the types of its fields. The cases read the registry through a handle copied out
 * of the world, which shares its contents with the app's own. Cart is registered by a plugin or
 * directly, and its entry is then looked up by type id, full path and short path. The last case
 * starts from an app without the resource, where registering panics.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/testing.hpp"

namespace regapp {
// Reached through Cart's fields in the plugin case; its spokes member in turn brings in the vector
// type, two levels below Cart.
struct Wheel {
  float radius = 1.0f;
  std::vector<int> spokes;
};
struct Cart {
  Wheel front;
  Wheel back;
  std::string label;
};
class CartPlugin final : public quorvel_app::PluginBase<CartPlugin> {
 public:
  // Names Cart alone, so any entry for Wheel or the vector must come from following the fields.
  void build(quorvel_app::App& app) override { app.register_type<Cart>(); }
};
}  // namespace regapp
QUORVEL_REFLECT(regapp::Wheel, radius, spokes);
QUORVEL_REFLECT(regapp::Cart, front, back, label);
QUORVEL_TYPE(regapp::CartPlugin);

namespace register_type_test_local {
namespace {
namespace qr = quorvel_reflect;
using quorvel_app::App;
using quorvel_ecs::reflect::AppTypeRegistry;

TEST(RegisterType, TheNewAppHoldsTheRegistryWithThePrimitives) {
  App app;
  const AppTypeRegistry* registry = app.world().get_resource<AppTypeRegistry>();
  ASSERT_NE(registry, nullptr);
  EXPECT_NE(registry->read()->get(qr::type_id<unsigned>()), nullptr);
  EXPECT_NE(registry->read()->get_with_type_path("char"), nullptr);
  EXPECT_EQ(App::empty().world().get_resource<AppTypeRegistry>(), nullptr);
}

TEST(RegisterType, APluginRegistersItsTypesAndTheirFieldTypes) {
  App app;
  const AppTypeRegistry held = app.world().resource<AppTypeRegistry>();
  app.add_plugins(regapp::CartPlugin{});
  auto registry = held.read();  // the copy taken before sees the registration
  const qr::TypeRegistration* cart = registry->get(qr::type_id<regapp::Cart>());
  ASSERT_NE(cart, nullptr);
  // Comparing addresses shows that both paths lead to the very entry found by type id, not to an
  // equal copy.
  EXPECT_EQ(registry->get_with_type_path("regapp::Cart"), cart);
  EXPECT_EQ(registry->get_with_short_type_path("Cart"), cart);
  EXPECT_EQ(&cart->type_info(), &qr::type_info_of<regapp::Cart>());
  EXPECT_NE(registry->get_with_type_path("regapp::Wheel"), nullptr);
  EXPECT_NE(registry->get_with_type_path("alloc::vec::Vec<i32>"), nullptr);
}

TEST(RegisterType, RegisteringAgainLeavesTheRegistryUnchanged) {
  App app;
  app.register_type<regapp::Cart>();
  AppTypeRegistry held = app.world().resource<AppTypeRegistry>();
  const std::size_t len = held.read()->len();
  // The read() result is a temporary that ends with this statement, so it isn't held while
  // register_type runs below; the pointer is kept to compare the entry's address.
  const qr::TypeRegistration* first = held.read()->get(qr::type_id<regapp::Cart>());
  const std::size_t data = first->data_len();
  // Both are repeats, since Wheel came in with Cart's fields; a second entry would raise len, and
  // a rebuilt one could change the address or data_len.
  app.register_type<regapp::Cart>().register_type<regapp::Wheel>();
  EXPECT_EQ(held.read()->len(), len);
  EXPECT_EQ(held.read()->get(qr::type_id<regapp::Cart>()), first);
  EXPECT_EQ(first->data_len(), data);
}

TEST(RegisterType, WithoutTheRegistryTheProgramStops) {
  App app = App::empty();
  EXPECT_PANIC(app.register_type<regapp::Cart>(),
               "Requested resource quorvel_ecs::reflect::AppTypeRegistry does not exist in the `World`.\n"
               "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
               "                Resources are also implicitly added via `app.add_event`,\n"
               "                and can be added by plugins.");
}

}  // namespace
}  // namespace register_type_test_local
