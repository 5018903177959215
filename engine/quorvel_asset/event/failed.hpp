#pragma once
// The load-failure events: typed per asset type, and one untyped queue for every type.
#include "quorvel_asset/id.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_asset/server/error.hpp"

namespace quorvel_asset::event::failed {

template <class A>
struct AssetLoadFailedEvent {
  id::AssetId<A> id;
  path::AssetPath path;
  server::AssetLoadError error;
};

struct UntypedAssetLoadFailedEvent {
  id::UntypedAssetId id;
  path::AssetPath path;
  server::AssetLoadError error;
};

}  // namespace quorvel_asset::event::failed

// Named where the module re-exports it, beside AssetEvent.
QUORVEL_TYPE_TEMPLATE_AS(quorvel_asset::event::failed::AssetLoadFailedEvent,
                         "quorvel_asset::event::AssetLoadFailedEvent");
QUORVEL_TYPE(quorvel_asset::event::failed::UntypedAssetLoadFailedEvent);

namespace quorvel_asset::event {
using failed::AssetLoadFailedEvent;
using failed::UntypedAssetLoadFailedEvent;
}  // namespace quorvel_asset::event

namespace quorvel_asset {
using event::AssetLoadFailedEvent;
using event::UntypedAssetLoadFailedEvent;
}  // namespace quorvel_asset
