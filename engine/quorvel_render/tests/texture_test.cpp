/*
 * Runs the texture code against a GPU device: uploading images, sharing the default sampler,
 * building fallback images, lending cached textures, catching refusals and choosing load
 * operations. Pixel checks pass through three helpers, where sample_centre draws into a one-texel
 * target, texel copies one texel into a buffer, and read_back maps that buffer. The tests reach
 * the device and queue through one shared context, so an allocation cap or error scope set by a
 * test has to be undone by that test. Many checks compare ids, which tell a shared or reused GPU
 * object from a newly made one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <span>

#include "gpu/stats.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace {

using namespace quorvel_render::texture;
using quorvel_asset::render_asset::RenderAssetUsages;
using quorvel_image::image::Image;
using quorvel_image::image::ImageSampler;
using quorvel_image::image::ImageSamplerDescriptor;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;
using texture_attachment::ColorAttachment;
using texture_attachment::DepthAttachment;
using texture_attachment::LinearRgba;

// Both accessors hand out references into the test context, and the error scope checks rely on
// repeated calls reaching the same device.
const RenderDevice& device() { return render_test::gpu_context().resources.device; }
const RenderQueue& queue() { return render_test::gpu_context().resources.queue; }

// The buffer needs MAP_READ usage, and the copy that fills it must already be submitted. The
// result is the whole mapped range, including bytes no copy wrote.
std::vector<std::uint8_t> read_back(const gpu::Buffer& buffer) {
  std::promise<void> done;
  auto fut = done.get_future();
  buffer.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string>) { done.set_value(); });
  // Waits for the submitted work and lets the map callback run, which fulfils the promise. The
  // timed wait that follows turns a callback that never came into a failed check instead of a
  // hang.
  device().gpu().poll_wait();
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto range = buffer.get_mapped_range();
  // The bytes are copied out before unmap, since the mapped range must not be read after it.
  std::vector<std::uint8_t> out(range.size());
  std::memcpy(out.data(), range.data(), range.size());
  buffer.unmap();
  return out;
}

// The first texel of one level and layer of an rgba8 texture.
std::array<std::uint8_t, 4> texel(const gpu::Texture& texture, std::uint32_t mip, std::uint32_t layer) {
  const gpu::Device& d = device().gpu();
  // One texel fills only 4 bytes, but the copy below states a row pitch of 256, the alignment
  // WebGPU asks of texture-to-buffer copies, and the buffer holds one such row.
  gpu::Buffer out = d.create_buffer({"texel", 256, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("texel");
  // The z of the origin picks the array layer and the mip picks the level, so the copy starts at
  // texel (0, 0) of that pair. The source texture must have been created with COPY_SRC.
  enc.copy_texture_to_buffer({texture, mip, {0, 0, layer}}, {out, {0, 256, 1}}, {1, 1, 1});
  queue().gpu().submit(enc.finish());
  auto bytes = read_back(out);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The three vertices (-1, -1), (3, -1) and (-1, 3) form one triangle that covers the whole target,
// so no vertex buffer is needed. Sampling at level 0 and at (0.5, 0.5) leaves the result to the
// image's data and its sampler's filter.
constexpr std::string_view kSampleShader = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return textureSampleLevel(t, s, vec2<f32>(0.5, 0.5), 0.0); }
)";

// Draws one texel that samples the image's view with its sampler at the centre.
std::array<std::uint8_t, 4> sample_centre(const GpuImage& image) {
  const gpu::Device& d = device().gpu();
  shader_gpu::install_ir_translator();
  auto module = shader_gpu::create_shader_module(d, "sample", shader::wgsl::parse(kSampleShader).unwrap());
  // Bindings 0 and 1 match the shader's declarations. A filterable float texture with a filtering
  // sampler lets one layout serve both linear and nearest samplers.
  gpu::BindGroupLayout layout = d.create_bind_group_layout(
      {"sample",
       {gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float),
        gpu::BindGroupLayoutEntry::sampler_entry(1, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering)}});
  gpu::RenderPipelineDescriptor pd;
  pd.label = "sample";
  pd.layout = d.create_pipeline_layout({"sample", {layout}, {}});
  pd.vertex = {module, "vs", {}};
  // The colour target format must equal that of the texture created below, or the pipeline can't
  // be used in the pass.
  pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  gpu::RenderPipeline pipeline = d.create_render_pipeline(pd);
  gpu::BindGroup group =
      d.create_bind_group({"sample", layout, {{0, image.texture_view.gpu()}, {1, image.sampler.gpu()}}});
  // COPY_SRC is there for texel, which reads the target back. The format is plain Unorm, so
  // sampled values are stored without sRGB encoding and can be compared with the bytes expected.
  gpu::TextureDescriptor td;
  td.size = {1, 1, 1};
  td.format = gpu::TextureFormat::Rgba8Unorm;
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
  gpu::Texture target = d.create_texture(td);
  auto enc = d.create_command_encoder("sample");
  {
    auto pass = enc.begin_render_pass({"sample", {gpu::RenderPassColorAttachment{target.create_view()}}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group, {});
    pass.draw(3);
    pass.end();
  }
  queue().gpu().submit(enc.finish());
  // The draw is submitted before texel submits its copy to the same queue, so the copy sees the
  // drawn result.
  return texel(target, 0, 0);
}

// Each call creates another sampler with an id of its own, so a test that compares sampler ids has
// to keep hold of one result.
DefaultImageSampler linear_default() {
  return DefaultImageSampler{device().create_sampler(ImagePlugin::default_linear_sampler().to_sampler_descriptor())};
}

class TextureTest : public render_test::RenderAppTest {};

TEST_F(TextureTest, GpuImagesShareTheDefaultSamplerAndSampleTheirData) {
  const DefaultImageSampler sampler = linear_default();
  // Two texels side by side, black and (200, 100, 50), so that linear and nearest filtering give
  // different colours at the centre.
  Image a = Image::new_image({2, 1, 1}, gpu::TextureDimension::D2, {0, 0, 0, 255, 200, 100, 50, 255},
                             gpu::TextureFormat::Rgba8Unorm, RenderAssetUsages::all());
  // The copies are made before the calls to create, which take their image by move.
  Image b = a;
  ImageSamplerDescriptor nearest;
  nearest.label = "own";
  Image c = a;
  // An explicit descriptor replaces the default choice, so c and its copy d don't use the shared
  // sampler.
  c.sampler = ImageSampler::from_descriptor(nearest);
  Image d = c;
  auto ga = GpuImage::create(std::move(a), device(), queue(), sampler).value();
  auto gb = GpuImage::create(std::move(b), device(), queue(), sampler).value();
  auto gc = GpuImage::create(std::move(c), device(), queue(), sampler).value();
  auto gd = GpuImage::create(std::move(d), device(), queue(), sampler).value();
  EXPECT_EQ(ga.sampler.id(), sampler.get().id());
  EXPECT_EQ(gb.sampler.id(), sampler.get().id());
  EXPECT_NE(gc.sampler.id(), sampler.get().id());
  EXPECT_NE(gc.sampler.id(), gd.sampler.id()) << "equal descriptors still get samplers of their own";
  // Sharing stops at the sampler: images with equal data still get a texture each.
  EXPECT_NE(ga.texture.id(), gb.texture.id());
  EXPECT_EQ(ga.size, (std::array<std::uint32_t, 2>{2, 1}));
  EXPECT_EQ(ga.texture_format, gpu::TextureFormat::Rgba8Unorm);
  // Linear filtering halfway between the two texels; nearest picks one of them.
  auto mid = sample_centre(ga);
  // The texel centres lie at 0.25 and 0.75, so 0.5 weighs both equally: (0 + 200) / 2 = 100, and
  // likewise 50 and 25. The tolerance of 2 leaves room for rounding in the filter.
  EXPECT_NEAR(mid[0], 100, 2);
  EXPECT_NEAR(mid[1], 50, 2);
  EXPECT_NEAR(mid[2], 25, 2);
  auto picked = sample_centre(gc);
  // The sample point is exactly on the border between the texels, so either one is a correct
  // nearest result. A value near 100 would mean the image's own sampler was not used.
  EXPECT_TRUE(picked[0] == 0 || picked[0] == 200) << int(picked[0]);
}

TEST_F(TextureTest, UploadIsLayerMajorWithWholeBlocksAndShortDataIsRefused) {
  const DefaultImageSampler sampler = linear_default();
  // Six layers of three levels (4x4, 2x2, 1x1); each level's bytes hold 16 * layer + mip.
  std::vector<std::uint8_t> data;
  // Layers are the outer loop and levels the inner one. A layer takes 64 + 16 + 4 = 84 bytes, so
  // the six make 504, and layer 5 at mip 1, for example, is filled with 81.
  for (int layer = 0; layer < 6; ++layer)
    for (int mip = 0; mip < 3; ++mip) data.insert(data.end(), std::size_t(4 >> mip) * (4 >> mip) * 4, 16 * layer + mip);
  Image cube = Image::new_image({4, 4, 6}, gpu::TextureDimension::D2, data, gpu::TextureFormat::Rgba8Unorm,
                                RenderAssetUsages::all());
  // Level count and usage are set on the descriptor after construction, as new_image takes
  // neither. COPY_SRC is needed for texel to read the levels back.
  cube.texture_descriptor.mip_level_count = 3;
  cube.texture_descriptor.usage = cube.texture_descriptor.usage | gpu::TextureUsages::COPY_SRC;
  cube.data.resize(cube.data.size() + 7, 0xee);  // surplus is ignored
  auto gpu_cube = GpuImage::create(std::move(cube), device(), queue(), sampler).value();
  EXPECT_EQ(gpu_cube.size, (std::array<std::uint32_t, 2>{4, 4}));
  EXPECT_EQ(gpu_cube.mip_level_count, 3u);
  // These pairs tell the two possible orders apart. If the data were read level by level, mip 0 of
  // layer 1 would start at byte 64, where layer 0's mip 1 lies, and give 1 instead of 16.
  for (auto [mip, layer] : {std::pair{0u, 0u}, {2u, 0u}, {0u, 1u}, {2u, 1u}, {1u, 5u}}) {
    std::uint8_t expected = std::uint8_t(16 * layer + mip);
    EXPECT_EQ(texel(gpu_cube.texture.gpu(), mip, layer),
              (std::array<std::uint8_t, 4>{expected, expected, expected, expected}))
        << "mip " << mip << " layer " << layer;
  }

  // A 4x4-block format whose 2x2 and 1x1 levels still take one block each.
  gpu::TextureDescriptor bc;
  bc.size = {4, 4, 1};
  bc.mip_level_count = 3;
  bc.format = gpu::TextureFormat::Bc1RgbaUnorm;
  // A BC1 block covers 4x4 texels in 8 bytes, and sizes round up to whole blocks, so three levels
  // need 24 bytes.
  EXPECT_EQ(gpu_image::required_data_length(bc), 3u * 8);
  gpu::TextureDescriptor volume;
  volume.size = {4, 2, 3};
  volume.dimension = gpu::TextureDimension::D3;
  volume.mip_level_count = 2;
  // In a 3D texture the depth shrinks with each level too, from 3 to 1 here, which gives 96 + 8 =
  // 104 bytes. Array layers would keep their count. The format is left at its default, counted as
  // 4 bytes a texel.
  EXPECT_EQ(gpu_image::required_data_length(volume), 4u * 2 * 3 * 4 + 2 * 1 * 1 * 4);

  // One byte less than the 4 * 4 * 4 = 64 the level needs, to test the limit itself.
  Image short_data = Image::new_image({4, 4, 1}, gpu::TextureDimension::D2, std::vector<std::uint8_t>(63),
                                      gpu::TextureFormat::Rgba8Unorm, RenderAssetUsages::all());
  auto refused = GpuImage::create(std::move(short_data), device(), queue(), sampler);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error(), "its data of 63 bytes is shorter than the 64 bytes its levels and layers need");
  // Reports the data the image actually holds: an empty image counts as 0 bytes, not as the 4 its
  // texel would need and not as an absent value.
  EXPECT_EQ(GpuImage::byte_length(Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, {},
                                                   gpu::TextureFormat::Rgba8Unorm, RenderAssetUsages::all())),
            std::optional<std::size_t>(0));
}

// An image within the device's limits but past what it can hold: its texture is refused, which
// `create` gives as the reason (the device's error caught, so the fixture sees none uncaptured),
// and the refused texture is neither written to nor viewed. A texture made with data alike gets
// no writes once refused.
TEST_F(TextureTest, AnImageWhoseTextureTheDeviceRefusesIsRefusedWithTheDevicesError) {
  const DefaultImageSampler sampler = linear_default();
  const std::uint8_t grey[] = {90, 90, 90, 255};
  Image large = Image::new_fill({1024, 1024, 1}, gpu::TextureDimension::D2, grey, gpu::TextureFormat::Rgba8Unorm,
                                RenderAssetUsages::all());  // 4 MiB
  // Kept for the direct call to create_texture_with_data below, which takes a descriptor and bytes
  // instead of an Image.
  const gpu::TextureDescriptor desc = large.texture_descriptor;
  // The cap of 1 MiB lies below the 4 MiB the texture needs, so the device refuses it for want of
  // memory although its dimensions are allowed.
  gpu::stats::set_allocation_cap(device().gpu(), 1u << 20);
  // Passes a copy, because the same image is created again at the end once there is room.
  auto refused = GpuImage::create(Image(large), device(), queue(), sampler);
  device().gpu().push_error_scope(gpu::ErrorFilter::Validation);
  // Scopes pop in reverse order, so this inner one is popped first and takes the memory error. The
  // outer one would catch a validation error from writing to the refused texture, and must stay
  // empty.
  device().gpu().push_error_scope(gpu::ErrorFilter::OutOfMemory);
  auto texture = device().create_texture_with_data(queue(), desc, std::as_bytes(std::span(large.data)));
  const auto out_of_memory = device().gpu().pop_error_scope();
  const auto invalid = device().gpu().pop_error_scope();
  // Lifted before the first ASSERT, which returns from the test on failure and would leave the cap
  // on the shared device.
  gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error(),
            "its texture (1024 x 1024 x 1 Rgba8Unorm) was refused by the device: Texture (unlabelled): out of memory");
  EXPECT_FALSE(texture.gpu().valid());
  EXPECT_TRUE(out_of_memory.has_value());
  EXPECT_FALSE(invalid.has_value()) << invalid->message;
  EXPECT_TRUE(GpuImage::create(std::move(large), device(), queue(), sampler).is_ok()) << "room for it again";
}

// A mesh with morph targets waits, untouched, until its image is a GpuImage, then keeps its view.
TEST_F(TextureTest, MorphTargetMeshesWaitForTheirImage) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_render::mesh::MeshKeyBits;
  using quorvel_render::mesh::RenderMesh;
  quorvel_ecs::World world;
  // Preparing a mesh draws on the vertex layouts and the prepared images. The image map starts out
  // empty, so the first attempt finds nothing for the morph targets.
  world.insert_resource(quorvel_mesh::mesh::MeshVertexBufferLayouts{});
  world.insert_resource(quorvel_render::render_asset::RenderAssets<GpuImage>{});
  // No image asset stands behind this id. It only links the mesh's weak handle to the entry
  // inserted later.
  const quorvel_asset::id::AssetId<Image> image_id(quorvel_asset::id::AssetIndex{3, 0});
  // Builds a new mesh on each call, since preparing one consumes it.
  auto line = [&] {
    Mesh m(gpu::PrimitiveTopology::LineStrip, RenderAssetUsages::all());
    m.insert_attribute(Mesh::ATTRIBUTE_POSITION, quorvel_mesh::mesh::VertexAttributeValues::Float32x3(
                                                     std::vector<std::array<float, 3>>(2, {0, 0, 0})));
    return std::move(m).with_morph_targets(quorvel_asset::Handle<Image>::weak(image_id));
  };
  auto waiting = quorvel_render::render_asset::prepare_from_world<RenderMesh>(line(), world);
  ASSERT_TRUE(waiting.is_err());
  // A retry is distinct from a plain failure: it carries the mesh back so that preparing can be
  // attempted again later, and both vertices must still be there.
  ASSERT_TRUE(waiting.error().is_retry());
  EXPECT_EQ(waiting.error().retry->count_vertices(), 2u) << "handed back untouched";

  Image texels = Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, {1, 2, 3, 4}, gpu::TextureFormat::Rgba8Unorm,
                                  RenderAssetUsages::all());
  GpuImage gpu_image = GpuImage::create(std::move(texels), device(), queue(), linear_default()).value();
  // Read before the image is moved into the map, to be compared with the view the mesh ends up
  // with.
  const auto view_id = gpu_image.texture_view.id();
  world.get_resource_mut<quorvel_render::render_asset::RenderAssets<GpuImage>>()->insert(image_id,
                                                                                         std::move(gpu_image));
  RenderMesh ready = quorvel_render::render_asset::prepare_from_world<RenderMesh>(line(), world).unwrap();
  ASSERT_TRUE(ready.morph_targets.has_value());
  EXPECT_EQ(ready.morph_targets->id(), view_id);
  // Compares the whole key, so an extra bit set while preparing fails here. The check after it
  // reads the topology back from the same bits.
  EXPECT_EQ(ready.pipeline_key.bits, (1ull << 63) | (2ull << 60));
  EXPECT_EQ(ready.pipeline_key.primitive_topology(), gpu::PrimitiveTopology::LineStrip);
}

TEST_F(TextureTest, FallbackImages) {
  quorvel_ecs::World world;
  // Device, queue and default sampler go in before insert_fallback_images, which builds its images
  // from what the world holds.
  world.insert_resource(device());
  world.insert_resource(queue());
  world.insert_resource(linear_default());
  fallback_image::insert_fallback_images(world);
  const auto sampler_id = world.resource<DefaultImageSampler>().get().id();
  const auto& fallback = world.resource<FallbackImage>();
  // What sets one fallback image apart from another; size, level count, sampler and format are the
  // same for the whole table and checked directly in the loop.
  struct Case {
    const GpuImage* image;
    gpu::TextureDimension dimension;
    // Compared with depth_or_array_layers, so for the 3D image it is a depth, while the cube
    // images need six layers, one for each face.
    std::uint32_t layers;
    bool attachment;
  };
  const Case cases[] = {
      {&fallback.d1, gpu::TextureDimension::D1, 1, false},
      {&fallback.d2, gpu::TextureDimension::D2, 1, true},
      {&fallback.d2_array, gpu::TextureDimension::D2, 1, true},
      {&fallback.cube, gpu::TextureDimension::D2, 6, true},
      {&fallback.cube_array, gpu::TextureDimension::D2, 6, true},
      {&fallback.d3, gpu::TextureDimension::D3, 1, false},
      {&world.resource<FallbackImageZero>().image, gpu::TextureDimension::D2, 1, true},
      {&world.resource<FallbackImageCubemap>().image, gpu::TextureDimension::D2, 6, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.image->sampler.id(), sampler_id);
    EXPECT_EQ(c.image->texture.dimension(), c.dimension);
    EXPECT_EQ(c.image->texture.size().depth_or_array_layers, c.layers);
    EXPECT_EQ(c.image->size, (std::array<std::uint32_t, 2>{1, 1}));
    EXPECT_EQ(c.image->mip_level_count, 1u);
    // The 1D and 3D images are made without RENDER_ATTACHMENT; the 2D and cube ones have it.
    EXPECT_EQ(bool(c.image->texture.usage() & gpu::TextureUsages::RENDER_ATTACHMENT), c.attachment);
    EXPECT_EQ(c.image->texture_format, gpu::TextureFormat::Rgba8UnormSrgb);
  }
  // The images are sRGB and the target is not, but 0 and 255 are unchanged by sRGB decoding, so
  // the bytes can be compared exactly. The zero image is transparent as well as black.
  EXPECT_EQ(sample_centre(fallback.d2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(sample_centre(world.resource<FallbackImageZero>().image), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

  // The cache was put into the world by insert_fallback_images along with the images; this test
  // doesn't insert it itself.
  auto& cache = *world.get_resource_mut<fallback_image::FallbackImageFormatMsaaCache>();
  fallback_image::FallbackImageMsaa msaa(cache, device(), queue(), world.resource<DefaultImageSampler>());
  const auto first = msaa.image_for(1, gpu::TextureFormat::Rgba8UnormSrgb).texture.id();
  // The same sample count and format must find the cached image instead of creating another, so
  // the id repeats and the cache stays at one entry.
  EXPECT_EQ(msaa.image_for(1, gpu::TextureFormat::Rgba8UnormSrgb).texture.id(), first);
  EXPECT_EQ(cache.images.size(), 1u);

  auto depth = fallback_image::new_fallback_image(device(), queue(), world.resource<DefaultImageSampler>().get(),
                                                  gpu::TextureFormat::Depth32Float, gpu::TextureViewDimension::D2, 0);
  EXPECT_EQ(depth.texture.format(), gpu::TextureFormat::Depth32Float);

  // Present resources are left as they are.
  const auto d2_id = fallback.d2.texture.id();
  fallback_image::insert_fallback_images(world);
  EXPECT_EQ(world.resource<FallbackImage>().d2.texture.id(), d2_id);
}

// Two calls with the same label give equal descriptors, which the cache treats as one key. The
// label is part of that key, so another label means a separate entry.
gpu::TextureDescriptor target(std::string label = "target") {
  gpu::TextureDescriptor d;
  d.label = std::move(label);
  d.size = {4, 4, 1};
  d.format = gpu::TextureFormat::Rgba8Unorm;
  d.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  return d;
}

TEST_F(TextureTest, CacheLendsPerFrameAndDropsAfterThreeIdleUpdates) {
  TextureCache cache;
  // Without an update in between, two requests for one descriptor get different textures, so two
  // users in one frame never share one.
  auto a = cache.get(device(), target());
  auto b = cache.get(device(), target());
  EXPECT_NE(a.texture.id(), b.texture.id());
  // Ends the frame: both textures may be lent again, though they stay in the cache.
  cache.update();
  EXPECT_EQ(cache.get(device(), target()).texture.id(), a.texture.id()) << "freed slots come back in creation order";
  EXPECT_EQ(cache.get(device(), target()).texture.id(), b.texture.id());
  // Both older slots are lent out by now, so this request adds a third, at the end of the list.
  auto third = cache.get(device(), target());
  ASSERT_EQ(cache.slots(target()).size(), 3u);
  EXPECT_EQ(third.default_view.id(), cache.slots(target())[2].default_view.id());

  // Handed out only in frame N: kept through the updates of N and N+1, gone at N+2.
  TextureCache lone;
  auto n = lone.get(device(), target("lone"));
  lone.update();
  lone.update();
  EXPECT_EQ(lone.entry_count(), 1u);
  // The third update with no hand-out since the first frame drops the texture, and the emptied
  // entry goes with it.
  lone.update();
  EXPECT_EQ(lone.entry_count(), 0u);
  // The same descriptor now gets a new texture, so the old one really has left the cache.
  EXPECT_NE(lone.get(device(), target("lone")).texture.id(), n.texture.id());
  // A hand-out in between resets the count.
  lone.update();
  lone.update();
  // Without this hand-out the next update would be the third in a row and drop the entry. With it,
  // the two updates below count from anew.
  lone.get(device(), target("lone"));
  lone.update();
  lone.update();
  EXPECT_EQ(lone.entry_count(), 1u);

  TextureCache separate;
  // Each variant differs from the plain target in one field: label, usage or view formats. Four
  // entries show that each of these fields takes part in the key.
  gpu::TextureDescriptor usage = target(), views = target();
  usage.usage = usage.usage | gpu::TextureUsages::COPY_SRC;
  views.view_formats = {gpu::TextureFormat::Rgba8UnormSrgb};
  for (const auto& d : {target(), target("other"), usage, views}) separate.get(device(), d);
  EXPECT_EQ(separate.entry_count(), 4u);
}

// A refusal scope takes what the device refuses on this thread until it ends, out of memory
// before the validation errors that follow from it, and gives nothing when nothing was refused
// (or there is no device); one left unended is ended by its destructor, so later scopes pair.
TEST_F(TextureTest, ARefusalScopeCatchesTheDevicesRefusalMostTellingFirst) {
  using quorvel_render::renderer::RefusalScope;
  gpu::TextureDescriptor large = target("large");
  large.size = {1024, 1024, 1};  // 4 MiB
  gpu::TextureDescriptor unusable = target("unusable");
  // A texture with no usage at all is invalid, so the device rejects it with a validation error
  // whatever memory is free.
  unusable.usage = {};
  // An empty caught means that nothing was refused. The message is compared only as a prefix, so
  // the device's further wording is left open.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<gpu::ErrorFilter> caught;
    std::string message;
  };
  const Case cases[] = {
      {"made", [&] { (void)device().create_texture(target()); }, std::nullopt, ""},
      {"rejected", [&] { (void)device().create_texture(unusable); }, gpu::ErrorFilter::Validation,
       "Texture \"unusable\": "},
      {"out of memory, then viewed",
       [&] {
         // The cap is set and lifted within the case, so it can't affect the others. Viewing the
         // refused texture adds a validation error, giving the scope two errors, of which it must
         // return the memory one.
         gpu::stats::set_allocation_cap(device().gpu(), 1u << 20);
         (void)device().create_texture(large).create_view();
         gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
       },
       gpu::ErrorFilter::OutOfMemory, "Texture \"large\": out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the case runs, since a scope catches only errors raised while it is open.
    RefusalScope scope(device());
    c.make();
    std::optional<gpu::Error> caught = scope.end();
    EXPECT_EQ(caught ? std::optional(caught->type) : std::nullopt, c.caught);
    if (caught) {
      EXPECT_TRUE(caught->message.starts_with(c.message)) << caught->message;
    }
    // Ending twice gives nothing, even after a refusal, and must not pop a scope that belongs to
    // someone else.
    EXPECT_FALSE(scope.end().has_value()) << "ended once";
  }
  // A default-constructed RenderDevice has no device behind it, and the scope has to cope with
  // that.
  EXPECT_FALSE(RefusalScope(quorvel_render::renderer::RenderDevice{}).end().has_value());
  { RefusalScope unended(device()); }
  // Opened after the unended scope was destroyed; this scope must receive the error itself when
  // popped.
  device().gpu().push_error_scope(gpu::ErrorFilter::Validation);
  (void)device().create_texture(unusable);
  EXPECT_TRUE(device().gpu().pop_error_scope().has_value());
  const std::optional<gpu::Error> none_left = device().gpu().pop_error_scope();
  ASSERT_TRUE(none_left.has_value()) << "a scope was left over";
  // Popping with no scope open is itself an Operation error, so an error is the wanted result
  // here. It shows that the destructor removed what its scope had pushed.
  EXPECT_EQ(none_left->type, gpu::ErrorFilter::Operation) << "a scope was left over";
}

// A texture the device refuses is its error, caught and returned rather than reported, and
// nothing of it is kept: the same descriptor is asked of the device again next time.
TEST_F(TextureTest, CacheTriesATextureAndReturnsTheDevicesRefusal) {
  TextureCache cache;
  gpu::TextureDescriptor large = target("large");
  large.size = {1024, 1024, 1};  // 4 MiB
  gpu::stats::set_allocation_cap(device().gpu(), 1u << 20);
  auto refused = cache.try_get(device(), large);
  // Lifted before the assertions, which may leave the test early, and so that the second request
  // has room.
  gpu::stats::set_allocation_cap(device().gpu(), std::nullopt);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().type, gpu::ErrorFilter::OutOfMemory);
  EXPECT_EQ(refused.error().message, "Texture \"large\": out of memory");
  // A refused texture must not take up a slot, or a later request could be lent an invalid one.
  EXPECT_TRUE(cache.slots(large).empty());
  auto made = cache.try_get(device(), large);
  ASSERT_TRUE(made.is_ok());
  EXPECT_TRUE(made.value().texture.gpu().valid());
  ASSERT_EQ(cache.slots(large).size(), 1u);
  cache.update();
  // After the update the texture made on the second attempt is free again and is lent out like one
  // obtained through get.
  EXPECT_EQ(cache.try_get(device(), large).value().texture.id(), made.value().texture.id());
}

TEST_F(TextureTest, AttachmentsClearOnlyOnTheirFirstUse) {
  TextureCache cache;
  auto colour = cache.get(device(), target());
  auto msaa = cache.get(device(), target("msaa"));
  ColorAttachment cleared = ColorAttachment::make(colour, std::nullopt, LinearRgba{0.25f, 0.5f, 0.75f, 1.0f});
  // Copied before the first use, to show that the record of that use is shared between copies and
  // not held by each.
  ColorAttachment copy = cleared;
  auto first = cleared.color_attachment_for_pass();
  EXPECT_EQ(first.load, gpu::LoadOp::Clear);
  // The components are exact in binary, so the conversion from float to double loses nothing and
  // equality holds.
  EXPECT_EQ(first.clear_value, (gpu::Color{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(first.store, gpu::StoreOp::Store);
  EXPECT_FALSE(first.resolve_target.has_value());
  EXPECT_EQ(copy.color_attachment_for_pass().load, gpu::LoadOp::Load) << "copies share the first use";
  EXPECT_EQ(cleared.color_attachment_for_pass().load, gpu::LoadOp::Load);

  // With no clear colour even the first use loads, so existing contents are kept. The second
  // argument supplies the resolve target.
  ColorAttachment never = ColorAttachment::make(colour, msaa, std::nullopt);
  auto loaded = never.color_attachment_for_pass();
  EXPECT_EQ(loaded.load, gpu::LoadOp::Load);
  EXPECT_TRUE(loaded.resolve_target.has_value());

  // A colour view will do here, since only the returned description is checked and no pass is
  // begun. A clear value of 0.0 still means clear; only an absent value means load.
  DepthAttachment depth = DepthAttachment::make(colour.default_view, 0.0f);
  auto d1 = depth.depth_attachment_for_pass(gpu::StoreOp::Store);
  EXPECT_EQ(d1.depth_load, gpu::LoadOp::Clear);
  EXPECT_EQ(d1.depth_clear_value, 0.0f);
  EXPECT_FALSE(d1.stencil_load.has_value());
  // A copy made after the first use sees it as well, so it loads. The store operation is passed
  // through from the caller.
  auto d2 = DepthAttachment(depth).depth_attachment_for_pass(gpu::StoreOp::Discard);
  EXPECT_EQ(d2.depth_load, gpu::LoadOp::Load);
  EXPECT_EQ(d2.depth_store, gpu::StoreOp::Discard);
  EXPECT_EQ(DepthAttachment::make(colour.default_view, std::nullopt).depth_attachment_for_pass({}).depth_load,
            gpu::LoadOp::Load);
}

TEST_F(TextureTest, WrappersShareIdsAndViewsGetFreshOnes) {
  auto texture = device().create_texture(target());
  auto copy = texture;
  EXPECT_EQ(copy.id(), texture.id());
  // Copying the wrapper keeps its id, while each view created is a new object, even of the same
  // texture.
  auto v1 = texture.create_view(), v2 = texture.create_view();
  EXPECT_NE(v1.id(), v2.id());
  auto sampler = device().create_sampler();
  auto next = device().create_texture(target());
  // Ids are counted separately for each kind of object: two views and a sampler were made in
  // between, yet the next texture's id is just one higher. This holds only while nothing else
  // creates textures meanwhile.
  EXPECT_EQ(next.id().value, texture.id().value + 1) << "the texture counter did not move for views or samplers";
  EXPECT_EQ(device().create_sampler().id().value, sampler.id().value + 1);
}

}  // namespace

namespace {

// A system is a plain function that can't capture locals, so it records its ids here for the test
// to read.
std::vector<quorvel_render::render_resource::TextureId> g_msaa_ids;
// The parameter is supplied by the world on each run, so the cached image has to live in the
// world's resource and not in the parameter.
void use_msaa_fallback(quorvel_render::texture::fallback_image::FallbackImageMsaa msaa) {
  g_msaa_ids.push_back(msaa.image_for(1, gpu::TextureFormat::Rgba8UnormSrgb).texture.id());
}

}  // namespace

// Stands at global scope, which is why the unnamed namespace is closed above and opened again
// below.
QUORVEL_SYSTEM(use_msaa_fallback);

namespace {

TEST_F(TextureTest, MsaaFallbacksAsASystemParameterAreMadeOnce) {
  quorvel_ecs::World world;
  world.insert_resource(device());
  world.insert_resource(queue());
  world.insert_resource(linear_default());
  // Inserted by hand, since insert_fallback_images is not called here. The parameter needs it
  // along with the device, queue and sampler.
  world.insert_resource(fallback_image::FallbackImageFormatMsaaCache{});
  auto system = quorvel_ecs::system::make_system<&use_msaa_fallback>();
  // Initialization comes before the first run, and one initialization serves both runs.
  system->initialize(world);
  system->run(world);
  system->run(world);
  ASSERT_EQ(g_msaa_ids.size(), 2u);
  // The two runs share one cache, so the second finds the image the first one made.
  EXPECT_EQ(g_msaa_ids[0], g_msaa_ids[1]);
  EXPECT_EQ(world.resource<fallback_image::FallbackImageFormatMsaaCache>().images.size(), 1u);
}

}  // namespace
