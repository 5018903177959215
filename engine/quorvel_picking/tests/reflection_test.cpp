// The picking types through the type registry: their fields by name, defaults, component and
// resource access, the ray key built from its reflected form, and a scene file of pointers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_window/event.hpp"

namespace picking_reflection_test {
namespace {

namespace qr = quorvel_reflect;
using namespace quorvel_picking;
using pointer::PointerId;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_render::camera::NormalizedRenderTarget;

// Each test builds its own app here, so a write to one app's resources, such as the switch patched
// further down, does not show up in another test. The function adds no window or input plugin
// itself, so it registers those two event types by hand, ahead of the picking plugins.
App picking_app() {
  App app;
  app.add_event<quorvel_window::event::WindowEvent>();
  app.add_event<quorvel_input::touch::TouchInput>();
  app.add_plugins(DefaultPickingPlugins{});
  return app;
}

// The names of a struct's fields, or of an enum's variants, in declaration order.
std::vector<std::string> names_of(const qr::TypeInfo& info) {
  // A type that is neither a struct nor an enum leaves this list empty, so comparing it with a
  // non-empty expected list fails cleanly.
  std::vector<std::string> out;
  if (const auto* s = info.as_struct()) {
    for (std::string_view n : s->field_names()) out.emplace_back(n);
  } else if (const auto* e = info.as_enum()) {
    // Only variant names are collected. What a variant carries, such as the number inside Touch,
    // is not compared here.
    for (std::size_t i = 0; i < e->variants.size(); ++i) out.emplace_back(e->variant_at(i)->name());
  }
  return out;
}

TEST(PickingReflection, EachTypeIsRegisteredWithItsFieldsAndTypeData) {
  App app = picking_app();
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  // One expected registration. The flags are compared for equality, so false means the type data
  // must be absent, not merely that it goes unchecked.
  struct Case {
    const char* path;
    std::vector<std::string> fields;
    bool component, resource, with_default;
  };
  using S = std::vector<std::string>;
  // Field lists are compared as vectors, so reordering a type's fields or variants fails here just
  // as renaming them does. Several of these path strings are also the component keys in the scene
  // text of the last test, so a changed path has to be changed there too.
  const std::vector<Case> cases = {
      {"quorvel_picking::PickingPlugin", S{"is_enabled", "is_input_enabled", "is_focus_enabled"}, false, true, true},
      {"quorvel_picking::input::PointerInputPlugin", S{"is_touch_enabled", "is_mouse_enabled"}, false, true, true},
      {"quorvel_picking::PickingBehavior", S{"should_block_lower", "is_hoverable"}, true, false, true},
      {"quorvel_picking::pointer::PointerId", S{"Mouse", "Touch", "Custom"}, true, false, true},
      {"quorvel_picking::pointer::PointerLocation", S{"location"}, true, false, true},
      {"quorvel_picking::pointer::PointerPress", S{"primary", "secondary", "middle"}, true, false, true},
      {"quorvel_picking::pointer::PointerInteraction", S{"sorted_entities"}, true, false, true},
      {"quorvel_picking::backend::ray::RayId", S{"camera", "pointer"}, false, false, false},
      // Field types, registered with the types that hold them.
      {"quorvel_picking::pointer::Location", S{"target", "position"}, false, false, false},
      {"quorvel_picking::backend::HitData", S{"camera", "depth", "position", "normal"}, false, false, false},
      {"quorvel_render::camera::camera::NormalizedRenderTarget", S{"Window", "Image", "TextureView"}, false, false,
       false},
  };
  for (const Case& c : cases) {
    // All cases share the same expectations below, so the path is attached to each failure message
    // to tell them apart.
    SCOPED_TRACE(c.path);
    const std::optional<qr::TypeId> id = registry->id_with_path(c.path);
    // This must be an ASSERT because the next line dereferences the id. An unregistered path
    // therefore ends the test and the cases after it do not run.
    ASSERT_TRUE(id);
    const qr::TypeRegistration* r = registry->get(*id);
    EXPECT_EQ(names_of(r->type_info()), c.fields);
    EXPECT_EQ(r->contains<ReflectedComponentOps>(), c.component);
    EXPECT_EQ(r->contains<ReflectedResourceOps>(), c.resource);
    EXPECT_EQ(r->contains<qr::ReflectDefault>(), c.with_default);
    EXPECT_TRUE(r->contains<qr::ReflectFromReflect>());
  }
}

TEST(PickingReflection, DefaultsAndFieldsReadThroughTheRegistry) {
  App app = picking_app();
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  // Gives null both when the path is not registered and when the type is registered without a
  // default, so callers check one pointer for either failure.
  const auto default_of = [&](const char* path) -> const qr::ReflectDefault* {
    const std::optional<qr::TypeId> id = registry->id_with_path(path);
    return id ? registry->get(*id)->data<qr::ReflectDefault>() : nullptr;
  };
  const qr::ReflectDefault* location_default = default_of("quorvel_picking::pointer::PointerLocation");
  const qr::ReflectDefault* interaction_default = default_of("quorvel_picking::pointer::PointerInteraction");
  ASSERT_TRUE(location_default && interaction_default);
  const qr::Box location = location_default->make_default();
  // The cast to Struct is unchecked and holds only while PointerLocation reflects as a struct.
  const auto* field = static_cast<const qr::Struct&>(*location).field("location");
  ASSERT_TRUE(field);
  // An optional field reflects as an enum with the variants None and Some, so an empty location is
  // seen here as the name "None".
  EXPECT_EQ(static_cast<const qr::Enum&>(*field).variant_name(), "None");
  const qr::Box interaction = interaction_default->make_default();
  const auto* sorted = static_cast<const qr::Struct&>(*interaction).field("sorted_entities");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(static_cast<const qr::List&>(*sorted).len(), 0u);

  // A located pointer's fields, by name down to the target's entity.
  const Entity window = Entity::from_raw_parts(3, 0);
  pointer::PointerLocation at{pointer::Location{NormalizedRenderTarget::window(window), {5.0f, 6.0f}}};
  // The view is made from the address of the local value, which is declared first and so outlives
  // it.
  const qr::Box view = qr::reflect_view(&at);
  const auto& loc = static_cast<const qr::Enum&>(*static_cast<const qr::Struct&>(*view).field("location"));
  // Stops the test on None, which would have no payload for the field_at(0) call below to return.
  ASSERT_EQ(loc.variant_name(), "Some");
  // Index 0 is the payload of Some, here the Location, whose own fields are then reached by name.
  const auto& inner = static_cast<const qr::Struct&>(*loc.field_at(0));
  const auto& target = static_cast<const qr::Enum&>(*inner.field("target"));
  EXPECT_EQ(target.variant_name(), "Window");
  EXPECT_EQ(inner.field("position")->try_as_concrete<quorvel_math::Vec2>()->y, 6.0f);
}

TEST(PickingReflection, ResourceDataReadsAndWritesTheLiveSwitches) {
  App app = picking_app();
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  // The resource is reached through its path and type data, without the C++ type being named until
  // the final checks.
  const auto* ops = registry->get(*registry->id_with_path("quorvel_picking::input::PointerInputPlugin"))
                        ->data<ReflectedResourceOps>();
  ASSERT_TRUE(ops);
  const qr::Box read = ops->reflect(app.world());
  ASSERT_TRUE(read);
  EXPECT_EQ(*static_cast<const qr::Struct&>(*read).field("is_mouse_enabled")->try_as_concrete<bool>(), true);
  // A partial patch: it names one field only. After the write, is_mouse_enabled is false while
  // is_touch_enabled must still be true, so leaving a field out must not clear it.
  qr::DynamicStruct patch;
  patch.insert("is_mouse_enabled", false);
  ops->write_reflected(app.world(), patch, *registry);
  // Reads the typed resource from the world again, so the test sees the live value and not the
  // reflected box taken earlier.
  EXPECT_FALSE(app.world().resource<input::PointerInputPlugin>().is_mouse_enabled);
  EXPECT_TRUE(app.world().resource<input::PointerInputPlugin>().is_touch_enabled);
}

TEST(PickingReflection, RayIdsAndHitsComeBackFromTheirReflectedForm) {
  App app = picking_app();
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  const backend::ray::RayId ray{Entity::from_raw_parts(4, 1), PointerId::touch(9)};
  const qr::Box dynamic = qr::to_dynamic(*qr::reflect_box(ray));
  // Makes sure the concrete type is really gone, so the value built below has to be put together
  // from the reflected fields.
  ASSERT_TRUE(dynamic->is_dynamic());
  const auto* from = registry->get(*registry->id_with_path("quorvel_picking::backend::ray::RayId"))
                         ->data<qr::ReflectFromReflect>();
  const qr::Box built = from->from_reflect(*dynamic);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built->try_as_concrete<backend::ray::RayId>(), ray);

  // One optional is filled and the other empty, so both states go through the round trip. The
  // depth 0.25 is exact in binary, which makes plain equality fit.
  const backend::HitData hit{Entity::from_raw_parts(2, 0), 0.25f, quorvel_math::Vec3{1, 2, 3}, std::nullopt};
  EXPECT_EQ(qr::from_reflect<backend::HitData>(*qr::to_dynamic(*qr::reflect_box(hit))), hit);
}

// Pointer components named in a scene file, with their entity references remapped.
TEST(PickingReflection, ASceneFileOfPointersLoadsAndSpawns) {
  App app = picking_app();
  app.register_type_with(&quorvel_scene::scene_file::register_file_readers);
  const auto& shared = app.world().resource<AppTypeRegistry>();
  // The ids refer to one another: the first entity's target window and hit camera are both
  // 4294967297, and its hit entity is 4294967298. The second entity has no components and is
  // listed so that those references have something to map to.
  const char* text = R"((resources: {}, entities: {
      4294967296: (components: {
        "quorvel_picking::pointer::PointerId": Touch(7),
        "quorvel_picking::pointer::PointerLocation":
          (location: Some((target: Window((entity: 4294967297)), position: (3.0, 4.0)))),
        "quorvel_picking::pointer::PointerInteraction": (sorted_entities: [
          (4294967298, (camera: 4294967297, depth: 0.5, position: None, normal: Some((0.0, 0.0, 1.0)))),
        ]),
      }),
      4294967297: (components: {}),
      4294967298: (components: {"quorvel_picking::PickingBehavior": (should_block_lower: false, is_hoverable: true)}),
    }))";
  // The handle returned by read() is a temporary that ends with this statement, so it is no longer
  // held when the registry is passed to copy_into_world.
  auto read = quorvel_scene::scene_file::read_scene_file(text, *shared.read());
  ASSERT_TRUE(read.is_ok()) << read.error().display_format();
  quorvel_ecs::reflect::EntityMapping mapping;
  quorvel_ecs::World& world = app.world();
  ASSERT_TRUE(read.value().copy_into_world(world, mapping, shared).is_ok());
  // Turns an id written in the file into the entity spawned for it. Expected values go through
  // this because spawned ids need not equal the file's.
  const auto at = [&](std::uint64_t bits) { return mapping.at(Entity::from_bits_unchecked(bits)); };
  const Entity p = at(4294967296);
  EXPECT_EQ(*world.get<PointerId>(p), PointerId::touch(7));
  // The scene text never mentions PointerPress, so its presence with default values shows that
  // spawning also adds required components.
  EXPECT_EQ(*world.get<pointer::PointerPress>(p), pointer::PointerPress{}) << "required by the id";
  const auto* location = world.get<pointer::PointerLocation>(p);
  ASSERT_TRUE(location && location->location);
  // This entity sits inside an enum, inside an optional, inside a struct, so remapping has to
  // follow references through nested values.
  EXPECT_EQ(location->location->target, NormalizedRenderTarget::window(at(4294967297)));
  EXPECT_EQ(location->location->position.x, 3.0f);
  const auto* interaction = world.get<pointer::PointerInteraction>(p);
  ASSERT_TRUE(interaction);
  ASSERT_EQ(interaction->sorted_entities.size(), 1u);
  EXPECT_EQ(interaction->sorted_entities[0].first, at(4294967298));
  // The hit's camera must be remapped as well as the entity paired with it. The extra parentheses
  // keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(interaction->sorted_entities[0].second,
            (backend::HitData{at(4294967297), 0.5f, std::nullopt, quorvel_math::Vec3{0, 0, 1}}));
  EXPECT_EQ(*world.get<PickingBehavior>(at(4294967298)), (PickingBehavior{false, true}));
}

}  // namespace
}  // namespace picking_reflection_test
