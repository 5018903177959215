// The default prepass stages drawn on lavapipe with the pipeline the prepass specialisation
// describes: depth, normal and motion vector of a tilted quad, read back at pixel centres and
// compared with the CPU's intersection of each pixel's ray with the quad, for a still scene, a
// moving mesh, a moving camera and both. The view group is made from one material's layout and
// bound with another's pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "pbr_library_support.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/prepass/specialize.hpp"
#include "quorvel_pbr/prepass/view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace prepass_gpu_test {
namespace {

namespace sp = quorvel_pbr::prepass::specialize;
namespace mk = quorvel_pbr::prepass::specialize::mesh_key;
namespace mp = quorvel_pbr::render::mesh_pipeline;
using namespace quorvel_pbr::render::mesh_instance_data;
using quorvel_math::Affine3A;
using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

constexpr std::uint32_t kSize = 64;
// Shifted into the key's topology bits so that it can be or-ed with the prepass flags into one
// 64-bit key.
constexpr std::uint64_t kTriangleList = 3ull << mk::TOPOLOGY_SHIFT;

// Decodes an IEEE half float: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3C00 has exponent
// 15 and mantissa 0, which gives 1024 * 2^-10 = 1.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float v;
  if (exponent == 0) {
    // Subnormals have no implied leading bit, so the mantissa counts steps of 2^-24; a mantissa of
    // 0 gives zero.
    v = std::ldexp(float(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa ? NAN : INFINITY;
  } else {
    // The 0x400 is the implied leading bit. The 25 is the exponent bias of 15 plus the 10 bits by
    // which the mantissa is scaled up.
    v = std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
  }
  return sign ? -v : v;
}

// The division needs a non-zero w, so the point must not lie in the camera's own plane.
Vec3 ndc(const Mat4& clip_from_world, const Vec3& world) {
  const Vec4 c = clip_from_world * Vec4{world.x, world.y, world.z, 1};
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

// Cameras are positions without a rotation: each looks down -z, and its view matrix is a
// translation by the negated position.
struct Scene {
  const char* name;
  Affine3A model, previous_model;
  Vec3 camera, previous_camera;
};

// What the prepass should write at one pixel centre, or nothing when it misses the quad.
struct Expected {
  // The other fields mean something only when this is true; a miss leaves them at their defaults.
  bool hit = false;
  float depth = 0;
  Vec3 normal;
  float motion[2] = {0, 0};
};

// Casts the pixel's ray into the world, meets it with the quad's plane and takes the hit back to
// the quad's own space. From there the point is projected twice, with this frame's matrices for
// depth and with the previous frame's for motion.
Expected expected_at(const Scene& s, const Mat4& clip, const Mat4& previous_clip, float px, float py) {
  // Pixel rows grow downwards and clip y upwards, hence the flip. Pixel centre (2.5, 2.5) of 64
  // becomes about (-0.92, 0.92).
  const float x = px / kSize * 2 - 1, y = 1 - py / kSize * 2;
  const Mat4 world_from_clip = clip.inverse();
  auto unproject = [&](float z) {
    const Vec4 p = world_from_clip * Vec4{x, y, z, 1};
    return Vec3{p.x / p.w, p.y / p.w, p.z / p.w};
  };
  // Depth is reversed, with 1 at the near plane and 0 at infinity. The second point is taken at
  // 0.5 because at 0 the unprojected w would be zero.
  const Vec3 p0 = unproject(1.0f), p1 = unproject(0.5f);
  const Vec3 dir = p1 - p0;
  // Rotating the normal like any other vector is right because the models hold just a rotation and
  // a translation; uneven scaling would need the inverse transpose.
  const Vec3 n = s.model.transform_vector3(Vec3{0, 0, 1}).normalize();
  const Vec3 centre = s.model.transform_point3(Vec3{0, 0, 0});
  // Measured in lengths of dir, which is not normalised. The quad must not be edge-on to the ray,
  // or the divisor becomes zero.
  const float t = n.dot(centre - p0) / n.dot(dir);
  const Vec3 world = p0 + dir * t;
  const Vec3 local = s.model.inverse().transform_point3(world);
  Expected e;
  // A margin keeps the samples off the edges, where coverage is a matter of rounding.
  if (std::abs(local.x) > 0.45f || std::abs(local.y) > 0.45f) return e;
  e.hit = true;
  const Vec3 now = ndc(clip, world);
  // The same point of the mesh is placed with the previous model, which is how the mesh's own
  // movement enters the motion as well as the camera's.
  const Vec3 before = ndc(previous_clip, s.previous_model.transform_point3(local));
  e.depth = now.z;
  e.normal = n;
  // Halving turns a step in the -1 to 1 clip range into one in the 0 to 1 texture range, and y
  // changes sign because texture rows run down. At the quad's centre in "mesh moves", x shifts by
  // 0.15 at distance 1.6, about 0.172 in clip space, so the motion is about 0.086.
  e.motion[0] = (now.x - before.x) * 0.5f;
  e.motion[1] = (now.y - before.y) * -0.5f;
  return e;
}

// Tightly packed, 24 bytes in all: the vertex layout in the test relies on the normal starting at
// byte 12.
struct Vertex {
  float position[3];
  float normal[3];
};

class PrepassGpu : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }
  // Takes just the names from the pipeline's defs and sets each to true, replacing a library def
  // of the same name. The library and the final module get the same set. A failure yields an empty
  // module.
  shader::ir::Module compose(const std::vector<sp::ShaderDefVal>& pipeline_defs) {
    kestrin::ShaderDefs defs = pbr_library_support::defs_with(8, {});
    for (const auto& d : pipeline_defs) defs.insert_or_assign(d.name, kestrin::ShaderDefValue::Bool(true));
    kestrin::Composer c;
    if (!pbr_library_support::add_library(c, defs)) return {};
    auto r = c.make_final_module({quorvel_pbr::prepass::shaders::PREPASS_WGSL, "prepass.wgsl", defs, {}});
    if (r.is_err()) {
      // ASSERT macros need a void function, so the failure is recorded here and the function
      // returns by hand.
      ADD_FAILURE() << r.error().render_diagnostic(c);
      return {};
    }
    return std::move(r.value());
  }
};

TEST_F(PrepassGpu, DepthNormalAndMotionVectorsOfAMovingMeshAndCamera) {
  using gpu::BufferUsages;
  using quorvel_mesh::mesh::Mesh;
  // Positions and normals, interleaved.
  quorvel_mesh::vertex::MeshVertexBufferLayout mesh_layout;
  mesh_layout.attribute_ids = {Mesh::ATTRIBUTE_POSITION.id, Mesh::ATTRIBUTE_NORMAL.id};
  mesh_layout.layout.array_stride = sizeof(Vertex);
  // Listed in the same order as the ids above: position at byte 0 for location 0, normal at byte
  // 12 for location 1.
  mesh_layout.layout.attributes = {{gpu::VertexFormat::Float32x3, 0, 0}, {gpu::VertexFormat::Float32x3, 12, 1}};
  sp::PrepassSpecializeInputs inputs;
  inputs.skin_and_morph = [](std::uint64_t, const quorvel_mesh::vertex::MeshVertexBufferLayout&) {
    return sp::SkinAndMorph{};
  };
  auto described =
      sp::specialize_prepass(inputs,
                             mk::DEPTH_PREPASS | mk::NORMAL_PREPASS | mk::MOTION_VECTOR_PREPASS | kTriangleList, mesh_layout);
  ASSERT_TRUE(described.is_ok());
  const auto& d = described.value();
  // The fragment state is dereferenced when the pipeline is filled in, so its absence has to stop
  // the test here.
  ASSERT_TRUE(d.fragment);

  // Two materials' view layouts, made apart from equal entries: the group is made from the
  // first, the pipeline from the second.
  using quorvel_pbr::prepass::prepass_view_layout_entries;
  auto group_layout = device.create_bind_group_layout({"prepass_view_layout_motion_vectors", prepass_view_layout_entries(true)});
  auto pipeline_layout = device.create_bind_group_layout({"prepass_view_layout_motion_vectors", prepass_view_layout_entries(true)});
  auto mesh_group_layout = device.create_bind_group_layout(
      {std::string(mp::mesh_layout_label(mp::MeshLayoutKind::ModelOnly)), mp::mesh_layout_entries(mp::MeshLayoutKind::ModelOnly, true)});
  auto material_layout = device.create_bind_group_layout({"material", {}});

  // Collects validation errors from the shader module and the pipeline, so that they fail the test
  // with their message. Each push needs its matching pop.
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto module = shader_gpu::create_shader_module(device, "prepass", compose(d.vertex.shader_defs), {});
  gpu::RenderPipelineDescriptor pd;
  pd.label = "prepass";
  // Position in this list is the group index: view 0, mesh 1, material 2. The material has no
  // bindings but still takes its slot.
  pd.layout = device.create_pipeline_layout({"prepass", {pipeline_layout, mesh_group_layout, material_layout}});
  pd.vertex.module = module;
  pd.vertex.entry_point = d.vertex.entry_point;
  pd.vertex.buffers = d.vertex.buffers;
  pd.primitive = d.primitive;
  pd.depth_stencil = d.depth_stencil;
  pd.multisample = d.multisample;
  pd.fragment = gpu::FragmentState{module, d.fragment->entry_point, d.fragment->targets};
  auto pipeline = device.create_render_pipeline(pd);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;

  // A unit quad facing +z in its own space.
  const std::vector<Vertex> quad = {{{-0.5f, -0.5f, 0}, {0, 0, 1}}, {{0.5f, -0.5f, 0}, {0, 0, 1}}, {{0.5f, 0.5f, 0}, {0, 0, 1}},
                                    {{-0.5f, -0.5f, 0}, {0, 0, 1}}, {{0.5f, 0.5f, 0}, {0, 0, 1}}, {{-0.5f, 0.5f, 0}, {0, 0, 1}}};
  auto vertices = buffer_of(quad, BufferUsages::VERTEX, "quad");
  // Aspect 1 fits the square target. With the near plane at 0.1, depth is 0.1 divided by the
  // distance along the view axis, so a point 1.6 away gets 0.0625.
  const Mat4 projection = Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, 0.1f);
  const Affine3A tilted = Affine3A::from_rotation_translation(Quat::from_rotation_y(0.4f), {0, 0, 0});
  const Affine3A moved = Affine3A::from_rotation_translation(Quat::from_rotation_y(0.4f), {0.15f, -0.1f, 0});
  const Scene scenes[] = {
      {"still", tilted, tilted, {0, 0, 1.6f}, {0, 0, 1.6f}},
      {"mesh moves", moved, tilted, {0, 0, 1.6f}, {0, 0, 1.6f}},
      {"camera moves", tilted, tilted, {0.1f, 0.05f, 1.6f}, {0, 0, 1.6f}},
      {"both move", moved, tilted, {0.1f, 0.05f, 1.6f}, {-0.05f, 0, 1.8f}},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    const Mat4 clip = projection * Mat4::from_translation(-s.camera);
    const Mat4 previous_view = Mat4::from_translation(-s.previous_camera);
    const Mat4 previous_clip = projection * previous_view;
    quorvel_render::view::uniforms::ViewUniform view;
    view.clip_from_world = clip;
    // No jitter is applied, so both matrices are the same one.
    view.unjittered_clip_from_world = clip;
    std::vector<std::byte> view_bytes(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE);
    view.write(std::span<std::byte, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE>(view_bytes));
    // 32 floats make the 128 bytes bound below: the previous view matrix first, then the previous
    // clip matrix from byte 64.
    std::vector<float> previous_record(32);
    float cols[16];
    previous_view.to_cols_array(cols);
    std::memcpy(previous_record.data(), cols, 64);
    previous_clip.to_cols_array(cols);
    std::memcpy(previous_record.data() + 16, cols, 64);
    auto view_buffer = buffer_with(view_bytes, BufferUsages::UNIFORM, "view");
    auto globals = buffer_of(std::vector<float>(4, 0.0f), BufferUsages::UNIFORM, "globals");
    auto previous_buffer = buffer_of(previous_record, BufferUsages::UNIFORM, "previous view");
    auto view_group = device.create_bind_group({"prepass_view_motion_vectors_bind_group",
                                                group_layout,
                                                {{0, gpu::BufferBinding{view_buffer, 0, 752}},
                                                 {1, gpu::BufferBinding{globals}},
                                                 {2, gpu::BufferBinding{previous_buffer, 0, 128}}}});
    std::vector<MeshUniform> records = {
        MeshUniform::make(s.model, s.previous_model, mesh_flags(s.model, 0, false, false), {0, 0}, 0)};
    auto mesh_buffer = buffer_of(records, BufferUsages::STORAGE, "mesh");
    auto mesh_group = device.create_bind_group({"mesh", mesh_group_layout, {{0, gpu::BufferBinding{mesh_buffer}}}});
    auto material_group = device.create_bind_group({"material", material_layout, {}});

    // The copy usage is what lets the attachments be read back after the pass.
    const auto copyable = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    auto depth = device.create_texture(gpu_test::tex2d("depth", kSize, kSize, gpu::TextureFormat::Depth32Float, copyable));
    auto normal = device.create_texture(gpu_test::tex2d("normal", kSize, kSize, gpu::TextureFormat::Rgb10a2Unorm, copyable));
    auto motion = device.create_texture(gpu_test::tex2d("motion", kSize, kSize, gpu::TextureFormat::Rg16Float, copyable));
    device.push_error_scope(gpu::ErrorFilter::Validation);
    auto enc = device.create_command_encoder();
    {
      gpu::RenderPassColorAttachment n, m;
      n.view = normal.create_view();
      m.view = motion.create_view();
      gpu::RenderPassDepthStencilAttachment z;
      z.view = depth.create_view();
      z.depth_load = gpu::LoadOp::Clear;
      // Zero is the far end of the reversed range, so whatever the quad writes is nearer than the
      // cleared value.
      z.depth_clear_value = 0.0f;
      auto pass = enc.begin_render_pass({.color_attachments = {n, m, std::nullopt, std::nullopt}, .depth_stencil_attachment = z});
      pass.set_pipeline(pipeline);
      // One offset for each dynamic buffer of group 0. Both are zero because the records start at
      // the beginning of their buffers.
      const std::uint32_t offsets[] = {0, 0};
      pass.set_bind_group(0, view_group, offsets);
      pass.set_bind_group(1, mesh_group);
      pass.set_bind_group(2, material_group);
      pass.set_vertex_buffer(0, vertices);
      pass.draw(6, 1, 0, 0);
      pass.end();
    }
    queue.submit(enc.finish());
    // Popped after the submit, so errors in recording and in submission are both caught.
    err = device.pop_error_scope();
    ASSERT_FALSE(err) << err->message;
    const auto depths = read_texture(depth), normals = read_texture(normal), motions = read_texture(motion);

    int hits = 0;
    // Samples every fourth pixel from 2 to 62 on each axis, 256 in all; the half added below moves
    // to the pixel's centre.
    for (std::uint32_t py = 2; py < kSize; py += 4) {
      for (std::uint32_t px = 2; px < kSize; px += 4) {
        const Expected e = expected_at(s, clip, previous_clip, px + 0.5f, py + 0.5f);
        const std::size_t i = std::size_t(py) * kSize + px;
        float got_depth;
        // The texel arrives as raw 32 bits, so the float is recovered by copying them, not by
        // converting the number.
        std::memcpy(&got_depth, &depths[i], 4);
        // The x motion is in the low half of the texel and y in the high half.
        const float mx = half_to_float(std::uint16_t(motions[i] & 0xFFFF)), my = half_to_float(std::uint16_t(motions[i] >> 16));
        if (!e.hit) {
          // A miss can still be covered near the edges; only the clear far away is certain.
          continue;
        }
        ++hits;
        SCOPED_TRACE(testing::Message() << "pixel " << px << ", " << py);
        EXPECT_NEAR(got_depth, e.depth, 1e-5f);
        // Three 10-bit channels with red lowest. The tilt of 0.4 gives a normal x of about 0.389,
        // stored as 0.695, which is step 711 of 1023.
        const float nr = float(normals[i] & 0x3FF) / 1023, ng = float((normals[i] >> 10) & 0x3FF) / 1023,
                    nb = float((normals[i] >> 20) & 0x3FF) / 1023;
        EXPECT_NEAR(nr, e.normal.x * 0.5f + 0.5f, 1.5f / 1023);
        EXPECT_NEAR(ng, e.normal.y * 0.5f + 0.5f, 1.5f / 1023);
        EXPECT_NEAR(nb, e.normal.z * 0.5f + 0.5f, 1.5f / 1023);
        // The tolerance has a fixed part and one that grows with the motion, as the spacing of
        // half floats does.
        EXPECT_NEAR(mx, e.motion[0], 2e-3f + std::abs(e.motion[0]) * 2e-3f);
        EXPECT_NEAR(my, e.motion[1], 2e-3f + std::abs(e.motion[1]) * 2e-3f);
      }
    }
    // Misses are skipped without a check, so without this count a scene whose samples all missed
    // would pass.
    EXPECT_GT(hits, 40);
    // The corner is far off the quad: depth stays cleared and no motion is written.
    float corner;
    std::memcpy(&corner, &depths[0], 4);
    EXPECT_EQ(corner, 0.0f);
    EXPECT_EQ(motions[0], 0u);
  }
}

}  // namespace
}  // namespace prepass_gpu_test
