#pragma once
// Reflected access to asset collections and handles, by asset type: the type data that lets
// tools and scenes reach `Assets<A>` and `Handle<A>` knowing only type ids. Heavy on
// templates: include it only where asset types are registered.
#include <cstddef>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_asset::reflect {

using quorvel_ecs::World;
using quorvel_reflect::Box;
using quorvel_reflect::ReflectedValue;
using TypeId = quorvel_reflect::type_info::TypeId;

// Type data of an asset type A. A missing `Assets<A>` stops the program with the world's
// missing-resource message.
struct ReflectAsset {
  TypeId handle_type_id;
  TypeId assets_resource_type_id;
  // A view of the stored asset, or null.
  Box (*get)(World& world, const UntypedHandle& handle) = nullptr;
  // A view of the stored asset, queueing `Modified`; or null.
  Box (*get_mut)(World& world, const UntypedHandle& handle) = nullptr;
  // Stores the converted value under a new strong handle; a value that does not convert to A
  // stops the program.
  UntypedHandle (*add)(World& world, const ReflectedValue& value) = nullptr;
  // Stores the converted value under the handle's id, likewise.
  void (*insert)(World& world, const UntypedHandle& handle, const ReflectedValue& value) = nullptr;
  std::size_t (*len)(World& world) = nullptr;
  std::vector<UntypedAssetId> (*ids)(World& world) = nullptr;
  // The removed asset, owned, or null.
  Box (*remove)(World& world, const UntypedHandle& handle) = nullptr;

  template <class A>
  static ReflectAsset of();
};

// Type data of `Handle<A>`.
struct ReflectHandle {
  TypeId asset_type_id;
  // A copy of the handle when the value is a `Handle<A>` (a strong one counts once more).
  std::optional<UntypedHandle> (*downcast_handle_untyped)(const ReflectedValue& value) = nullptr;
  // The handle as a reflected `Handle<A>`; no type test.
  Box (*typed)(UntypedHandle handle) = nullptr;

  template <class A>
  static ReflectHandle of();
};

namespace detail {
// The collection, marked changed; a missing one stops the program with the world's message.
template <class A>
Assets<A>& assets_mut(World& world) {
  world.resource<Assets<A>>();
  return *world.get_resource_mut<Assets<A>>();
}
template <class A>
id::AssetId<A> typed_id(const UntypedHandle& h) {
  return id::AssetId<A>::from_untyped_unchecked(h.id());
}
}  // namespace detail

template <class A>
ReflectAsset ReflectAsset::of() {
  using quorvel_reflect::reflect_box;
  using quorvel_reflect::reflect_view;
  ReflectAsset data;
  data.handle_type_id = quorvel_reflect::type_info::type_id<Handle<A>>();
  data.assets_resource_type_id = quorvel_reflect::type_info::type_id<Assets<A>>();
  data.get = [](World& world, const UntypedHandle& h) -> Box {
    const A* asset = world.resource<Assets<A>>().get(detail::typed_id<A>(h));
    return asset ? reflect_view(const_cast<A*>(asset)) : nullptr;
  };
  data.get_mut = [](World& world, const UntypedHandle& h) -> Box {
    A* asset = detail::assets_mut<A>(world).get_mut(detail::typed_id<A>(h));
    return asset ? reflect_view(asset) : nullptr;
  };
  data.add = [](World& world, const ReflectedValue& value) -> UntypedHandle {
    std::optional<A> asset = quorvel_reflect::from_reflect<A>(value);
    if (!asset) quorvel_utils::panic("could not call `FromReflect::from_reflect` in `ReflectAsset::add`");
    return detail::assets_mut<A>(world).add(std::move(*asset)).untyped();
  };
  data.insert = [](World& world, const UntypedHandle& h, const ReflectedValue& value) {
    std::optional<A> asset = quorvel_reflect::from_reflect<A>(value);
    if (!asset) quorvel_utils::panic("could not call `FromReflect::from_reflect` in `ReflectAsset::set`");
    detail::assets_mut<A>(world).insert(detail::typed_id<A>(h), std::move(*asset));
  };
  data.len = [](World& world) { return world.resource<Assets<A>>().len(); };
  data.ids = [](World& world) {
    std::vector<UntypedAssetId> out;
    world.resource<Assets<A>>().for_each([&](id::AssetId<A> asset_id, const A&) { out.push_back(asset_id.untyped()); });
    return out;
  };
  data.remove = [](World& world, const UntypedHandle& h) -> Box {
    std::optional<A> asset = detail::assets_mut<A>(world).remove(detail::typed_id<A>(h));
    return asset ? reflect_box(std::move(*asset)) : nullptr;
  };
  return data;
}

template <class A>
ReflectHandle ReflectHandle::of() {
  ReflectHandle data;
  data.asset_type_id = quorvel_reflect::type_info::type_id<A>();
  data.downcast_handle_untyped = [](const ReflectedValue& value) -> std::optional<UntypedHandle> {
    const Handle<A>* handle = value.try_as_concrete<Handle<A>>();
    if (!handle) return std::nullopt;
    return handle->untyped();
  };
  data.typed = [](UntypedHandle handle) -> Box { return quorvel_reflect::reflect_box(handle.typed_unchecked<A>()); };
  return data;
}

// Registers A and `Handle<A>` for reflection (no change where present) and attaches
// `ReflectAsset` to A and `ReflectHandle` to the handle, under one write lock of the registry.
template <class A>
void register_reflected_asset(quorvel_app::App& app) {
  app.register_type_with([](quorvel_reflect::TypeRegistry& registry) {
    registry.register_type<A>();
    registry.register_type<Handle<A>>();
    registry.register_type_data<A>(ReflectAsset::of<A>());
    registry.register_type_data<Handle<A>>(ReflectHandle::of<A>());
  });
}

}  // namespace quorvel_asset::reflect

QUORVEL_TYPE(quorvel_asset::reflect::ReflectAsset);
QUORVEL_TYPE(quorvel_asset::reflect::ReflectHandle);
