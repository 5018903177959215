// The joint-matrix and morph-weight buffers: block layout, offsets, the tail, frame swaps and
// the joint matrices' failure cases.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_pbr/render/mesh_skin_morph.hpp"

namespace mesh_skin_morph_test {
namespace {

using namespace quorvel_pbr::render::mesh_skin_morph;
using quorvel_math::Mat4;

// The same index gives an equal entity on each call, so tests can rebuild a key instead of keeping
// it.
Entity e(std::uint32_t i) { return Entity::from_raw_parts(i, 1); }

// Makes n identity matrices whose x translation is the joint's index plus one. None of them is
// zero, so a joint can be told apart from its neighbours and from zero padding.
std::vector<Mat4> joints(std::size_t n) {
  std::vector<Mat4> v(n, Mat4::IDENTITY);
  for (std::size_t i = 0; i < n; ++i) v[i].w_axis.x = float(i + 1);
  return v;
}

TEST(SkinBuffer, BlocksOffsetsAndTail) {
  struct Row {
    std::vector<std::size_t> skins;
    // Offsets are in bytes, whereas total counts matrices of 64 bytes.
    std::vector<std::uint32_t> offsets;
    std::size_t total;
  };
  // Blocks start at multiples of 256 bytes, or 4 matrices, and the buffer must reach a full
  // 256-matrix window past the start of the last block. For {3, 5}, the first block is padded to 4
  // matrices, the second starts at byte 256, and the total is 4 + 256 = 260. A skin of 300 joints
  // is cut to 256, and no skins at all still leave one window.
  const Row rows[] = {
      {{}, {}, 256},
      {{10}, {0}, 256},
      {{3, 5}, {0, 256}, 4 + 256},
      {{300}, {0}, 256},
      {{256, 1}, {0, 256 * 64}, 256 + 256},
  };
  for (const Row& r : rows) {
    SkinIndices indices;
    SkinUniforms uniforms;
    begin_skin_frame(indices, uniforms);
    for (std::size_t i = 0; i < r.skins.size(); ++i) {
      const auto j = joints(r.skins[i]);
      append_skin(indices, uniforms, e(std::uint32_t(i)), j);
    }
    // The tail is added once, after the last append; the totals below depend on it.
    finish_skins(indices, uniforms);
    EXPECT_EQ(uniforms.current_buffer.len(), r.total);
    for (std::size_t i = 0; i < r.offsets.size(); ++i) EXPECT_EQ(indices.current.at(e(std::uint32_t(i))), r.offsets[i]);
  }
  // Ten joints, then zero matrices.
  SkinIndices indices;
  SkinUniforms uniforms;
  append_skin(indices, uniforms, e(1), joints(10));
  finish_skins(indices, uniforms);
  EXPECT_EQ(uniforms.current_buffer.values()[9].w_axis.x, 10.0f);
  EXPECT_EQ(uniforms.current_buffer.values()[10], Mat4::ZERO);
  EXPECT_EQ(uniforms.current_buffer.values()[255], Mat4::ZERO);
}

TEST(SkinBuffer, FramesSwapAndKeepLastFramesOffsets) {
  SkinIndices indices;
  SkinUniforms uniforms;
  begin_skin_frame(indices, uniforms);
  append_skin(indices, uniforms, e(1), joints(2));
  append_skin(indices, uniforms, e(2), joints(2));
  finish_skins(indices, uniforms);
  // Starting a frame moves the current offsets and buffer to previous and begins with empty ones.
  // Entity 2 therefore moves from byte 256 to 0, while its old offset stays readable in previous.
  begin_skin_frame(indices, uniforms);
  append_skin(indices, uniforms, e(2), joints(3));
  finish_skins(indices, uniforms);
  EXPECT_TRUE(indices.previous.contains(e(1)));
  EXPECT_FALSE(indices.current.contains(e(1)));
  EXPECT_EQ(indices.current.at(e(2)), 0u);
  EXPECT_EQ(indices.previous.at(e(2)), 256u);
  EXPECT_EQ(uniforms.previous_buffer.len(), 4u + 256u);
}

TEST(SkinJoints, MissingTransformsOrTooFewPosesLeaveTheSkinOut) {
  const std::vector<Mat4> poses(3, Mat4::from_translation({1, 0, 0}));
  std::vector<std::optional<Mat4>> transforms(3, Mat4::from_translation({0, 2, 0}));
  auto m = joint_matrices(transforms, poses);
  ASSERT_TRUE(m.has_value());
  // Transform and pose are both translations, so their product adds them: (0, 2, 0) and (1, 0, 0)
  // give (1, 2, 0).
  EXPECT_EQ((*m)[2].w_axis, (quorvel_math::Vec4{1, 2, 0, 1}));
  // One missing transform rejects the whole skin, not just that joint.
  transforms[1].reset();
  EXPECT_FALSE(joint_matrices(transforms, poses).has_value());
  std::vector<std::optional<Mat4>> four(4, Mat4::IDENTITY);
  EXPECT_FALSE(joint_matrices(four, poses).has_value());
  // Past 256 joints only the first 256 count, and their poses suffice.
  std::vector<std::optional<Mat4>> many(300, Mat4::IDENTITY);
  // The cut to 256 comes before the pose count is checked; otherwise 300 transforms with 256 poses
  // would be refused like the four with three above.
  EXPECT_EQ(joint_matrices(many, std::vector<Mat4>(256, Mat4::IDENTITY))->size(), 256u);
}

// The pipeline key and the bind group of a draw both follow this: a mesh is deformed only by
// what its entity has this frame, and a skin left out hides the entity while the mesh has joints.
TEST(MeshDeformation, FromTheMeshAndThisFramesEntries) {
  struct Row {
    const char* name;
    // The first two say what the mesh has, the other three what the entity has this frame. Being
    // deformed takes both sides.
    bool mesh_skinned, mesh_morphed, skin, left_out, weights;
    // The last two are compared only when drawn is true, because a hidden entity has no
    // deformation to inspect.
    bool drawn, skinned, morphed;
  };
  // A left-out skin hides the entity only if the mesh has joints, and then even when morph weights
  // are present. Without joints the left-out entry is ignored, and the mesh is still drawn and can
  // be morphed.
  const Row rows[] = {
      {"plain mesh", false, false, false, false, false, true, false, false},
      {"skin and joints", true, false, true, false, false, true, true, false},
      {"joints without a skin", true, false, false, false, false, true, false, false},
      {"a skin left out", true, false, false, true, false, false, false, false},
      {"a skin left out, morphed", true, true, false, true, true, false, false, false},
      {"a skin of a mesh without joints", false, false, true, false, false, true, false, false},
      {"a skin left out of a mesh without joints", false, true, false, true, true, true, false, true},
      {"targets without weights", false, true, false, false, false, true, false, false},
      {"weights of a mesh without targets", false, false, false, false, true, true, false, false},
      {"skinned, targets without weights", true, true, true, false, false, true, true, false},
      {"morphed, joints without a skin", true, true, false, false, true, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SkinIndices skins;
    SkinUniforms skin_buffers;
    MorphIndices morphs;
    MorphUniforms morph_buffers;
    begin_skin_frame(skins, skin_buffers);
    if (r.skin) append_skin(skins, skin_buffers, e(1), joints(2));
    if (r.left_out) leave_out_skin(skins, e(1));
    // Another entity's entries change nothing.
    append_skin(skins, skin_buffers, e(2), joints(2));
    leave_out_skin(skins, e(3));
    if (r.weights) append_morph(morphs, morph_buffers, e(1), std::vector<float>{1.0f});
    const auto d = mesh_deformation(skins, morphs, e(1), r.mesh_skinned, r.mesh_morphed);
    EXPECT_EQ(d.has_value(), r.drawn);
    // EXPECT does not stop the test, so this guard keeps an unexpectedly empty result from being
    // dereferenced.
    if (!d || !r.drawn) continue;
    EXPECT_EQ(d->skinned, r.skinned);
    EXPECT_EQ(d->morphed, r.morphed);
  }
  // Left out for one frame only.
  SkinIndices skins;
  SkinUniforms buffers;
  leave_out_skin(skins, e(1));
  begin_skin_frame(skins, buffers);
  EXPECT_TRUE(skins.left_out.empty());
  // With the left-out entry cleared, the entity falls back to the case of joints without a skin,
  // which is drawn undeformed.
  EXPECT_TRUE(mesh_deformation(skins, MorphIndices{}, e(1), true, false).has_value());
}

TEST(MorphBuffer, BlocksOffsetsAndTheEmptyList) {
  MorphIndices indices;
  MorphUniforms uniforms;
  begin_morph_frame(indices, uniforms);
  append_morph(indices, uniforms, e(1), std::vector<float>{0.5f, 0.25f, 1.0f});
  std::vector<float> seventy(70, 0.75f);
  // Each morph block is a window of 64 floats, or 256 bytes. The 3 weights are padded with zeros
  // to 64 and the 70 are cut to 64, so the second block starts at byte 256 and the length is 128.
  append_morph(indices, uniforms, e(2), seventy);
  EXPECT_EQ(indices.current.at(e(1)), 0u);
  EXPECT_EQ(indices.current.at(e(2)), 256u);
  EXPECT_EQ(uniforms.current_buffer.len(), 128u);
  EXPECT_EQ(uniforms.current_buffer.values()[2], 1.0f);
  EXPECT_EQ(uniforms.current_buffer.values()[3], 0.0f);
  EXPECT_EQ(uniforms.current_buffer.values()[127], 0.75f);
  // An empty list as the last block still owns a whole zeroed window.
  append_morph(indices, uniforms, e(3), {});
  EXPECT_EQ(indices.current.at(e(3)), 512u);
  // 128 floats put the third block at byte 512, and its window brings the buffer to 192 floats, or
  // 768 bytes. Morph blocks are filled out as they are appended, so no finishing call is needed.
  EXPECT_EQ(uniforms.current_buffer.len() * 4, indices.current.at(e(3)) + 256u);
  begin_morph_frame(indices, uniforms);
  EXPECT_TRUE(indices.current.empty());
  EXPECT_EQ(indices.previous.size(), 3u);
  EXPECT_EQ(uniforms.previous_buffer.len(), 192u);
  EXPECT_TRUE(uniforms.current_buffer.is_empty());
}

}  // namespace
}  // namespace mesh_skin_morph_test
