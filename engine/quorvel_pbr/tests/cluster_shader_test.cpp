// The clustered-forward lookup composed for both layouts (the storage-buffer limit forced to 2
// and to 8), validated, written as SPIR-V and run on lavapipe against buffers packed from an
// assigned grid: every probed fragment reads its own cluster's lights and nothing past a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_ecs/world.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace cluster_shader_test_local {
namespace {

using namespace quorvel_pbr::cluster;
using namespace quorvel_pbr::cluster::assign;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_pbr::cluster::buffers::GlobalClusterableObjectMeta;
using quorvel_pbr::cluster::buffers::ViewClusterBindings;

// Stands in for the mesh view bindings: only what the lookup reads.
const char* kBindings = R"(#define_import_path quorvel_pbr::mesh_view_bindings
#import quorvel_pbr::mesh_view_types as types
struct View { viewport: vec4<f32>, };
struct Lights { cluster_dimensions: vec4<u32>, cluster_factors: vec4<f32>, };
@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> lights: Lights;
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
@group(0) @binding(8) var<storage> clusterable_objects: types::ClusterableObjects;
@group(0) @binding(9) var<storage> clusterable_object_index_lists: types::ClusterLightIndexLists;
@group(0) @binding(10) var<storage> cluster_offsets_and_counts: types::ClusterOffsetsAndCounts;
#else
@group(0) @binding(8) var<uniform> clusterable_objects: types::ClusterableObjects;
@group(0) @binding(9) var<uniform> clusterable_object_index_lists: types::ClusterLightIndexLists;
@group(0) @binding(10) var<uniform> cluster_offsets_and_counts: types::ClusterOffsetsAndCounts;
#endif
)";

// Per probe (x, y, view z, orthographic): the cluster, its offset and counts, and the ids of
// its first 12 lights; the id of light 0 through binding 8 checks the record reads too.
const char* kProbe = R"(
#import quorvel_pbr::clustered_forward as cf
#import quorvel_pbr::mesh_view_bindings as b
@group(0) @binding(11) var<storage, read> probes: array<vec4<f32>>;
@group(0) @binding(12) var<storage, read_write> out: array<array<u32, 16>>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probes[id.x];
    let cluster = cf::fragment_cluster_index(p.xy, p.z, p.w > 0.5);
    let oc = cf::unpack_offset_and_counts(cluster);
    out[id.x][0] = cluster;
    out[id.x][1] = oc.x;
    out[id.x][2] = oc.y;
    out[id.x][3] = oc.z;
    for (var i = 0u; i < 12u; i += 1u) {
        var v = 0xffffffffu;
        if i < oc.y + oc.z {
            let object = cf::get_clusterable_object_id(oc.x + i);
            v = object | (u32(b::clusterable_objects.data[object].position_radius.w) << 16u);
        }
        out[id.x][4u + i] = v;
    }
}
)";

// Builds the probe shader for one storage-buffer limit. The value goes into the shader definitions
// of every module and of the final one, so they all take the same side of the #if: 2 selects
// uniform buffers, 3 or more selects storage buffers. When composing fails, the diagnostic is
// recorded as a test failure and an empty module is returned.
shader::ir::Module compose(std::uint32_t storage_buffers) {
  kestrin::Composer c;
  const kestrin::ShaderDefs defs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(storage_buffers)}, {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)}, {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}};
  // The view types come before the bindings, which import them, and the lookup under test is added
  // last. kBindings is wrapped in a string_view so that all the pairs have one type, which the
  // braced list needs.
  for (auto [source, path] : {std::pair{quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
                              std::pair{quorvel_render::shader_libraries::COLOR_OPERATIONS_WGSL, "color_operations.wgsl"},
                              std::pair{quorvel_pbr::render::shader_library::UTILS_WGSL, "render/utils.wgsl"},
                              std::pair{quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "render/mesh_view_types.wgsl"},
                              std::pair{std::string_view(kBindings), "mesh_view_bindings.wgsl"},
                              std::pair{shaders::CLUSTERED_FORWARD_WGSL, "render/clustered_forward.wgsl"}}) {
    auto r = c.add_module_definition({source, path, std::nullopt, {}, defs});
    if (r.is_err()) {
      ADD_FAILURE() << r.error().render_diagnostic(c);
      return {};
    }
  }
  auto r = c.make_final_module({kProbe, "probe.wgsl", defs, {}});
  if (r.is_err()) {
    ADD_FAILURE() << r.error().render_diagnostic(c);
    return {};
  }
  return std::move(r.value());
}

TEST(ClusteredForwardModule, ComposesValidatesAndWritesSpirvInBothLayouts) {
  // 3 is the smallest limit that selects storage buffers, so 2 and 3 test both sides of the
  // condition and 8 a value well above it.
  for (std::uint32_t limit : {2u, 3u, 8u}) {
    const shader::ir::Module m = compose(limit);
    // The writer takes the validator's result along with the module, so validation has to succeed
    // first. The error text is read just when an assertion fails, so a good result is not asked
    // for its error.
    auto info = shader::valid::validate(m);
    ASSERT_TRUE(info.is_ok()) << limit << ": " << info.error().message;
    auto words = shader::back::spv::write(m, info.value(), {}, std::nullopt);
    ASSERT_TRUE(words.is_ok()) << words.error().message;
  }
}

// A perspective 1280x720 view with lights in front of it.
struct Grid {
  // Keeps the inputs beside the assigned clusters, because the GPU test needs the same records to
  // number the lights and to tell which ones each cluster should list.
  ViewInput view;
  std::vector<ClusterableObjectAssignmentData> records;
  Clusters clusters;
};

// Runs the CPU assignment for one view without a world or a camera entity. The seed is fixed, so
// the same arguments place the lights identically, at depths from 2 to 50 with one common range.
Grid assigned_grid(int lights, float range) {
  Grid g;
  // A vertical field of view of 45 degrees in radians, with a near plane at 0.1 and no far plane;
  // the frustum below adds a far limit of 200 of its own.
  g.view.clip_from_view = Mat4::perspective_infinite_reverse_rh(0.7853982f, 1280.0f / 720.0f, 0.1f);
  g.view.frustum =
      Frustum::from_clip_from_world_custom_far(g.view.clip_from_view, {0, 0, 0}, {0, 0, 1}, 200.0f);
  g.view.screen_size = {1280, 720};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> ux(-20, 20), uy(-12, 12), uz(-50, -2);
  for (int i = 0; i < lights; ++i) {
    ClusterableObjectAssignmentData r;
    r.entity = Entity::from_raw_parts(std::uint32_t(i + 1), 1);
    r.world_transform = GlobalTransform::from_xyz(ux(rng), uy(rng), uz(rng));
    r.range = range;
    g.records.push_back(r);
  }
  // These three are needed by the call but not returned; the test reads the clusters alone.
  std::vector<Entity> visible;
  GlobalVisibleClusterableObjects global;
  AssignScratch scratch;
  assign_view(g.view, g.records, g.clusters, visible, global, scratch);
  return g;
}

class ClusteredForwardGpu : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // The pipelines here are made from composed shader modules and not from source text, so the
    // translator is installed before any test body creates one.
    shader_gpu::install_ir_translator();
  }
};

TEST_F(ClusteredForwardGpu, FragmentsReadTheirOwnClusterInBothLayouts) {
  using gpu::BufferUsages;
  // The second grid overflows the uniform index lists.
  for (auto [lights, range] : {std::pair{60, 6.0f}, std::pair{200, 30.0f}}) {
    // Assigned once for both layouts, so the uniform and the storage run are held to the same
    // expected lists.
    const Grid g = assigned_grid(lights, range);
    const UVec3 dims = g.clusters.cluster_counts;
    // The factors come from the near and far depths that the assignment stored. Shader and CPU
    // must slice with the same ones, or a fragment would look in a slice its lights were not put
    // in.
    const Vec2 factors = cluster_factors(g.clusters.near_depth, g.clusters.far_depth, float(dims.z), false);
    for (std::uint32_t limit : {2u, 8u}) {
      // The same threshold as the #if in kBindings; the buffer types made here have to match the
      // variables the shader declares.
      const bool uniform = limit < 3;
      const auto type = uniform ? gpu::BufferBindingType::Uniform : gpu::BufferBindingType::ReadOnlyStorage;
      GlobalClusterableObjectMeta meta(type);
      std::vector<quorvel_pbr::cluster::GpuClusterableObjectData> records(g.records.size());
      for (std::size_t i = 0; i < g.records.size(); ++i) {
        // Packing turns entities into record numbers through this map, so each entity must point
        // at the slot its record fills in the next line.
        meta.object_indices[g.records[i].entity] = i;
        // The radius carries a marker, the light's own number, which the probe shader reads back
        // through the record and places in the upper 16 bits. A correct id that fetched the wrong
        // record would therefore show up too. With at most 200 lights the marker equals the index.
        records[i].position_radius = Vec4{0, 0, 0, float(i % 200)};
      }
      meta.gpu_objects.set_records(records);
      ExtractedClusterableObjects extracted;
      // Writes the same stream that extraction would: one header for every cluster, empty or not,
      // followed by its objects in list order. Packing relies on the headers to tell which cluster
      // it has reached.
      for (const auto& list : g.clusters.cluster_lists) {
        extracted.entries.push_back(ExtractedClusterEntry::header(std::uint32_t(list.point_light_count),
                                                                  std::uint32_t(list.spot_light_count)));
        for (Entity e : list.object_entities) extracted.entries.push_back(ExtractedClusterEntry::object(e));
      }
      ViewClusterBindings bindings(type);
      bindings.clear_lists();
      pack_view_clusters(extracted, meta, bindings);

      // Object records as uploaded.
      std::vector<std::byte> objects(std::max<std::size_t>(meta.gpu_objects.records().size(), 1) * 80);
      // Each record takes 80 bytes, so record 3 starts at byte 240. The size above is at least one
      // record, which keeps the buffer from being empty.
      for (std::size_t i = 0; i < meta.gpu_objects.records().size(); ++i) {
        meta.gpu_objects.records()[i].write(std::span<std::byte, 80>(objects.data() + i * 80, 80));
      }
      const float viewport[4] = {0, 0, 1280, 720};
      // Matches the Lights struct in kBindings: four unsigned integers at byte 0, then four floats
      // at byte 16. The first two floats turn a pixel position into a column and a row, the last
      // two turn a depth into a slice.
      std::vector<std::byte> lights_bytes(32);
      const std::uint32_t dim4[4] = {dims.x, dims.y, dims.z, dims.x * dims.y * dims.z};
      const float f4[4] = {float(dims.x) / 1280.0f, float(dims.y) / 720.0f, factors.x, factors.y};
      std::memcpy(lights_bytes.data(), dim4, 16);
      std::memcpy(lights_bytes.data() + 16, f4, 16);

      std::vector<Vec4> probes;
      std::mt19937 rng(9);
      // The depths run to 80, beyond the deepest light centre at 50, so some probes land where few
      // or no lights reach.
      std::uniform_real_distribution<float> px(0, 1279.9f), py(0, 719.9f), pz(-80, -0.01f);
      for (int i = 0; i < 256; ++i) probes.push_back({px(rng), py(rng), pz(rng), 0});
      // Out of the grid: behind the camera, at 0, past the far end, past the viewport.
      probes.push_back({10, 10, 0.0f, 0});
      probes.push_back({10, 10, 5.0f, 0});
      probes.push_back({10, 10, -1e30f, 0});
      // A position outside the viewport must be held at the last column and row, as the expected
      // values below are.
      probes.push_back({5000, 5000, -10, 0});

      const auto u = BufferUsages::UNIFORM, s = BufferUsages::STORAGE;
      auto view_buf = buffer_with(std::as_bytes(std::span(viewport)), u, "view");
      auto lights_buf = buffer_with(lights_bytes, u, "lights");
      auto objects_buf = buffer_with(objects, uniform ? u : s, "objects");
      auto lists_buf = buffer_with(bindings.index_list_bytes(), uniform ? u : s, "lists");
      auto entries_buf = buffer_with(bindings.offsets_and_counts_bytes(), uniform ? u : s, "entries");
      auto probes_buf = buffer_of(probes, s, "probes");
      // One row per probe: 16 values of 4 bytes, holding the cluster, the offset, the two counts
      // and up to 12 lights.
      const std::uint64_t out_bytes = probes.size() * 64;
      auto out_buf = device.create_buffer({.label = "out", .size = out_bytes, .usage = s | BufferUsages::COPY_SRC});
      // A buffer that can be mapped for reading may not also be a storage buffer, so the results
      // are copied into this one after the pass.
      auto read = device.create_buffer(
          {.label = "read", .size = out_bytes, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
      using E = gpu::BindGroupLayoutEntry;
      const auto cs = gpu::ShaderStages::COMPUTE;
      // The three cluster buffers change type with the layout. The probes and the output stay
      // storage buffers in both runs, since they belong to the test and not to the lookup.
      auto cluster_entry = [&](std::uint32_t b) { return uniform ? E::uniform(b, cs) : E::storage(b, cs, true); };
      auto bgl = device.create_bind_group_layout(
          {"clusters",
           {E::uniform(0, cs), E::uniform(1, cs), cluster_entry(8), cluster_entry(9), cluster_entry(10),
            E::storage(11, cs, true), E::storage(12, cs, false)}});
      auto group = device.create_bind_group({"clusters",
                                             bgl,
                                             {{0, gpu::BufferBinding{view_buf}},
                                              {1, gpu::BufferBinding{lights_buf}},
                                              {8, gpu::BufferBinding{objects_buf}},
                                              {9, gpu::BufferBinding{lists_buf}},
                                              {10, gpu::BufferBinding{entries_buf}},
                                              {11, gpu::BufferBinding{probes_buf}},
                                              {12, gpu::BufferBinding{out_buf}}}});
      // Catches validation errors from making the shader module, the layout and the pipeline, so a
      // mismatch between shader and bindings is reported with its message before anything is
      // dispatched.
      device.push_error_scope(gpu::ErrorFilter::Validation);
      auto pipe = device.create_compute_pipeline(
          {"clusters",
           device.create_pipeline_layout({"clusters", {bgl}}),
           {shader_gpu::create_shader_module(device, "clusters", compose(limit), {}), "main"}});
      auto err = device.pop_error_scope();
      ASSERT_FALSE(err) << err->message;
      auto enc = device.create_command_encoder();
      {
        auto pass = enc.begin_compute_pass();
        pass.set_pipeline(pipe);
        pass.set_bind_group(0, group);
        // The workgroup size is 1, so there is one invocation per probe and its id is the probe's
        // index.
        pass.dispatch_workgroups(std::uint32_t(probes.size()));
        pass.end();
      }
      enc.copy_buffer_to_buffer(out_buf, 0, read, 0, out_bytes);
      queue.submit(enc.finish());
      const std::vector<std::uint32_t> got = read_as<std::uint32_t>(read);
      ASSERT_EQ(got.size(), probes.size() * 16);

      const std::uint32_t count = dims.x * dims.y * dims.z;
      // The uniform layout can address 4096 clusters at most. The expected index is held at the
      // last readable one, so a larger grid still leads to an entry that exists.
      const std::uint32_t readable = uniform ? std::min<std::uint32_t>(count, 4096) : count;
      for (std::size_t i = 0; i < probes.size(); ++i) {
        const std::uint32_t* row = got.data() + i * 16;
        const Vec4 p = probes[i];
        // Repeats the lookup on the CPU. The position is scaled to the grid, cut to a whole number
        // and held at the last column: x = 5000 is far beyond the 1280 pixels and ends there.
        const std::uint32_t x = std::min(std::uint32_t(p.x * float(dims.x) / 1280.0f), dims.x - 1);
        const std::uint32_t y = std::min(std::uint32_t(p.y * float(dims.y) / 720.0f), dims.y - 1);
        const std::uint32_t z = view_z_to_z_slice(factors, dims.z, p.z, false);
        // Slices vary fastest, then columns, then rows. In a 17 x 9 x 24 grid, column 2, row 1,
        // slice 5 gives (1 * 17 + 2) * 24 + 5 = 461.
        const std::uint32_t cluster = std::min((y * dims.x + x) * dims.z + z, readable - 1);
        ASSERT_EQ(row[0], cluster) << "limit " << limit << " probe " << i;
        // Offset plus both counts must end within the packed indices, so no light id is read from
        // beyond the list.
        ASSERT_LE(row[1] + row[2] + row[3], bindings.index_count());
        const auto& list = g.clusters.cluster_lists[cluster];
        // The counts may be lower than the cluster's own when the uniform index list has filled
        // up, but they must not be higher.
        ASSERT_LE(row[2], list.point_light_count);
        ASSERT_LE(row[3], list.spot_light_count);
        // Equality is required whenever nothing can have been cut off: with storage buffers, or
        // while the uniform list holds fewer than 16384 indices.
        if (!uniform || bindings.index_count() < 16384) {
          ASSERT_EQ(row[2], list.point_light_count);
          ASSERT_EQ(row[3], list.spot_light_count);
        }
        // The shader records the first 12 lights, so the check stops there or at the count if that
        // is smaller. Lights must come in the same order as in the cluster's list.
        for (std::uint32_t k = 0; k < 12 && k < row[2] + row[3]; ++k) {
          const std::size_t object = meta.object_indices.at(list.object_entities[k]);
          // Light 7, for example, must come back as 7 + 7 * 65536 = 458759, its index below and
          // its marker above.
          ASSERT_EQ(row[4 + k], std::uint32_t(object) | (std::uint32_t(object % 200) << 16))
              << "limit " << limit << " probe " << i << " light " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace cluster_shader_test_local

// ---------------------------------------------------------------- the assignment system

namespace cluster_system_test_local {
namespace {

using namespace quorvel_pbr::cluster;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Mat4;
using quorvel_pbr::light::point_light::PointLight;
using quorvel_render::primitives::Frustum;
using quorvel_render::camera::Camera;
using quorvel_render::camera::RenderTargetInfo;
using quorvel_render::view::visibility::ViewVisibility;
using quorvel_transform::components::global_transform::GlobalTransform;

// Runs the whole assignment system on a small world with one camera and two point lights. Both
// lights stand in front of the camera, but just one carries a ViewVisibility, so the other has to
// be left out for that reason and not for its position.
struct AssignSystem : ::testing::Test {
  World world;
  quorvel_ecs::system::FunctionSystem<&assign::assign_objects_to_clusters> system;
  Entity camera_entity;
  Entity light;
  Entity hidden;

  void SetUp() override {
    world.init_resource<GlobalVisibleClusterableObjects>();
    Camera camera;
    // No camera system runs in this world, so the projection, the target size and the frustum are
    // filled in by hand from the same values.
    camera.computed.clip_from_view = Mat4::perspective_infinite_reverse_rh(0.7853982f, 1280.0f / 720.0f, 0.1f);
    camera.computed.target_info = RenderTargetInfo{{1280, 720}, 1.0f};
    const Frustum frustum =
        Frustum::from_clip_from_world_custom_far(camera.computed.clip_from_view, {0, 0, 0}, {0, 0, 1}, 100.0f);
    camera_entity = world.spawn(std::tuple{camera, GlobalTransform{}, frustum, ClusterConfig{}, Clusters{}}).id();
    light = world.spawn(std::tuple{PointLight{}, GlobalTransform::from_xyz(0, 0, -10), ViewVisibility{true}}).id();
    hidden = world.spawn(std::tuple{PointLight{}, GlobalTransform::from_xyz(1, 0, -10)}).id();
    system.initialize(world);
  }
  // Kept out of SetUp so that a test can also run the system in a world without a device.
  void with_device() {
    world.insert_resource(quorvel_render::renderer::RenderDevice(gpu_test::ctx().device));
  }
  // Looks the component up afresh on each call, since the system can add or remove it during a
  // run; null means the camera has no list.
  const VisibleClusterableObjects* visible() { return world.get<VisibleClusterableObjects>(camera_entity); }
};

// A made-up entity is placed in the global set as a marker. If the system did any work before
// finding that there is no device, the set would be rebuilt and the marker lost.
TEST_F(AssignSystem, NothingChangesWithoutARenderDevice) {
  const Entity stale = Entity::from_raw_parts(99, 1);
  world.get_resource_mut<GlobalVisibleClusterableObjects>()->entities.insert(stale);
  system.run(world);
  EXPECT_TRUE(world.get_resource<GlobalVisibleClusterableObjects>()->contains(stale));
  EXPECT_EQ(world.get<Clusters>(camera_entity)->cluster_counts, (UVec3{0, 0, 0}));
  EXPECT_EQ(visible(), nullptr);
}

TEST_F(AssignSystem, ListsVisibleLightsAndFollowsTheConfiguration) {
  with_device();
  system.run(world);
  // The camera was spawned without this component, so its presence shows that the system inserted
  // it.
  ASSERT_NE(visible(), nullptr);
  EXPECT_EQ(visible()->object_entities, std::vector<Entity>{light});
  const auto* global = world.get_resource<GlobalVisibleClusterableObjects>();
  EXPECT_TRUE(global->contains(light));
  EXPECT_FALSE(global->contains(hidden));
  const Clusters& c = *world.get<Clusters>(camera_entity);
  // 1280 x 720 has the same aspect as 1920 x 1080, so the default configuration gives the same 17
  // x 9 x 24 grid, with one list for each of its 3672 clusters.
  EXPECT_EQ(c.cluster_counts, (UVec3{17, 9, 24}));
  EXPECT_EQ(c.cluster_lists.size(), 17u * 9u * 24u);

  // A viewport of width 0 clears the grid and keeps the visible list.
  world.get_mut<Camera>(camera_entity)->computed.target_info = RenderTargetInfo{{0, 720}, 1.0f};
  system.run(world);
  // A tile of 1 x 1 is the state that clear() leaves, so the grid of the first run is gone. The
  // visible list still holds the one light from that run.
  EXPECT_EQ(world.get<Clusters>(camera_entity)->tile_size_px, (UVec2{1, 1}));
  ASSERT_NE(visible(), nullptr);
  EXPECT_EQ(visible()->object_entities.size(), 1u);

  // None removes the visible list and clears the grid.
  world.get_mut<Camera>(camera_entity)->computed.target_info = RenderTargetInfo{{1280, 720}, 1.0f};
  *world.get_mut<ClusterConfig>(camera_entity) = ClusterConfig::none();
  // The target has its full size again, so the configuration alone accounts for the cleared grid.
  // Unlike the zero-width case, the visible list is now removed from the camera and not just left
  // as it was.
  system.run(world);
  EXPECT_EQ(visible(), nullptr);
  EXPECT_EQ(world.get<Clusters>(camera_entity)->cluster_counts, (UVec3{0, 0, 0}));
  EXPECT_TRUE(world.get<Clusters>(camera_entity)->cluster_lists.empty());
}

}  // namespace
}  // namespace cluster_system_test_local
