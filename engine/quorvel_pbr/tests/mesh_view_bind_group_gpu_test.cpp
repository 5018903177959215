// The mesh view bind group made on lavapipe for a view without fog, probes, reflections or
// OIT: fallback images and zeroed records fill every binding of the device's layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "mesh_view_inputs.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"

namespace mesh_view_bind_group_gpu_test {
namespace {

namespace vb = quorvel_pbr::render::mesh_view_bind_group;
namespace vl = quorvel_pbr::render::mesh_view_layouts;

// The last two flags work as a pair: the sixth asks for OIT and the seventh says its buffers are
// complete, and bit 32 needs both. The seventh alone adds nothing, as the third line shows: the
// first, second and fourth flags give 1 + 2 + 8 = 11 with no 32.
TEST(MeshViewBindGroupKey, OitIsDroppedWhenItsBuffersAreIncomplete) {
  EXPECT_EQ(vb::layout_key_for_view(false, false, false, false, false, true, false).bits, 0u);
  EXPECT_EQ(vb::layout_key_for_view(false, false, false, false, false, true, true).bits, 32u);
  EXPECT_EQ(vb::layout_key_for_view(true, true, false, true, false, false, true).bits, 1u + 2u + 8u);
}

// Group 0's offsets follow the dynamic bindings of the group's own layout: six, and the OIT
// settings' seventh only where the layout has bindings 31 to 33.
TEST(MeshViewOffsets, OneOffsetForEachDynamicBindingOfTheLayout) {
  // Each source gets its own multiple of 256, so an offset taken from the wrong record or put in
  // the wrong place changes the list compared below.
  vb::MeshViewOffsetSources all;
  all.view = 256;
  all.lights = 512;
  all.fog = 768;
  all.light_probes = 1024;
  all.ssr = 1280;
  all.environment_map = 1536;
  all.oit = 1792;
  vl::MeshViewLayoutDevice no_fragment_storage;
  no_fragment_storage.fragment_writable_storage = false;
  const std::vector<std::uint32_t> six{256, 512, 768, 1024, 1280, 1536};
  std::vector<std::uint32_t> seven = six;
  seven.push_back(1792);
  for (const vl::MeshViewLayoutDevice& caps : {vl::MeshViewLayoutDevice{}, no_fragment_storage}) {
    // 64 values cover every combination of the key's six low bits, the highest being OIT's 32;
    // with two devices that makes 128 layouts.
    for (std::uint32_t bits = 0; bits < 64; ++bits) {
      const vl::MeshViewLayoutKey key{bits};
      // Both the key and the device must allow OIT. Key 32 expects seven offsets on a device with
      // writable fragment storage, but still six on the one without.
      const bool oit = key.has(vl::MeshViewLayoutKey::OIT_ENABLED) && caps.fragment_writable_storage;
      SCOPED_TRACE(vl::mesh_view_layout_label(key) + (caps.fragment_writable_storage ? "" : ", no fragment storage"));
      // The mask comes from the real layout entries, with bit n standing for a dynamic binding n.
      // A dynamic binding added to the layout therefore fails here until mesh_view_offsets knows
      // its source.
      const std::uint64_t mask = vl::dynamic_binding_mask(vl::mesh_view_layout_entries(key, caps));
      const auto got = vb::mesh_view_offsets(mask, all);
      ASSERT_TRUE(got.has_value());
      // Dynamic offsets are matched to bindings by position, so the order is checked as well as
      // the count.
      EXPECT_EQ(std::vector<std::uint32_t>(got->span().begin(), got->span().end()), oit ? seven : six);
      // A view without its OIT record cannot bind a layout that takes it; one without its
      // environment-map record binds no layout.
      vb::MeshViewOffsetSources without_oit = all, without_environment = all;
      without_oit.oit.reset();
      without_environment.environment_map.reset();
      // A missing record matters only if the mask asks for it: without OIT's offset the call still
      // succeeds for each layout that leaves the OIT bindings out.
      EXPECT_EQ(vb::mesh_view_offsets(mask, without_oit).has_value(), !oit);
      EXPECT_FALSE(vb::mesh_view_offsets(mask, without_environment).has_value());
    }
  }
  // A dynamic binding no view component gives.
  EXPECT_FALSE(vb::mesh_view_offsets(std::uint64_t(1) << 2, all).has_value());
  // An empty mask needs no record, so default-made sources give a present result with zero
  // offsets, not an empty optional.
  EXPECT_EQ(vb::mesh_view_offsets(0, {})->count, 0u);
}

class MeshViewBindGroupGpu : public gpu_test::GpuTest {
 protected:
  // Makes a 1 x 1 texture and returns a view of it. `layers` must suit `view_dim`: six for a cube,
  // a multiple of six for a cube array, and for a D3 texture it is the depth.
  gpu::TextureView fallback(gpu::TextureFormat format, gpu::TextureDimension dim, std::uint32_t layers,
                            gpu::TextureViewDimension view_dim, std::uint32_t samples = 1) {
    gpu::TextureDescriptor d;
    d.label = "fallback";
    d.size = {1, 1, layers};
    d.dimension = dim;
    d.format = format;
    d.sample_count = samples;
    // WebGPU requires a multisampled texture to be usable as a render attachment, so that usage is
    // added above one sample. The calls in these tests keep the default of one.
    d.usage = gpu::TextureUsages::TEXTURE_BINDING | (samples > 1 ? gpu::TextureUsages::RENDER_ATTACHMENT : gpu::TextureUsages{});
    return device.create_texture(d).create_view({.dimension = view_dim});
  }
};

TEST_F(MeshViewBindGroupGpu, ViewWithoutOptionalFeaturesBindsEveryBindingOfItsLayout) {
  // The same `caps` goes to both the layout entries and the bind group entries below. They must
  // agree on it, since it decides which bindings exist and whether some are storage or uniform.
  const vl::MeshViewLayoutDevice caps = vl::MeshViewLayoutDevice::of(
      device.limits(), device.features(), adapter.get_downlevel_capabilities().flags);
  using gpu::BufferUsages;
  auto uniform = [&](std::uint64_t size) {
    // Rounds the size up to a multiple of 256: 752 becomes 1007 / 256 = 3 blocks, or 768 bytes,
    // and 24 becomes 256.
    return device.create_buffer({.label = "record", .size = (size + 255) / 256 * 256, .usage = BufferUsages::UNIFORM});
  };
  auto storage = [&](std::uint64_t size) {
    // Both usages are set because the device's storage buffer limit decides whether the clustered
    // records are bound as storage or as uniforms.
    return device.create_buffer({.label = "records", .size = size, .usage = BufferUsages::STORAGE | BufferUsages::UNIFORM});
  };
  const bool clustered_storage = caps.max_storage_buffers_per_shader_stage >= vl::CLUSTERED_STORAGE_BUFFER_BINDINGS;
  vb::MeshViewResources r;
  // Each record is a buffer, an offset and a bound size. The size is the record's own, not the
  // rounded one: 752 bytes of a 768-byte buffer.
  r.view = {uniform(752), 0, 752};
  r.lights = {uniform(3904), 0, 3904};
  // A storage binding leaves its size open, while the uniform form states the 16320 bytes.
  r.clusterable_objects = {storage(16320), 0, clustered_storage ? std::optional<std::uint64_t>{} : 16320};
  r.cluster_index_lists = {storage(16384), 0, std::nullopt};
  r.cluster_offsets_and_counts = {storage(16384), 0, std::nullopt};
  r.globals = {uniform(16), 0, 16};
  r.fog = {uniform(64), 0, 64};
  r.light_probes = {uniform(1056), 0, 1056};
  r.visibility_ranges = {storage(1024), 0, std::nullopt};
  r.ssr_settings = {uniform(24), 0, 24};
  r.environment_map_uniform = {uniform(64), 0, 64};
  using TD = gpu::TextureDimension;
  using VD = gpu::TextureViewDimension;
  r.point_shadow_textures = fallback(gpu::TextureFormat::Depth32Float, TD::D2, 6, VD::CubeArray);
  r.directional_shadow_textures = fallback(gpu::TextureFormat::Depth32Float, TD::D2, 1, VD::D2Array);
  r.ssao = fallback(gpu::TextureFormat::R16Float, TD::D2, 1, VD::D2);
  r.diffuse_environment_map = fallback(gpu::TextureFormat::Rgba8UnormSrgb, TD::D2, 6, VD::Cube);
  r.specular_environment_map = r.diffuse_environment_map;
  r.irradiance_volume = fallback(gpu::TextureFormat::Rgba16Float, TD::D3, 1, VD::D3);
  r.tonemapping_lut = r.irradiance_volume;
  r.view_transmission = fallback(gpu::TextureFormat::Rgba8UnormSrgb, TD::D2, 1, VD::D2);
  gpu::SamplerDescriptor compare;
  // A sampler with a compare function fits only a comparison binding, so the shadow samplers
  // cannot share the plain one made below.
  compare.compare = gpu::CompareFunction::GreaterEqual;
  compare.mag_filter = compare.min_filter = gpu::FilterMode::Linear;
  r.point_shadow_comparison_sampler = r.directional_shadow_comparison_sampler = device.create_sampler(compare);
  r.environment_map_sampler = r.irradiance_volume_sampler = r.tonemapping_lut_sampler = r.view_transmission_sampler =
      device.create_sampler({});

  const vl::MeshViewLayoutKey key = vb::layout_key_for_view(false, false, false, false, false, false, false);
  auto entries = vb::mesh_view_bind_group_entries(key, caps, r);
  // The entries are optional and are dereferenced below, so a failure has to stop the test here.
  ASSERT_TRUE(entries.has_value());
  // Layout and group are both created inside this scope, so a binding of the wrong type, size or
  // view dimension comes back from pop_error_scope with its message.
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto layout = device.create_bind_group_layout({vl::mesh_view_layout_label(key), vl::mesh_view_layout_entries(key, caps)});
  auto group = device.create_bind_group({"mesh_view_bind_group", layout, *entries});
  auto err = device.pop_error_scope();
  EXPECT_FALSE(err) << err->message;
  EXPECT_EQ(entries->size(), vl::mesh_view_layout_entries(key, caps).size());

  // A prepass the key names but the view lacks gives no bind group rather than a broken one.
  EXPECT_FALSE(vb::mesh_view_bind_group_entries({vl::MeshViewLayoutKey::DEPTH_PREPASS}, caps, r).has_value());
}

// Probe textures: distinct views stand in for loaded images, and each fallback has its own.
class MeshViewProbeTextures : public MeshViewBindGroupGpu {
 protected:
  using GpuImage = quorvel_render::texture::gpu_image::GpuImage;
  using ImageId = quorvel_asset::id::AssetId<quorvel_image::image::Image>;
  // Every call creates a new view and a new sampler, which lets the tests tell by equality alone
  // which image a slot was given.
  GpuImage image(gpu::TextureDimension dim, std::uint32_t layers, gpu::TextureViewDimension view_dim) {
    GpuImage g;
    g.texture_view = quorvel_render::render_resource::TextureView(
        fallback(gpu::TextureFormat::Rgba8UnormSrgb, dim, layers, view_dim));
    g.view_facts.dimension = view_dim;
    g.sampler = quorvel_render::render_resource::Sampler(device.create_sampler({}));
    return g;
  }
  GpuImage cube() { return image(gpu::TextureDimension::D2, 6, gpu::TextureViewDimension::Cube); }
  GpuImage volume() { return image(gpu::TextureDimension::D3, 1, gpu::TextureViewDimension::D3); }
  // The id depends only on `n`, so the same number names the same image wherever a test uses it.
  static ImageId id(std::uint64_t n) { return ImageId(quorvel_asset::id::Uuid::from_u128(0xab, n)); }
  void SetUp() override {
    // The base set-up comes first, because the fallback images are created on the fixture's
    // device.
    MeshViewBindGroupGpu::SetUp();
    fallbacks.cube = cube();
    fallbacks.d3 = volume();
  }
  quorvel_render::texture::fallback_image::FallbackImage fallbacks;
  // Starts empty; an id that was never inserted stands for an image that has not loaded.
  vb::GpuImages images;
};

TEST_F(MeshViewProbeTextures, EnvironmentMapSlotsTakeFallbacksForMapsNotLoaded) {
  for (std::uint64_t n : {1, 2, 3, 5, 6}) images.insert(id(n), cube());  // 4, the second specular, is missing
  const auto view = [&](std::uint64_t n) { return images.get(id(n))->texture_view.gpu(); };
  const auto fb = fallbacks.cube.texture_view.gpu();
  vb::EnvironmentMapProbes probes;
  // Each pair is diffuse first, then specular. With arrays the maps are resolved one by one: the
  // second pair keeps its diffuse map 3 although its specular map 4 is missing.
  probes.binding_textures = {{id(1), id(2)}, {id(3), id(4)}, {id(5), id(6)}};
  // One `r` serves all the calls below, so each gather has to replace what the one before left in
  // the fields it fills.
  vb::MeshViewResources r;
  vb::gather_environment_maps(r, true, &probes, images, fallbacks);
  // Three pairs fill slots 0 to 2, and the fallback pads the rest up to eight, so the array always
  // has the length the test expects of the binding.
  EXPECT_EQ(r.specular_environment_maps,
            (std::vector<gpu::TextureView>{view(2), fb, view(6), fb, fb, fb, fb, fb}));
  EXPECT_EQ(r.diffuse_environment_maps,
            (std::vector<gpu::TextureView>{view(1), view(3), view(5), fb, fb, fb, fb, fb}));
  EXPECT_EQ(r.environment_map_sampler, images.get(id(1))->sampler.gpu());

  // More pairs than slots: only the first eight are bound.
  probes.binding_textures.clear();
  for (std::uint64_t n = 0; n < 10; ++n) probes.binding_textures.push_back({id(1), id(2)});
  // This eleventh pair differs from the ten before it, so a list that kept its tail would show
  // another view or a ninth element.
  probes.binding_textures.push_back({id(3), id(3)});
  vb::gather_environment_maps(r, true, &probes, images, fallbacks);
  EXPECT_EQ(r.diffuse_environment_maps, std::vector<gpu::TextureView>(8, view(1)));

  // Single maps: a pair with a map not loaded binds the cube fallback for all three.
  probes.binding_textures = {{id(1), id(4)}};
  // With single maps a pair is taken whole or not at all: map 1 is loaded, yet it is dropped
  // because map 4 is not.
  vb::gather_environment_maps(r, false, &probes, images, fallbacks);
  EXPECT_EQ(r.diffuse_environment_map, fb);
  EXPECT_EQ(r.specular_environment_map, fb);
  EXPECT_EQ(r.environment_map_sampler, fallbacks.cube.sampler.gpu());
  probes.binding_textures = {{id(1), id(2)}};
  vb::gather_environment_maps(r, false, &probes, images, fallbacks);
  EXPECT_EQ(r.diffuse_environment_map, view(1));
  EXPECT_EQ(r.specular_environment_map, view(2));
  // No probes at all: arrays of fallbacks with the fallback's sampler.
  vb::gather_environment_maps(r, true, nullptr, images, fallbacks);
  EXPECT_EQ(r.diffuse_environment_maps, std::vector<gpu::TextureView>(8, fb));
  EXPECT_EQ(r.environment_map_sampler, fallbacks.cube.sampler.gpu());
}

TEST_F(MeshViewProbeTextures, IrradianceVolumeUsesItsProbesTextureIndex) {
  images.insert(id(7), volume());
  const auto loaded = images.get(id(7))->texture_view.gpu();
  const auto fb = fallbacks.d3.texture_view.gpu();
  vb::IrradianceVolumeProbes probes;
  // Index 0 names an image that is not loaded and index 1 a loaded one, so the cases below
  // separate a bad index from a missing image.
  probes.binding_textures = {id(8), id(7)};
  probes.gpu_probes.resize(1);
  vb::MeshViewResources r;
  struct Case {
    std::int32_t index;
    bool loaded;
  };
  // Only index 1 reaches the loaded volume. 0 finds a missing image, -1 lies before the list and 2
  // is just past its end of two; all three must give the fallback view together with the
  // fallback's own sampler.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{-1, false}, Case{2, false}}) {
    SCOPED_TRACE(c.index);
    probes.gpu_probes[0].texture_index = c.index;
    vb::gather_irradiance_volumes(r, false, &probes, images, fallbacks);
    EXPECT_EQ(r.irradiance_volume, c.loaded ? loaded : fb);
    EXPECT_EQ(r.irradiance_volume_sampler, c.loaded ? images.get(id(7))->sampler.gpu() : fallbacks.d3.sampler.gpu());
  }
  vb::gather_irradiance_volumes(r, true, &probes, images, fallbacks);
  // Arrays follow the position in `binding_textures` and not the probe's index, which the loop
  // left at 2: slot 0 falls back, slot 1 is loaded and six fallbacks pad the rest.
  EXPECT_EQ(r.irradiance_volumes, (std::vector<gpu::TextureView>{fb, loaded, fb, fb, fb, fb, fb, fb}));
  // The first volume is missing, so the shared sampler comes from the second, not from slot 0.
  EXPECT_EQ(r.irradiance_volume_sampler, images.get(id(7))->sampler.gpu());
}

// The system in a running 3D app: each frame every camera view gets a fresh group 0 over the
// layout its sample count selects.
class MeshViewBindGroupApp : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    // Has to follow the start of the app, since it reads the RenderDevice resource from the render
    // world to create the OIT buffers.
    mesh_view_inputs::insert(rw());
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output", {16, 16, 1}, 1, 1, gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    // Key 1 is the one spawn_camera targets, so every camera of this fixture draws to `output`.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), 16, 16, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  // Returns the main world's entity; the bind group sits on its render-world counterpart, which
  // the tests look up through RenderEntity.
  quorvel_ecs::Entity spawn_camera(quorvel_render::view::msaa::Msaa msaa) {
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    return app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c, msaa}).id();
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

TEST_F(MeshViewBindGroupApp, EveryViewGetsANewGroupEachFrame) {
  const auto plain = spawn_camera(quorvel_render::view::msaa::Msaa::Off);
  app.update();
  app.update();
  const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(plain)->id();
  const auto* group = rw().get<vb::MeshViewBindGroup>(view);
  ASSERT_TRUE(group) << "a view without fog, probes, reflections or OIT still gets its bind group";
  // The id is copied now because the next update replaces the component; `group` is fetched again
  // after it for the same reason.
  const auto first = group->value.id();
  // The ambient-occlusion fallback is made once and then reused.
  const auto& cache = rw().resource<quorvel_render::texture::fallback_image::FallbackImageFormatMsaaCache>();
  // `cache` is a live reference, so its size is saved as a number. A fallback made anew each frame
  // would make the later count larger.
  const auto cached = cache.images.size();
  EXPECT_GE(cached, 1u);
  app.update();
  group = rw().get<vb::MeshViewBindGroup>(view);
  ASSERT_TRUE(group);
  EXPECT_NE(group->value.id(), first);
  EXPECT_EQ(rw().resource<quorvel_render::texture::fallback_image::FallbackImageFormatMsaaCache>().images.size(), cached);

  // Without the globals buffer no view gets a new group that frame; with it back, it does.
  quorvel_ecs::system::FunctionSystem<&vb::prepare_mesh_view_bind_groups> system;
  // The system is run by hand and not through app.update(), so no other system can refill the
  // globals buffer between emptying it and looking at the result.
  system.initialize(rw());
  auto& globals = rw().get_resource_mut<quorvel_render::globals::GlobalsBuffer>()->buffer;
  ASSERT_TRUE(globals.has_value());
  // A copy of the buffer, kept so that the same one can be put back for the second run.
  const auto kept = *globals;
  globals.reset();
  // The last frame's group has to go first; otherwise it would still be found after the run and
  // hide whether the system had made one.
  rw().entity_mut(view).remove<vb::MeshViewBindGroup>();
  system.run(rw());
  EXPECT_FALSE(rw().get<vb::MeshViewBindGroup>(view));
  rw().get_resource_mut<quorvel_render::globals::GlobalsBuffer>()->buffer = kept;
  system.run(rw());
  EXPECT_TRUE(rw().get<vb::MeshViewBindGroup>(view));
}

// Both cameras are in the same frame with different sample counts, so the system must choose a
// layout per view and not once for all of them.
TEST_F(MeshViewBindGroupApp, MultisampledAndPlainViewsBothGetTheirGroup) {
  const auto four = spawn_camera(quorvel_render::view::msaa::Msaa::Sample4);
  const auto one = spawn_camera(quorvel_render::view::msaa::Msaa::Off);
  app.update();
  app.update();
  for (const auto camera : {four, one}) {
    const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    EXPECT_TRUE(rw().get<vb::MeshViewBindGroup>(view));
  }
}

}  // namespace
}  // namespace mesh_view_bind_group_gpu_test
