#pragma once
// The components that put a mesh on an entity, for 3D and for 2D drawing. Either brings a
// local and a global transform and the visibility components with it.
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::mesh::components {

using quorvel_asset::Handle;
using quorvel_mesh::mesh::Mesh;

struct Mesh3d {
  Handle<Mesh> handle;  // default: weak, to the default id

  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    view::visibility::Visibility>;
  bool operator==(const Mesh3d&) const = default;
};

struct Mesh2d {
  Handle<Mesh> handle;

  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    view::visibility::Visibility>;
  bool operator==(const Mesh2d&) const = default;
};

}  // namespace quorvel_render::mesh::components

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::mesh::components::Mesh3d, handle);
QUORVEL_REFLECT_DEFAULT(quorvel_render::mesh::components::Mesh3d);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::mesh::components::Mesh2d, handle);
QUORVEL_REFLECT_DEFAULT(quorvel_render::mesh::components::Mesh2d);

namespace quorvel_render::mesh {
using components::Mesh2d;
using components::Mesh3d;
}  // namespace quorvel_render::mesh
