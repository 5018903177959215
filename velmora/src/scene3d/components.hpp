#pragma once
// velmora::scene3d::components: markers of the 3D camera and the two models.
#include "quorvel_utils/type_path.hpp"

namespace velmora::scene3d::components {

struct Scene3DCamera {};
struct AstronautMarker {};
struct BlackHoleMarker {};
struct NovaSkybox {};  // the nova picture's sphere around the camera

}  // namespace velmora::scene3d::components

QUORVEL_TYPE(velmora::scene3d::components::Scene3DCamera);
QUORVEL_TYPE(velmora::scene3d::components::AstronautMarker);
QUORVEL_TYPE(velmora::scene3d::components::BlackHoleMarker);
QUORVEL_TYPE(velmora::scene3d::components::NovaSkybox);
