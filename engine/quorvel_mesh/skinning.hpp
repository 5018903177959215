#pragma once
// The joints' inverse bind poses of a skinned mesh.
#include <span>
#include <vector>

#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::skinning {

class SkinnedMeshInverseBindposes {
 public:
  explicit SkinnedMeshInverseBindposes(std::vector<quorvel_math::Mat4> poses) : poses_(std::move(poses)) {}
  std::span<const quorvel_math::Mat4> poses() const { return poses_; }

 private:
  std::vector<quorvel_math::Mat4> poses_;
};

// On a skinned mesh's entity: its bind poses and, in the same order, its joints' entities.
struct SkinnedMesh {
  quorvel_asset::Handle<SkinnedMeshInverseBindposes> inverse_bindposes;
  std::vector<quorvel_ecs::Entity> joints;
};

}  // namespace quorvel_mesh::skinning

QUORVEL_TYPE(quorvel_mesh::skinning::SkinnedMeshInverseBindposes);
QUORVEL_REFLECT(quorvel_mesh::skinning::SkinnedMesh, inverse_bindposes, joints);
