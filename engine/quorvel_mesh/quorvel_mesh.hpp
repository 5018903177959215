#pragma once
// The mesh package: the CPU-side mesh, its vertex layouts, tangents, morph weights and shapes.
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_mesh/mikktspace.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_mesh/vertex.hpp"

namespace quorvel_mesh {
using index::Indices;
using mesh::Mesh;
using mesh::MeshAttributeData;
using mesh::RenderAssetUsages;
using mikktspace::GenerateTangentsError;
using morph::MeshMorphWeights;
using morph::MorphAttributes;
using morph::MorphLimitError;
using morph::MorphTargetImage;
using morph::MorphWeights;
using primitives::IcosphereError;
using skinning::SkinnedMeshInverseBindposes;
using vertex::MeshVertexAttribute;
using vertex::MeshVertexAttributeId;
using vertex::MeshVertexBufferLayout;
using vertex::MeshVertexBufferLayoutRef;
using vertex::MeshVertexBufferLayouts;
using vertex::MissingVertexAttributeError;
using vertex::VertexAttributeDescriptor;
using vertex::VertexAttributeValues;
}  // namespace quorvel_mesh
