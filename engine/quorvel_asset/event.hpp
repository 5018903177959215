#pragma once
// `AssetEvent<A>`: what happened to one asset of type A. Storage changes are queued and
// published in `Last`; `FullyLoaded` is sent straight away when load results are applied.
// The load-failure events are in event/failed.hpp.
#include <cstdint>
#include <string>

#include "quorvel_asset/id.hpp"

namespace quorvel_asset::event {

using id::AssetId;

template <class A>
struct AssetEvent {
  enum class Kind : std::uint8_t { Added = 0, Modified = 1, Removed = 2, Unreferenced = 3, FullyLoaded = 4 };
  Kind kind = Kind::Added;
  AssetId<A> id{};

  static AssetEvent added(AssetId<A> id) { return {Kind::Added, id}; }
  static AssetEvent modified(AssetId<A> id) { return {Kind::Modified, id}; }
  static AssetEvent removed(AssetId<A> id) { return {Kind::Removed, id}; }
  static AssetEvent unreferenced(AssetId<A> id) { return {Kind::Unreferenced, id}; }
  static AssetEvent fully_loaded(AssetId<A> id) { return {Kind::FullyLoaded, id}; }

  bool is_added(AssetId<A> other) const { return kind == Kind::Added && id == other; }
  bool is_modified(AssetId<A> other) const { return kind == Kind::Modified && id == other; }
  bool is_removed(AssetId<A> other) const { return kind == Kind::Removed && id == other; }
  bool is_unused(AssetId<A> other) const { return kind == Kind::Unreferenced && id == other; }
  bool is_loaded_with_dependencies(AssetId<A> other) const { return kind == Kind::FullyLoaded && id == other; }

  bool operator==(const AssetEvent& o) const { return kind == o.kind && id == o.id; }
  // "Added { id: AssetId<T>{ index: 0, generation: 0} }"
  std::string debug_format() const {
    static constexpr const char* kNames[] = {"Added", "Modified", "Removed", "Unreferenced", "FullyLoaded"};
    return std::string(kNames[int(kind)]) + " { id: " + id.debug_format() + " }";
  }
};

}  // namespace quorvel_asset::event

QUORVEL_TYPE_TEMPLATE(quorvel_asset::event::AssetEvent);

namespace quorvel_asset {
using event::AssetEvent;
}  // namespace quorvel_asset
