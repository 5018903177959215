// The default mesh shader drawn on lavapipe through the mesh group layouts: plain, skinned,
// morphed and both, first frame and after the joints move, against CPU-deformed positions
// projected by the same view. Each probe is a tiny triangle in its own colour whose pixels'
// centre must land on the projected centre.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace mesh_draw_gpu_test {
namespace {

using namespace quorvel_pbr::render::mesh_instance_data;
namespace mp = quorvel_pbr::render::mesh_pipeline;
using quorvel_math::Affine3A;
using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

// Six small triangles go through the composed mesh shader in four variants (plain, skinned,
// morphed, both), and each one's mean pixel position is compared with a position worked out on the
// CPU. probes() feeds the vertex buffer, the morph texture and cpu_centre alike, and
// joint_matrices() feeds both the joint buffer and cpu_centre, so the two sides start from the
// same numbers. compose() builds the shader for a variant, whose flags must also select the
// matching bind group layout, entries, vertex attributes and dynamic offsets. Data is placed away
// from offset zero on purpose: first vertex 4, instance 1, and byte 256 for joints and morph
// weights.
constexpr const char* kViewTransformations = R"(#define_import_path quorvel_pbr::view_transformations
#import quorvel_pbr::mesh_view_bindings::view
fn position_world_to_clip(world_pos: vec3<f32>) -> vec4<f32> {
    return view.clip_from_world * vec4<f32>(world_pos, 1.0);
}
)";

constexpr std::uint32_t kSize = 96;
constexpr std::uint32_t kProbes = 6;
// Morph texels are indexed from the mesh's own first vertex, so this number has to reach both the
// mesh record and the draw call.
constexpr std::uint32_t kFirstVertex = 4;  // vertices before the mesh's own, as in a shared buffer
constexpr std::uint32_t kTargets = 2;
// Nine components per vertex do not divide a row of 16, so a vertex's data can run over into the
// next row.
constexpr std::uint32_t kTextureWidth = 16;

struct Vertex {
  float position[3];
  float color[4];
  std::uint16_t joints[4];
  float weights[4];
};
// 12 + 16 + 8 + 16 bytes with no padding. The pipeline below spells out the offsets 0, 12, 28 and
// 36, so a changed or reordered field must be changed there too.
static_assert(sizeof(Vertex) == 52);

shader::ir::Module compose(bool skinned, bool morphed) {
  // The same definitions go to each library module and to the final shader, so declarations that
  // depend on them agree across modules.
  kestrin::ShaderDefs defs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(8)},
                           {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)},
                           {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}};
  for (const char* d : {"MESH_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "VERTEX_POSITIONS", "VERTEX_COLORS",
                        "IRRADIANCE_VOLUMES_ARE_USABLE"})
    defs.emplace(d, kestrin::ShaderDefValue::Bool(true));
  // These two switches must match the variant's layout kind: they decide which inputs the shader
  // declares, and the pipeline is checked against that.
  if (skinned) defs.emplace("SKINNED", kestrin::ShaderDefValue::Bool(true));
  if (morphed) defs.emplace("MORPH_TARGETS", kestrin::ShaderDefValue::Bool(true));
  namespace ms = quorvel_pbr::render::mesh_shaders;
  kestrin::Composer c;
  // Keep a module after those it imports: view_transformations, for one, imports
  // mesh_view_bindings, which stands earlier in the list.
  const std::pair<std::string_view, const char*> modules[] = {
      {quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
      {quorvel_render::view::VIEW_WGSL, "view.wgsl"},
      {quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl"},
      {quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "mesh_view_types.wgsl"},
      {ms::MESH_VIEW_BINDINGS_WGSL, "mesh_view_bindings.wgsl"},
      {ms::MESH_TYPES_WGSL, "mesh_types.wgsl"},
      {ms::MESH_BINDINGS_WGSL, "mesh_bindings.wgsl"},
      {kViewTransformations, "view_transformations.wgsl"},
      {ms::MESH_FUNCTIONS_WGSL, "mesh_functions.wgsl"},
      {ms::FORWARD_IO_WGSL, "forward_io.wgsl"},
      {ms::SKINNING_WGSL, "skinning.wgsl"},
      {ms::MORPH_WGSL, "morph.wgsl"},
  };
  for (auto [source, path] : modules) {
    auto r = c.add_module_definition({source, path, std::nullopt, {}, defs});
    if (r.is_err()) {
      // The ASSERT macros need a function returning void, so a failure is recorded here and an
      // empty module returned; the caller does not test for it.
      ADD_FAILURE() << r.error().render_diagnostic(c);
      return {};
    }
  }
  auto r = c.make_final_module({ms::MESH_WGSL, "mesh.wgsl", defs, {}});
  if (r.is_err()) {
    ADD_FAILURE() << r.error().render_diagnostic(c);
    return {};
  }
  return std::move(r.value());
}

// Per probe: its local centre, two joints with weights, and a displacement per morph target.
struct Probe {
  Vec3 centre;
  std::uint16_t joints[2];
  // The pair adds up to 1, which keeps the blended matrix affine, so w stays 1 after skinning.
  float weights[2];
  Vec3 displacement[kTargets];
};

// Neighbours differ in place, joint pair and first displacement. Probe 5, for example, sits at
// (0.5, -0.35, 0.5), uses joints 2 and 0, and is displaced by 0.25 in x by target 0.
std::vector<Probe> probes() {
  std::vector<Probe> p;
  for (std::uint32_t i = 0; i < kProbes; ++i) {
    const float t = float(i);
    // Depth 0.5 is changed by neither the model, the joints nor the view, so the probes stay
    // inside the 0 to 1 clip range.
    p.push_back({{-0.5f + 0.2f * t, 0.4f - 0.15f * t, 0.5f},
                 {std::uint16_t(i % 3), std::uint16_t((i + 1) % 3)},
                 {0.75f, 0.25f},
                 {{0.05f * t, 0.0f, 0.0f}, {0.0f, -0.04f, 0.0f}}});
  }
  return p;
}

// The position in the list is the joint index stored in the vertices. Phase 0 is not a rest pose:
// joint 1 is already shifted and joint 2 scaled, so skinning shows in the first frame too. Phase 1
// moves joint 0 by 0.1, which is 4.8 pixels on a 96 pixel target.
std::vector<Mat4> joint_matrices(float phase) {
  return {Mat4::from_translation({0.1f * phase, 0.0f, 0.0f}),
          Mat4::from_scale_rotation_translation({1, 1, 1}, Quat::from_rotation_z(0.3f * phase), {0, 0.05f, 0}),
          Mat4::from_scale_rotation_translation({0.8f, 1.2f, 1}, Quat::IDENTITY, {-0.05f * phase, -0.1f, 0})};
}

class MeshDrawGpu : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Installed before the test body hands composed IR modules to create_shader_module.
    shader_gpu::install_ir_translator();
  }
};

TEST_F(MeshDrawGpu, DeformedMeshesLandWhereTheCpuPutsThem) {
  using gpu::BufferUsages;
  const std::vector<Probe> ps = probes();
  // The opposite signs make both the sum and the sign count. Probe 5 moves by 0.8 * 0.25 = 0.2 in
  // x and by -0.5 * -0.04 = 0.02 in y.
  const float morph_weights[kTargets] = {0.8f, -0.5f};
  const Affine3A model = Affine3A::from_scale_rotation_translation({0.9f, 1.1f, 1}, Quat::from_rotation_z(-0.2f),
                                                                   {0.05f, -0.02f, 0});
  // A view that maps world x, y in [-1, 1] onto the target and keeps z.
  quorvel_render::view::uniforms::ViewUniform view;
  // cpu_centre projects with this same view object, so changing the matrix moves the expected
  // positions along with the drawn ones.
  view.clip_from_world = Mat4::IDENTITY;
  std::vector<std::byte> view_bytes(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE);
  view.write(std::span<std::byte, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE>(view_bytes));

  // Three vertices per probe around its centre, all deformed alike; a dummy run before them.
  std::vector<Vertex> verts(kFirstVertex, Vertex{{9, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  // The short sides are 3d = 0.075 long, about 3.6 pixels before deformation, while neighbouring
  // centres lie 9.6 pixels apart in x.
  const float d = 0.025f;
  for (std::uint32_t i = 0; i < kProbes; ++i) {
    const Probe& p = ps[i];
    const Vec3 corners[3] = {{-d, -d, 0}, {2 * d, -d, 0}, {-d, 2 * d, 0}};
    for (const Vec3& c : corners) {
      verts.push_back({{p.centre.x + c.x, p.centre.y + c.y, p.centre.z},
                       {float(i + 1) / 255.0f, 0, 0, 1},
                       {p.joints[0], p.joints[1], 0, 0},
                       {p.weights[0], p.weights[1], 0, 0}});
    }
  }
  // Morph targets: 9 components per vertex (index within the mesh) per layer.
  const std::uint32_t mesh_vertices = kProbes * 3;
  // Rounded up to whole rows: 18 vertices * 9 = 162 texels, and (162 + 15) / 16 gives 11 rows, or
  // 176 texels a layer.
  const std::uint32_t height = (mesh_vertices * 9 + kTextureWidth - 1) / kTextureWidth;
  std::vector<float> texels(std::size_t(kTextureWidth) * height * kTargets, 0.0f);
  // Just the first three of a vertex's nine components are set; the other six stay zero. Vertex 7
  // starts at texel 63, the last column of row 3, so its y and z land in row 4 and the shader's
  // row wrapping is exercised. Dividing v by 3 gives the probe that owns the vertex.
  for (std::uint32_t layer = 0; layer < kTargets; ++layer)
    for (std::uint32_t v = 0; v < mesh_vertices; ++v)
      for (std::uint32_t k = 0; k < 3; ++k)
        texels[layer * kTextureWidth * height + v * 9 + k] = ps[v / 3].displacement[layer][int(k)];

  // Follows the order of the deformation: morph in local space, then skin or model matrix, then
  // the view, then pixels.
  auto cpu_centre = [&](std::uint32_t i, bool skinned, bool morphed, const std::vector<Mat4>& joints) {
    const Probe& p = ps[i];
    Vec3 local = p.centre + Vec3{d / 3, d / 3, 0};  // the triangle's centroid
    if (morphed)
      for (std::uint32_t t = 0; t < kTargets; ++t) local = local + p.displacement[t] * morph_weights[t];
    Mat4 m = model.to_mat4();
    // The blended joints replace the model matrix instead of multiplying it, because joint
    // matrices lead straight from local to world space.
    if (skinned) {
      const Mat4 a = joints[p.joints[0]], b = joints[p.joints[1]];
      m = Mat4::from_cols(a.x_axis * p.weights[0] + b.x_axis * p.weights[1], a.y_axis * p.weights[0] + b.y_axis * p.weights[1],
                          a.z_axis * p.weights[0] + b.z_axis * p.weights[1], a.w_axis * p.weights[0] + b.w_axis * p.weights[1]);
    }
    const Vec4 clip = view.clip_from_world * (m * Vec4{local.x, local.y, local.z, 1});
    // Clip x and y in -1 to 1 become 0 to 96. Y is flipped since pixel rows count downwards: a
    // clip y of 0.4 lands at (1 - 0.4) * 0.5 * 96 = 28.8.
    return std::pair{(clip.x / clip.w + 1) * 0.5f * float(kSize), (1 - clip.y / clip.w) * 0.5f * float(kSize)};
  };

  auto vb = buffer_of(verts, BufferUsages::VERTEX, "vertices");
  auto view_buf = buffer_with(view_bytes, BufferUsages::UNIFORM, "view");
  // Record 1 is this mesh's; the draw starts at instance 1.
  std::vector<MeshUniform> records = {MeshUniform{}, MeshUniform::make(model, model, mesh_flags(model, 0, false, false),
                                                                       {0, 0}, kFirstVertex)};
  auto mesh_buf = buffer_of(records, BufferUsages::STORAGE, "mesh");
  // 128 floats make two blocks of 256 bytes. The mesh's weights start at element 64, which is byte
  // 256, and the zeros in the first block would leave the mesh unmorphed if the dynamic offset
  // were lost.
  std::vector<float> weights(128, 0.0f);
  weights[64] = morph_weights[0];
  weights[65] = morph_weights[1];
  auto weights_buf = buffer_of(weights, BufferUsages::UNIFORM | BufferUsages::COPY_DST, "weights");
  // Each morph target is one depth slice of a 3D texture, so the texel list above is laid out
  // slice after slice.
  auto targets = device.create_texture(
      {.label = "targets", .size = {kTextureWidth, height, kTargets}, .dimension = gpu::TextureDimension::D3,
       .format = gpu::TextureFormat::R32Float, .usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST});
  queue.write_texture({targets}, std::as_bytes(std::span(texels)), {0, kTextureWidth * 4, height},
                      {kTextureWidth, height, kTargets});
  auto targets_view = targets.create_view({.dimension = gpu::TextureViewDimension::D3});
  // Joints at the second block (offset 256), the window of 256 matrices after it.
  auto joints_buf = device.create_buffer(
      {.label = "joints", .size = 256 + 16384, .usage = BufferUsages::UNIFORM | BufferUsages::COPY_DST});

  using E = gpu::BindGroupLayoutEntry;
  auto view_layout = device.create_bind_group_layout(
      {"view", {E::uniform(0, gpu::ShaderStages::VERTEX_FRAGMENT, true, 752)}});
  auto view_group = device.create_bind_group({"view", view_layout, {{0, gpu::BufferBinding{view_buf, 0, 752}}}});

  struct Variant {
    bool skinned, morphed;
    mp::MeshLayoutKind kind;
  };
  // The flags and the kind in a row must agree: the kind makes the bind group layout, while the
  // flags choose the entries, shader definitions, attributes and offsets that have to fit it.
  for (const Variant& v : {Variant{false, false, mp::MeshLayoutKind::ModelOnly},
                           Variant{true, false, mp::MeshLayoutKind::Skinned},
                           Variant{false, true, mp::MeshLayoutKind::Morphed},
                           Variant{true, true, mp::MeshLayoutKind::MorphedSkinned}}) {
    SCOPED_TRACE(std::string(mp::mesh_layout_label(v.kind)));
    auto mesh_layout = device.create_bind_group_layout(
        {std::string(mp::mesh_layout_label(v.kind)), mp::mesh_layout_entries(v.kind, true)});
    std::vector<gpu::BindGroupEntry> entries = {{0, gpu::BufferBinding{mesh_buf}}};
    // The window is bound at 0 and moved by the dynamic offset at draw time. Moved by 256, its
    // 16384 bytes end exactly at the end of the buffer, which is why the buffer has 256 bytes more
    // than the window.
    if (v.skinned) entries.push_back({1, gpu::BufferBinding{joints_buf, 0, 16384}});
    if (v.morphed) {
      entries.push_back({2, gpu::BufferBinding{weights_buf, 0, 256}});
      entries.push_back({3, targets_view});
    }
    auto mesh_group = device.create_bind_group({"mesh", mesh_layout, entries});

    gpu::RenderPipelineDescriptor pd;
    pd.label = "mesh draw";
    pd.layout = device.create_pipeline_layout({"mesh", {view_layout, mesh_layout}});
    // The scope spans both the shader module and the pipeline, so a validation error in either is
    // reported by the pop below with its message.
    device.push_error_scope(gpu::ErrorFilter::Validation);
    auto module = shader_gpu::create_shader_module(device, "mesh", compose(v.skinned, v.morphed), {});
    pd.vertex.module = module;
    pd.vertex.entry_point = "vertex";
    // Format, byte offset, shader location. The stride stays at the full 52 bytes even when joints
    // and weights are not read.
    std::vector<gpu::VertexAttribute> attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                                                    {gpu::VertexFormat::Float32x4, 12, 5}};
    if (v.skinned) {
      attributes.push_back({gpu::VertexFormat::Uint16x4, 28, 6});
      attributes.push_back({gpu::VertexFormat::Float32x4, 36, 7});
    }
    pd.vertex.buffers = {{sizeof(Vertex), gpu::VertexStepMode::Vertex, attributes}};
    pd.fragment = gpu::FragmentState{module, "fragment", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    auto pipe = device.create_render_pipeline(pd);
    auto err = device.pop_error_scope();
    ASSERT_FALSE(err) << err->message;

    // Pipeline and bind groups are kept across phases; just the joint bytes change, so the second
    // pass shows that new joints reach the shader. Without a skin, both phases expect the same
    // positions.
    for (float phase : {0.0f, 1.0f}) {
      SCOPED_TRACE(phase == 0 ? "first frame" : "after the joints move");
      const std::vector<Mat4> joints = joint_matrices(phase);
      // Queued before the submit below, so the pass reads this phase's matrices.
      queue.write_buffer(joints_buf, 256, std::as_bytes(std::span(joints)));
      auto target = device.create_texture(gpu_test::tex2d("target", kSize, kSize, gpu::TextureFormat::Rgba8Unorm,
                                                          gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC));
      auto enc = device.create_command_encoder();
      {
        gpu::RenderPassColorAttachment a;
        a.view = target.create_view();
        a.clear_value = {0, 0, 0, 0};
        auto pass = enc.begin_render_pass({.color_attachments = {a}});
        pass.set_pipeline(pipe);
        const std::uint32_t view_offset[] = {0};
        pass.set_bind_group(0, view_group, view_offset);
        // Dynamic offsets are matched to bindings in order of binding number: joints (1) come
        // before weights (2). With both present the list is {256, 256}; the plain variant passes
        // none.
        std::vector<std::uint32_t> offsets;
        if (v.skinned) offsets.push_back(256);
        if (v.morphed) offsets.push_back(256);
        pass.set_bind_group(1, mesh_group, offsets);
        pass.set_vertex_buffer(0, vb);
        // 18 vertices with indices 4 to 21, as instance 1, which selects the second mesh record.
        pass.draw(mesh_vertices, 1, kFirstVertex, 1);
        pass.end();
      }
      queue.submit(enc.finish());
      const auto px = read_texture(target);
      for (std::uint32_t i = 0; i < kProbes; ++i) {
        // Averages the pixel centres that carry this probe's label, hence the added 0.5. The low
        // byte of a texel is its red channel.
        double sx = 0, sy = 0;
        int n = 0;
        for (std::uint32_t y = 0; y < kSize; ++y)
          for (std::uint32_t x = 0; x < kSize; ++x)
            if ((px[y * kSize + x] & 0xFF) == i + 1) {
              sx += x + 0.5;
              sy += y + 0.5;
              ++n;
            }
        // Must stop the test here, since the means below divide by n.
        ASSERT_GT(n, 0) << "probe " << i << " not drawn";
        const auto [ex, ey] = cpu_centre(i, v.skinned, v.morphed, joints);
        EXPECT_NEAR(sx / n, ex, 1.0) << "probe " << i;
        EXPECT_NEAR(sy / n, ey, 1.0) << "probe " << i;
      }
    }
  }
}

}  // namespace
}  // namespace mesh_draw_gpu_test
