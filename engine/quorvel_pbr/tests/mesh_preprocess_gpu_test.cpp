// The preprocessing compute shader run on lavapipe: the instance records it writes for added,
// moved, changed and removed meshes against the CPU's records of the same inputs, directly and
// with frustum culling into indirect draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "kestrin/compose/preprocess.hpp"

namespace mesh_preprocess_gpu_test {
namespace {

using namespace quorvel_pbr::render::mesh_instance_data;
using quorvel_math::Affine3A;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
namespace gr = quorvel_render::render_resource::gpu_record;

// ADD_FAILURE records the error without leaving the function, which a gtest ASSERT cannot do here
// because the function returns a value. A failed composition therefore hands back an empty module,
// and the calling test still goes on to create its pipeline with it.
shader::ir::Module compose(bool culling) {
  kestrin::Composer c;
  kestrin::ShaderDefs defs;
  // The two defs go in together and reach the imported modules as well as the entry shader. The
  // direct variant gets neither and is bound with four bindings, the culling one with seven, so
  // the argument must match the bind group layout of the test that calls this.
  if (culling) {
    defs.emplace("INDIRECT", kestrin::ShaderDefValue::Bool(true));
    defs.emplace("FRUSTUM_CULLING", kestrin::ShaderDefValue::Bool(true));
  }
  for (auto [source, path] :
       {std::pair{quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
        std::pair{quorvel_render::view::VIEW_WGSL, "view.wgsl"},
        std::pair{quorvel_pbr::render::mesh_shaders::MESH_TYPES_WGSL, "mesh_types.wgsl"}}) {
    auto r = c.add_module_definition({source, path, std::nullopt, {}, defs});
    if (r.is_err()) {
      ADD_FAILURE() << r.error().render_diagnostic(c);
      return {};
    }
  }
  auto r = c.make_final_module({quorvel_pbr::render::mesh_shaders::MESH_PREPROCESS_WGSL, "mesh_preprocess.wgsl", defs, {}});
  if (r.is_err()) {
    ADD_FAILURE() << r.error().render_diagnostic(c);
    return {};
  }
  return std::move(r.value());
}

// The records' declarations lay out as the WGSL structs the shaders read.
TEST(MeshInstanceRecords, DeclarationsMatchTheShaderStructs) {
  auto types = kestrin::compose::preprocess::shared_preprocessor().preprocess(
      quorvel_pbr::render::mesh_shaders::MESH_TYPES_WGSL, {});
  ASSERT_TRUE(types.is_ok());
  // The preprocessing structs sit in the entry shader; its imports are dropped for the parse.
  std::string pre(quorvel_pbr::render::mesh_shaders::MESH_PREPROCESS_WGSL);
  // Everything from the first binding on is cut away, which leaves the struct declarations and the
  // imports above them. The search for MeshInput below then drops those imports, so the structs
  // have to stay ahead of the bindings in the shader.
  pre = pre.substr(0, pre.find("@group(0)"));
  std::string source = types.value().source;
  // The search takes the first match, and "struct Mesh" is also the start of longer names such as
  // MeshInput. Whatever precedes that first struct is lost to the parse.
  source = source.substr(source.find("struct Mesh"));
  source += pre.substr(pre.find("struct MeshInput"));
  auto module = shader::wgsl::parse(source);
  ASSERT_TRUE(module.is_ok()) << module.error().message;
  for (const gr::Record* r : {&record::MESH, &record::MESH_INPUT, &record::MESH_CULLING_DATA}) {
    SCOPED_TRACE(std::string(r->name));
    const shader::ir::TypeInner* found = nullptr;
    for (const auto& t : module.value().types)
      if (t.name == r->name && t.inner.kind == shader::ir::TypeKind::Struct) found = &t.inner;
    ASSERT_NE(found, nullptr);
    // The span includes tail padding, so this also compares the stride of the records in an array,
    // which member offsets alone would not show.
    EXPECT_EQ(found->span, gr::size_of(*r, gr::Space::Storage));
    // Fatal on purpose: the loop below indexes the shader's members by the record's field
    // positions.
    ASSERT_EQ(found->members.size(), r->fields.size());
    const auto offsets = gr::offsets(*r, gr::Space::Storage);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      // Names are compared position by position, so swapping two fields of the same size is caught
      // even though the offsets stay equal.
      EXPECT_EQ(found->members[i].name.value_or(""), r->fields[i].name);
      EXPECT_EQ(found->members[i].offset, offsets[i]) << r->fields[i].name;
    }
  }
}

TEST(MeshInstanceRecords, FlagsAndLightmapPacking) {
  EXPECT_EQ(pack_lightmap_uv_rect(std::nullopt), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(pack_lightmap_uv_rect(std::array<float, 4>{0, 0, 1, 1}), (std::array<std::uint32_t, 2>{0, 0xFFFFFFFFu}));
  // Each corner is scaled by 65535 and rounded: 0.25 gives 16383.75, so 16384. The first word
  // holds the minimum corner and the second the maximum, with x in the low 16 bits and y in the
  // high 16.
  EXPECT_EQ(pack_lightmap_uv_rect(std::array<float, 4>{0.25f, 0, 1, 0.25f}),
            (std::array<std::uint32_t, 2>{16384, 65535u + 16384u * 65536u}));
  // Out of range corners are clamped instead of carrying into the neighbouring field.
  EXPECT_EQ(pack_lightmap_uv_rect(std::array<float, 4>{-0.5f, 1.5f, 2.0f, NAN}),
            (std::array<std::uint32_t, 2>{0u | (65535u << 16), 65535u}));
  // The bit is set for a positive determinant; the mirrored scale below has a negative one and
  // must leave it clear.
  EXPECT_NE(mesh_flags(Affine3A::IDENTITY, 3, false, false) & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT, 0u);
  const std::uint32_t mirrored = mesh_flags(Affine3A::from_scale({-1, 1, 1}), 70000, true, true);
  EXPECT_EQ(mirrored & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT, 0u);
  // The index keeps its low 16 bits: 70000 - 65536 = 4464. The excess must not disturb the flag
  // bits above, which the neighbouring checks read.
  EXPECT_EQ(mirrored & 0xFFFFu, 70000u & 0xFFFFu);
  EXPECT_NE(mirrored & MESH_FLAGS_SHADOW_RECEIVER_BIT, 0u);
  EXPECT_NE(mirrored & MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT, 0u);
}

class MeshPreprocessGpu : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }
};

// The vectors run in parallel by input index. The affines repeat the transforms packed into the
// inputs, so that expected results can be computed on the CPU without unpacking; whoever changes
// one must change the other.
struct Frame {
  std::vector<MeshInputUniform> current, previous;
  std::vector<Affine3A> current_affine, previous_affine;
  std::vector<MeshCullingData> culling;
};

// Two frames of 70 meshes: last frame's are at their own indices; this frame some moved, some
// changed flags, a few were removed (their slots hold other meshes) and some are new.
Frame two_frames() {
  Frame f;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-4, 4), s(0.3f, 2.0f), a(0, 6.28f);
  for (int i = 0; i < 70; ++i) {
    // Every seventh mesh is mirrored in x, which covers both values of the determinant bit. The
    // depth lies between -14 and -6, in front of a camera looking down -z.
    const Affine3A prev = Affine3A::from_scale_rotation_translation(
        {s(rng) * (i % 7 == 0 ? -1.0f : 1.0f), s(rng), s(rng)}, Quat::from_axis_angle(Vec3{0.3f, 1, 0.2f}.normalize(), a(rng)),
        {u(rng), u(rng), u(rng) - 10});
    f.previous_affine.push_back(prev);
    MeshInputUniform in;
    in.world_from_local = transpose_affine(prev);
    in.flags = mesh_flags(prev, std::uint32_t(i), false, false);
    f.previous.push_back(in);
  }
  for (int i = 0; i < 70; ++i) {
    Affine3A cur = f.previous_affine[std::size_t(i)];
    std::uint32_t previous_index = std::uint32_t(i);
    if (i % 3 == 0) cur.translation = cur.translation + quorvel_math::Vec3A(Vec3{0.5f, -0.25f, 0.1f});  // moved
    // Inputs 5, 16, 27, 38, 49 and 60. None of them is also picked by the next line, which would
    // overwrite the marker. 27 and 60 are moved too, yet must show no motion.
    if (i % 11 == 5) previous_index = NO_PREVIOUS_INPUT;  // added this frame
    // Inputs 4, 17, 30, 43, 56 and 69 read slots 24, 37, 50, 63, 6 and 19, so a shader that used
    // its own index in place of the stored one would be noticed.
    if (i % 13 == 4) previous_index = std::uint32_t((i + 20) % 70);  // another mesh took the removed one's slot
    f.current_affine.push_back(cur);
    MeshInputUniform in;
    in.world_from_local = transpose_affine(cur);
    in.flags = mesh_flags(cur, std::uint32_t(i * 3), i % 2 == 0, false);  // changed flags
    in.lightmap_uv_rect = pack_lightmap_uv_rect(std::array<float, 4>{0.1f * float(i % 5), 0, 1, 0.5f});
    in.previous_input_index = previous_index;
    // Unique for each input, which lets the culling test recover the input from a record: 984 / 24
    // = 41.
    in.first_vertex_index = std::uint32_t(i * 24);
    f.current.push_back(in);
    // Centre and half extents of the local box; inside() in the culling test has the same 0.5
    // built in.
    f.culling.push_back(MeshCullingData::make({0, 0, 0}, {0.5f, 0.5f, 0.5f}));
  }
  return f;
}

// Follows previous_input_index the way the shader has to: input 17 takes its previous transform
// from slot 37, and an input without a previous one uses its current transform for both.
MeshUniform expected_output(const Frame& f, std::uint32_t input) {
  const MeshInputUniform& in = f.current[input];
  const Affine3A& prev =
      in.previous_input_index == NO_PREVIOUS_INPUT ? f.current_affine[input] : f.previous_affine[in.previous_input_index];
  return MeshUniform::make(f.current_affine[input], prev, in.flags, in.lightmap_uv_rect, in.first_vertex_index);
}

// A failing ASSERT leaves just this helper, so the caller goes on to its next record; the trace
// tells which one failed. Transforms may differ by a few units in the last place. The inverse
// transpose is worked out separately on both sides and gets an absolute tolerance of 1e-4.
void expect_record(const MeshUniform& got, const MeshUniform& want, std::uint32_t at) {
  SCOPED_TRACE(at);
  for (int k = 0; k < 12; ++k) {
    ASSERT_FLOAT_EQ(got.world_from_local[k], want.world_from_local[k]);
    ASSERT_FLOAT_EQ(got.previous_world_from_local[k], want.previous_world_from_local[k]);
  }
  for (int k = 0; k < 8; ++k) ASSERT_NEAR(got.local_from_world_transpose_a[k], want.local_from_world_transpose_a[k], 1e-4f);
  ASSERT_NEAR(got.local_from_world_transpose_b, want.local_from_world_transpose_b, 1e-4f);
  ASSERT_EQ(got.flags, want.flags);
  ASSERT_EQ(got.lightmap_uv_rect, want.lightmap_uv_rect);
  ASSERT_EQ(got.first_vertex_index, want.first_vertex_index);
}

// Five tightly packed words as the shader sees them. The 20 byte size recurs in the layout's
// minimum binding size and in the 100 byte readback of five draws.
struct Indirect {
  std::uint32_t data0, instance_count, first_vertex, data1, instance_index;
};
static_assert(sizeof(Indirect) == 20);

TEST_F(MeshPreprocessGpu, DirectRecordsMatchTheCpuForEveryChange) {
  const Frame f = two_frames();
  // 65 items: two workgroups, the second almost idle; two items read the same input.
  std::vector<std::uint32_t> items;
  // Pairs of input index and output index. Items 0, 3 and 64 read input 3 and write separate
  // records; input 0 is not read at all.
  for (std::uint32_t i = 0; i < 65; ++i) items.insert(items.end(), {i % 64 == 0 ? 3u : i, i});
  using gpu::BufferUsages;
  const auto s = BufferUsages::STORAGE;
  auto cur = buffer_of(f.current, s, "current");
  auto prev = buffer_of(f.previous, s, "previous");
  auto work = buffer_of(items, s, "work");
  const std::uint64_t out_bytes = 65 * 160;
  auto out = device.create_buffer({.label = "out", .size = out_bytes, .usage = s | BufferUsages::COPY_SRC});
  // A mappable readback buffer can have no use besides being copied to, so the shader writes to
  // `out` and the result is copied over.
  auto read = device.create_buffer({.label = "read", .size = out_bytes, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  using E = gpu::BindGroupLayoutEntry;
  const auto cs = gpu::ShaderStages::COMPUTE;
  // The sizes are those of one element: 80 bytes for an input, 8 for an index pair, 160 for an
  // output record. The output is the sole writable binding.
  auto bgl = device.create_bind_group_layout(
      {"build mesh uniforms direct bind group layout",
       {E::storage(0, cs, true, false, 80), E::storage(1, cs, true, false, 80), E::storage(2, cs, true, false, 8),
        E::storage(3, cs, false, false, 160)}});
  auto group = device.create_bind_group({"preprocess_direct_bind_group",
                                         bgl,
                                         {{0, gpu::BufferBinding{cur}},
                                          {1, gpu::BufferBinding{prev}},
                                          {2, gpu::BufferBinding{work, 0, items.size() * 4}},
                                          {3, gpu::BufferBinding{out}}}});
  // The scope spans the shader module, the pipeline layout and the pipeline, so a mismatch between
  // shader and layout is reported with its message before anything is dispatched.
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto pipe = device.create_compute_pipeline(
      {"mesh preprocessing (direct)",
       device.create_pipeline_layout({"preprocess", {bgl}}),
       {shader_gpu::create_shader_module(device, "mesh_preprocess", compose(false), {}), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(2);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, out_bytes);
  queue.submit(enc.finish());
  const auto got = read_as<MeshUniform>(read);
  ASSERT_EQ(got.size(), 65u);
  // The even words of the list are the input indices; the record itself is found at the item's
  // output index, i.
  for (std::uint32_t i = 0; i < 65; ++i) expect_record(got[i], expected_output(f, items[2 * i]), i);
  // A mesh new this frame keeps its current transform as its previous one.
  EXPECT_EQ(got[5].previous_world_from_local, got[5].world_from_local);
}

TEST_F(MeshPreprocessGpu, CulledInstancesWriteNothingAndSurvivorsAreCounted) {
  Frame f = two_frames();
  // A view at the origin looking down -z; every mesh is a half-unit box at its transform.
  const quorvel_math::Mat4 clip_from_view = quorvel_math::Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, 0.1f);
  quorvel_render::view::uniforms::ViewUniform view;
  view.clip_from_world = clip_from_view;
  // Planes (normal, distance) with the normal pointing inwards: left, right, bottom, top, near,
  // and a far plane at z = -12 that the pass must not test.
  const float c = std::cos(0.25f), sn = std::sin(0.25f);
  // The normals have unit length, as c and sn are a cosine and a sine. The side planes open 0.25
  // radians from the view axis: at z = -10 a centre is inside the left one when x > -10 *
  // tan(0.25), about -2.55. Positions reach 4 units to each side, so some boxes fall outside.
  view.frustum = {Vec4{c, 0, -sn, 0}, Vec4{-c, 0, -sn, 0}, Vec4{0, c, -sn, 0}, Vec4{0, -c, -sn, 0},
                  Vec4{0, 0, -1, -0.1f}, Vec4{0, 0, 1, 12}};
  std::vector<std::byte> view_bytes(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE);
  view.write(std::span<std::byte, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE>(view_bytes));
  // Input 0 lies beyond the far plane only: it survives.
  f.current_affine[0] = Affine3A::from_translation({0, 0, -40});
  f.current[0].world_from_local = transpose_affine(f.current_affine[0]);

  // Five draws over the 70 inputs, 14 each, their records starting at 100 * draw.
  std::vector<Indirect> indirect(5);
  // The instance count starts at zero because the shader adds one for each survivor. The last word
  // is where the draw's records begin in the output.
  for (std::uint32_t d = 0; d < 5; ++d) indirect[d] = {36, 0, 0, d * 100, d * 100};
  std::vector<std::uint32_t> items;
  // With culling the second word names a draw, not an output slot: input 41 belongs to draw 41 /
  // 14 = 2.
  for (std::uint32_t i = 0; i < 70; ++i) items.insert(items.end(), {i, i / 14});

  // The CPU's version of the culling test. r is the reach of the transformed box along the plane's
  // normal; the axes have w = 0, so the plane's distance does not enter it. An unrotated unit box
  // has r = 0.5 at the near plane: centred at z = 0.3 it gives -0.4 + 0.5 > 0 and stays, at z =
  // 0.4 it just touches and is rejected. Stopping at five planes leaves out the far one.
  auto inside = [&](std::uint32_t input) {
    const quorvel_math::Mat4 m = f.current_affine[input].to_mat4();
    const Vec4 centre = m * Vec4{0, 0, 0, 1};
    for (int p = 0; p < 5; ++p) {
      const Vec4 plane = view.frustum[std::size_t(p)];
      const float r = 0.5f * (std::fabs(plane.dot(m.x_axis)) + std::fabs(plane.dot(m.y_axis)) + std::fabs(plane.dot(m.z_axis)));
      if (plane.dot(centre) + r <= 0.0f) return false;
    }
    return true;
  };

  using gpu::BufferUsages;
  const auto s = BufferUsages::STORAGE;
  auto cur = buffer_of(f.current, s, "current");
  auto prev = buffer_of(f.previous, s, "previous");
  auto work = buffer_of(items, s, "work");
  auto ind = buffer_of(indirect, s | BufferUsages::INDIRECT | BufferUsages::COPY_SRC, "indirect");
  auto cull = buffer_of(f.culling, s, "culling");
  auto view_buf = buffer_with(view_bytes, BufferUsages::UNIFORM, "view");
  // Unwritten records stay at this marker.
  std::vector<std::uint32_t> marker(500 * 40, 0xDEADBEEFu);
  auto out = buffer_of(marker, s | BufferUsages::COPY_SRC, "out");
  auto read_out = device.create_buffer({.label = "read", .size = marker.size() * 4, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto read_ind = device.create_buffer({.label = "read", .size = 100, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  using E = gpu::BindGroupLayoutEntry;
  const auto cs = gpu::ShaderStages::COMPUTE;
  auto bgl = device.create_bind_group_layout(
      {"build mesh uniforms GPU culling bind group layout",
       {E::storage(0, cs, true, false, 80), E::storage(1, cs, true, false, 80), E::storage(2, cs, true, false, 8),
        E::storage(3, cs, false, false, 160), E::storage(4, cs, false, false, 20), E::storage(5, cs, true, false, 32),
        E::uniform(6, cs, true, 752)}});
  auto group = device.create_bind_group({"preprocess_gpu_culling_bind_group",
                                         bgl,
                                         {{0, gpu::BufferBinding{cur}},
                                          {1, gpu::BufferBinding{prev}},
                                          {2, gpu::BufferBinding{work}},
                                          {3, gpu::BufferBinding{out}},
                                          {4, gpu::BufferBinding{ind}},
                                          {5, gpu::BufferBinding{cull}},
                                          {6, gpu::BufferBinding{view_buf, 0, 752}}}});
  device.push_error_scope(gpu::ErrorFilter::Validation);
  // This needs the culling variant: its indirect, culling and view bindings are what the three
  // extra layout entries describe.
  auto pipe = device.create_compute_pipeline(
      {"mesh preprocessing (GPU culling)",
       device.create_pipeline_layout({"preprocess", {bgl}}),
       {shader_gpu::create_shader_module(device, "mesh_preprocess", compose(true), {}), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    // The view is declared with a dynamic offset, so binding the group takes exactly one offset,
    // even when it is zero.
    const std::uint32_t offsets[] = {0};
    pass.set_bind_group(0, group, offsets);
    // 70 items at 64 to a workgroup need two.
    pass.dispatch_workgroups(2);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read_out, 0, marker.size() * 4);
  enc.copy_buffer_to_buffer(ind, 0, read_ind, 0, 100);
  queue.submit(enc.finish());
  const auto got = read_as<MeshUniform>(read_out);
  const auto counts = read_as<Indirect>(read_ind);

  int culled = 0;
  for (std::uint32_t d = 0; d < 5; ++d) {
    std::vector<std::uint32_t> survivors;
    // Recomputes the membership of the draw from the same split into 14 as the work items.
    for (std::uint32_t i = d * 14; i < d * 14 + 14; ++i)
      if (inside(i)) survivors.push_back(i);
    culled += 14 - int(survivors.size());
    EXPECT_EQ(counts[d].instance_count, survivors.size()) << d;
    // The shader may change the count but must leave the start of the draw's records alone.
    EXPECT_EQ(counts[d].instance_index, d * 100);
    // The order within a draw is the atomics': match each record to its input by first vertex.
    for (std::uint32_t k = 0; k < 14; ++k) {
      const MeshUniform& r = got[d * 100 + k];
      // The count says how many slots were claimed; this shows that the slots after them were left
      // untouched.
      if (k >= survivors.size()) {
        EXPECT_EQ(r.flags, 0xDEADBEEFu) << "written past the survivors of draw " << d;
        continue;
      }
      const std::uint32_t input = r.first_vertex_index / 24;
      // Also catches a slot that was counted but never written: the marker divided by 24 is far
      // above 70. It must be fatal, since the input indexes the frame's vectors below.
      ASSERT_LT(input, 70u);
      EXPECT_TRUE(std::find(survivors.begin(), survivors.end(), input) != survivors.end());
      expect_record(r, expected_output(f, input), input);
    }
  }
  // These two keep the test from passing emptily: the mesh beyond the far plane has to count as
  // visible, and at least one other has to be rejected.
  EXPECT_TRUE(inside(0));
  EXPECT_GT(culled, 0) << "the fixture should cull something";
}

}  // namespace
}  // namespace mesh_preprocess_gpu_test
