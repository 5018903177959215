/*
 * Checks access to an asset collection by callers that know its type only at run time: they hold a
 * world, untyped handles and reflected values. The fixture puts an empty collection into the world
 * and then registers the reflection data for Note. Each test copies that data out of the type
 * registry, calls through it, and compares the outcome with what the typed collection shows. The
 * calls take the world as an argument, so the collection is looked up at the call and may have
 * gone since the data was copied.
 */
#include "quorvel_asset/reflect.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_reflect/struct_trait.hpp"
#include "quorvel_utils/testing.hpp"

namespace reflect_test {
struct Note {
  std::string text;
  int count = 0;
};
}  // namespace reflect_test

QUORVEL_REFLECT(reflect_test::Note, text, count);

namespace {

using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_asset::UntypedHandle;
using quorvel_asset::reflect::ReflectAsset;
using quorvel_asset::reflect::ReflectHandle;
using reflect_test::Note;

// Builds a dynamic struct that only has the field names and types of Note. Add and insert
// therefore have to convert it through FromReflect; a plain downcast to Note would not be enough.
quorvel_reflect::struct_trait::DynamicStruct note_value(std::string text, int count) {
  quorvel_reflect::struct_trait::DynamicStruct value;
  value.insert("text", quorvel_reflect::reflect_box(std::move(text)));
  value.insert("count", quorvel_reflect::reflect_box(count));
  return value;
}

struct ReflectedAssets : ::testing::Test {
  quorvel_app::App app;
  ReflectedAssets() {
    app.world().insert_resource(Assets<Note>{});
    quorvel_asset::reflect::register_reflected_asset<Note>(app);
  }
  quorvel_ecs::World& world() { return app.world(); }
  Assets<Note>& assets() { return *world().get_resource_mut<Assets<Note>>(); }
  // Returns a copy, so the caller holds no reference into the registry while it changes the world.
  // The checks are EXPECT because ASSERT needs a function returning void.
  template <class D, class T>
  D data() {
    auto registry = world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
    const auto* registration = registry->get(quorvel_reflect::type_info::type_id<T>());
    EXPECT_NE(registration, nullptr);
    const D* d = registration ? registration->template data<D>() : nullptr;
    EXPECT_NE(d, nullptr);
    return *d;
  }
};

TEST_F(ReflectedAssets, EveryOperationReachesTheCollection) {
  const ReflectAsset reflect = data<ReflectAsset, Note>();
  EXPECT_EQ(reflect.handle_type_id, quorvel_reflect::type_info::type_id<Handle<Note>>());
  EXPECT_EQ(reflect.assets_resource_type_id, quorvel_reflect::type_info::type_id<Assets<Note>>());

  UntypedHandle added = reflect.add(world(), note_value("first", 1));
  EXPECT_TRUE(added.is_strong());
  EXPECT_EQ(reflect.len(world()), 1u);
  EXPECT_EQ(assets().get(added.typed<Note>().id())->text, "first");

  quorvel_reflect::Box view = reflect.get(world(), added);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->try_as_concrete<Note>()->count, 1);

  // Drops the events of the add, so that the one event counted below can only come from get_mut.
  assets().queued_events().clear();
  quorvel_reflect::Box mut_view = reflect.get_mut(world(), added);
  ASSERT_NE(mut_view, nullptr);
  // The write goes through the erased view and is then read from the collection, which shows that
  // the view refers to the stored asset and is no copy.
  mut_view->try_as_concrete_mut<Note>()->count = 7;
  EXPECT_EQ(assets().get(added.typed<Note>().id())->count, 7);
  ASSERT_EQ(assets().queued_events().size(), 1u) << "a mutable get reports the asset modified";
  EXPECT_TRUE(assets().queued_events()[0].is_modified(added.typed<Note>().id()));

  reflect.insert(world(), added, note_value("second", 2));
  EXPECT_EQ(assets().get(added.typed<Note>().id())->text, "second");
  UntypedHandle other = reflect.add(world(), note_value("third", 3));
  // The insert replaced the value under the first handle, so there are two ids and not three, with
  // the first asset still in front.
  std::vector<quorvel_asset::UntypedAssetId> ids = reflect.ids(world());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], added.id());
  EXPECT_EQ(ids[1], other.id());

  quorvel_reflect::Box removed = reflect.remove(world(), added);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->try_as_concrete<Note>()->text, "second");
  // Removing an asset that is already gone gives null and does not stop the program, unlike a
  // value of the wrong type.
  EXPECT_EQ(reflect.remove(world(), added), nullptr);
  EXPECT_EQ(reflect.get(world(), added), nullptr);
  EXPECT_EQ(reflect.len(world()), 1u);
}

TEST_F(ReflectedAssets, ValuesOfAnotherTypeStopTheProgram) {
  const ReflectAsset reflect = data<ReflectAsset, Note>();
  UntypedHandle h = reflect.add(world(), note_value("x", 0));
  auto wrong = quorvel_reflect::reflect_box(std::string("not a note"));
  EXPECT_PANIC(reflect.add(world(), *wrong), "could not call `FromReflect::from_reflect` in `ReflectAsset::add`");
  EXPECT_PANIC(reflect.insert(world(), h, *wrong), "could not call `FromReflect::from_reflect` in `ReflectAsset::set`");
}

TEST_F(ReflectedAssets, AMissingCollectionStopsTheProgram) {
  const ReflectAsset reflect = data<ReflectAsset, Note>();
  // The data was copied out before the removal and can still be called; the call itself finds the
  // collection missing and names it.
  world().remove_resource<Assets<Note>>();
  EXPECT_PANIC(reflect.len(world()),
               quorvel_ecs::world::missing_resource_text(quorvel_utils::type_path<Assets<Note>>()));
}

TEST_F(ReflectedAssets, HandlesConvertBothWays) {
  const ReflectHandle reflect = data<ReflectHandle, Handle<Note>>();
  EXPECT_EQ(reflect.asset_type_id, quorvel_reflect::type_info::type_id<Note>());
  Handle<Note> strong = assets().add(Note{"kept", 1});
  auto boxed = quorvel_reflect::reflect_box(strong);
  std::optional<UntypedHandle> untyped = reflect.downcast_handle_untyped(*boxed);
  ASSERT_TRUE(untyped.has_value());
  EXPECT_TRUE(untyped->is_strong());
  EXPECT_EQ(untyped->id(), strong.id().untyped());
  // A boxed int is not a Handle<Note>, which is answered with an empty optional and not with a
  // panic.
  EXPECT_FALSE(reflect.downcast_handle_untyped(*quorvel_reflect::reflect_box(3)).has_value());

  quorvel_reflect::Box typed = reflect.typed(*untyped);
  const Handle<Note>* back = typed->try_as_concrete<Handle<Note>>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->id(), strong.id());
  EXPECT_TRUE(back->is_strong());
}

}  // namespace
