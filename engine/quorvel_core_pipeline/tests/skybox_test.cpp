// The sky: its uniform from brightness, exposure and rotation, and the sky drawn on lavapipe
// through a camera looking along each axis, with brightness, a turned sky, and opaque depth
// hiding it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "post_gpu.hpp"
#include "quorvel_core_pipeline/skybox/prepass.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"

namespace skybox_test {
namespace {

using post_gpu::Picture;
using post_gpu::Rgba;
using quorvel_core_pipeline::skybox::Skybox;
using quorvel_core_pipeline::skybox::skybox_uniforms;
using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec4;

// Compares column by column, as the matrix is stored, with a small tolerance for the sines and
// products behind the values.
void expect_columns(const Mat4& m, const std::array<Vec4, 4>& columns) {
  const Vec4 got[4] = {m.x_axis, m.y_axis, m.z_axis, m.w_axis};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], columns[c][r], 1e-6f) << "column " << c << " row " << r;
}

TEST(SkyboxUniforms, BrightnessFollowsTheExposureAndTheTransformUndoesTheRotation) {
  Skybox sky;
  sky.brightness = 1000.0f;
  EXPECT_FLOAT_EQ(skybox_uniforms(sky, nullptr).brightness, 1000.0f * 0.001001908f);
  const quorvel_render::camera::Exposure default_ev{};
  // No exposure component counts the same as a default one.
  EXPECT_FLOAT_EQ(skybox_uniforms(sky, &default_ev).brightness, skybox_uniforms(sky, nullptr).brightness);
  const quorvel_render::camera::Exposure zero{0.0f};
  // EV 0 gives the factor 1 / 1.2, so 1000 becomes about 833.3.
  EXPECT_FLOAT_EQ(skybox_uniforms(sky, &zero).brightness, 1000.0f / 1.2f);
  sky.brightness = 0.0f;
  EXPECT_EQ(skybox_uniforms(sky, &zero).brightness, 0.0f);

  const std::array<Vec4, 4> identity = {Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}};
  expect_columns(skybox_uniforms(sky, nullptr).transform, identity);
  // Not normalised: the zero quaternion is the identity too.
  sky.rotation = Quat{0, 0, 0, 0};
  // With all four components zero, the products in the rotation matrix vanish and its diagonal
  // stays at 1 - 0 = 1.
  expect_columns(skybox_uniforms(sky, nullptr).transform, identity);
  // The sine of 45 degrees, half of a 90 degree turn. Sine and cosine are equal there, so h serves
  // as both y and w. The turn takes +X to -Z, and the expected columns are its inverse, taking +X
  // to +Z.
  const float h = std::sin(std::numbers::pi_v<float> / 4.0f);
  sky.rotation = Quat{0, h, 0, h};
  expect_columns(skybox_uniforms(sky, nullptr).transform,
                 {Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 0, 1}});
  // A quaternion that is not a unit one gets the exact inverse, not the transpose.
  sky.rotation = Quat{0, 2, 0, 0};
  // The matrix of this quaternion has 1 - 2 * 2 * 2 = -7 on the x and z diagonal and 1 on y. Its
  // inverse has -1/7 there, where a transpose would still have -7.
  expect_columns(skybox_uniforms(sky, nullptr).transform,
                 {Vec4{-1.0f / 7, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, -1.0f / 7, 0}, Vec4{0, 0, 0, 1}});
}

// Pins the byte layout the shader reads: a float, padding up to 16 because a WGSL matrix is
// aligned to 16 bytes, then 64 bytes of matrix, 80 in all.
TEST(SkyboxUniforms, WritesBrightnessAtZeroAndTheTransformAtSixteen) {
  quorvel_core_pipeline::skybox::SkyboxUniforms u;
  u.brightness = 2.5f;
  u.transform.w_axis = Vec4{7, 8, 9, 10};
  std::vector<std::byte> out(80);
  u.write(out);
  float f[20];
  std::memcpy(f, out.data(), 80);
  EXPECT_EQ(f[0], 2.5f);
  // Float 4 is byte 16, the first element of the matrix, which is 1 in the default identity. Float
  // 16 is byte 64, where the fourth column starts.
  EXPECT_EQ(f[4], 1.0f);
  EXPECT_EQ(f[16], 7.0f);
  EXPECT_EQ(f[19], 10.0f);
}

constexpr std::uint32_t kSize = 8;
// The faces +X, -X, +Y, -Y, +Z, -Z.
constexpr Rgba kFaces[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};

// Draws the sky into an 8x8 picture through the real pipeline. SetUp makes the pipeline and a cube
// image with a different colour on each face; draw() then replaces the uniforms and renders one
// frame.
class SkyboxDraw : public post_gpu::PostGpuTest {
 protected:
  void SetUp() override {
    PostGpuTest::SetUp();
    namespace sb = quorvel_core_pipeline::skybox;
    // The shader has to be registered before the pipeline that refers to it is queued and
    // compiled.
    add_shader(sb::SKYBOX_SHADER_HANDLE, sb::SKYBOX_WGSL, "skybox.wgsl");
    world.insert_resource(sb::SkyboxPipeline::from_world(world));
    // The key must agree with the attachments draw() makes, such as the Depth32Float buffer and
    // single-sampled textures, since a pass refuses a pipeline made for others.
    const sb::SkyboxPipelineKey key{true, 1, gpu::TextureFormat::Depth32Float};
    pipeline = world.resource<post_gpu::PipelineCache>().queue_render_pipeline(
        world.resource<sb::SkyboxPipeline>().specialize(key));
    compile(pipeline);

    // Each face 2x2 of its colour, as RGBA8.
    std::vector<std::uint8_t> texels;
    // Layers follow one another in kFaces order, 4 texels of 4 bytes each, 96 bytes in total. The
    // channels are all 0 or 1, so scaling by 255 loses nothing.
    for (const Rgba& c : kFaces)
      for (int i = 0; i < 4; ++i)
        for (float v : {c.r, c.g, c.b, c.a}) texels.push_back(std::uint8_t(v * 255.0f));
    const auto image = quorvel_image::image::Image::new_image(
        {2, 2, 6}, gpu::TextureDimension::D2, std::move(texels), gpu::TextureFormat::Rgba8Unorm,
        quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
    quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage> images;
    // The six layers are viewed as a cube, which the sky samples by direction. cube_id is the key
    // that the skybox's handle later finds this image by.
    images.insert(cube_id, post_gpu::gpu_image_of(image, 4, gpu::TextureViewDimension::Cube));
    world.insert_resource(std::move(images));
  }

  // The picture a camera turned by `camera` sees of a sky turned by `sky`, drawn over a depth
  // buffer cleared to `depth`.
  Picture draw(Quat camera, Quat sky, float brightness, float depth = 0.0f) {
    namespace sb = quorvel_core_pipeline::skybox;
    quorvel_render::view::uniforms::ViewUniform view;
    // Depth is reversed: the near plane is 1 and infinity is 0, so a buffer cleared to 0 is empty
    // and 0.5 stands for geometry in front. With a 90 degree field and a square picture, a camera
    // along an axis sees exactly one face.
    view.clip_from_view = Mat4::perspective_infinite_reverse_rh(std::numbers::pi_v<float> / 2.0f, 1.0f, 0.1f);
    view.view_from_clip = view.clip_from_view.inverse();
    view.world_from_view = Mat4::from_quat(camera);
    view.viewport = {0, 0, float(kSize), float(kSize)};
    world.insert_resource(post_gpu::view_uniforms(view));

    Skybox skybox;
    // A weak handle only names the image, which is enough as the image is looked up by id among
    // the render assets.
    skybox.image = quorvel_asset::Handle<quorvel_image::image::Image>::weak(cube_id);
    skybox.brightness = brightness;
    skybox.rotation = sky;
    // EV 0 multiplies brightness by 1 / 1.2, so callers pass 1.2 to see the face colours
    // unchanged.
    const quorvel_render::camera::Exposure ev0{0.0f};
    const sb::SkyboxUniforms u = skybox_uniforms(skybox, &ev0);
    const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
    sb::SkyboxUniformBuffer uniforms;
    uniforms.buffer =
        device.create_buffer({"sky", 256, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    std::vector<std::byte> bytes(sb::SkyboxUniforms::UNIFORM_SIZE);
    u.write(bytes);
    // Written at offset 0, which is the dynamic index the view is spawned with below.
    prepass_test::gpu_context().queue.write_buffer(uniforms.buffer->gpu(), 0, bytes);
    world.insert_resource(std::move(uniforms));

    const Entity v =
        world
            .spawn(std::tuple{skybox, quorvel_render::render_resource::DynamicUniformIndex<sb::SkyboxUniforms>{0},
                              sb::SkyboxPipelineId{pipeline}})
            .id();
    // Runs after the view uniforms, sky uniforms and entity are in place, because the bind group
    // is built from them and skybox_draw gives nothing without it.
    post_gpu::run_system_once<&sb::prepare_skybox_bind_groups>(world);
    auto sky_draw = sb::skybox_draw(world, v, 0);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the call below is guarded instead.
    EXPECT_TRUE(bool(sky_draw));

    auto color = post_gpu::texture(kSize, kSize, gpu::TextureFormat::Rgba16Float);
    auto depth_texture = post_gpu::texture(kSize, kSize, gpu::TextureFormat::Depth32Float,
                                           gpu::TextureUsages::RENDER_ATTACHMENT);
    const auto& g = prepass_test::gpu_context();
    auto encoder = g.device.create_command_encoder("sky test");
    {
      gpu::RenderPassDescriptor desc;
      desc.label = "sky test";
      // The clear colour is a grey that none of the faces has, so a pixel the sky did not cover
      // can be told from one it did.
      desc.color_attachments.push_back(gpu::RenderPassColorAttachment{
          color.default_view.gpu(), std::nullopt, gpu::LoadOp::Clear, gpu::Color{0.25, 0.25, 0.25, 1}, gpu::StoreOp::Store});
      gpu::RenderPassDepthStencilAttachment d;
      d.view = depth_texture.default_view.gpu();
      d.depth_load = gpu::LoadOp::Clear;
      d.depth_clear_value = depth;
      desc.depth_stencil_attachment = d;
      quorvel_render::render_phase::TrackedRenderPass pass(g.device.limits(), encoder.begin_render_pass(desc));
      if (sky_draw) sky_draw(pass);
      // The pass has to end before the encoder is finished, and the block also keeps its
      // descriptors from being used later.
      pass.end();
    }
    g.queue.submit(encoder.finish());
    // Removed so that a later draw() in the same test prepares and draws only its own view.
    world.despawn(v);
    return post_gpu::download(color.texture.gpu());
  }

  quorvel_asset::AssetId<quorvel_image::image::Image> cube_id{quorvel_asset::Uuid::from_u128(0, 0x5c1e)};
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline;
};

// A quaternion holds the half angle, hence 360 and not 180: 180 degrees gives a = pi / 2 and the
// quaternion (0, 1, 0, 0). A positive angle turns a camera from -Z towards -X.
Quat about_y(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 360.0f;
  return Quat{0, std::sin(a), 0, std::cos(a)};
}
// The same half angle about X; a positive one tilts a camera from -Z up towards +Y.
Quat about_x(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 360.0f;
  return Quat{std::sin(a), 0, 0, std::cos(a)};
}

TEST_F(SkyboxDraw, EachDirectionShowsItsFaceScaledByTheBrightness) {
  // A camera looks down its -Z; cube maps are left-handed, so world -Z samples the +Z face.
  struct Case {
    const char* direction;
    Quat camera;
    int face;
  };
  // The face index follows kFaces. For about_y(-90) the view direction -Z turns to +X, which is
  // face 0, red; on the Z axis the two faces trade places.
  const Case cases[] = {{"world -Z", Quat::IDENTITY, 4},   {"world +Z", about_y(180), 5},
                        {"world +X", about_y(-90), 0},     {"world -X", about_y(90), 1},
                        {"world +Y", about_x(90), 2},      {"world -Y", about_x(-90), 3}};
  for (const Case& c : cases) {
    const Picture out = draw(c.camera, Quat::IDENTITY, 1.2f);
    const Rgba& centre = out.at(kSize / 2, kSize / 2);
    // Brightness 1.2 times the exposure factor of EV 0, 1 / 1.2.
    const Rgba& face = kFaces[c.face];
    EXPECT_NEAR(centre.r, face.r, 0.01f) << c.direction;
    EXPECT_NEAR(centre.g, face.g, 0.01f) << c.direction;
    EXPECT_NEAR(centre.b, face.b, 0.01f) << c.direction;
    EXPECT_NEAR(centre.a, 1.0f, 0.01f) << c.direction;
  }
  const Picture bright = draw(Quat::IDENTITY, Quat::IDENTITY, 3.0f);
  // 3.0 / 1.2 = 2.5 on the red channel of face 4. The target holds half floats, so values above 1
  // are kept and not clamped.
  EXPECT_NEAR(bright.at(kSize / 2, kSize / 2).r, 2.5f, 0.01f);
  EXPECT_NEAR(bright.at(kSize / 2, kSize / 2).g, 0.0f, 0.01f);
  const Picture dark = draw(Quat::IDENTITY, Quat::IDENTITY, 0.0f);
  // Zero brightness still draws the sky, as black with alpha 1; had it been skipped, the grey 0.25
  // would remain.
  EXPECT_EQ(dark.at(kSize / 2, kSize / 2).r, 0.0f);
  EXPECT_EQ(dark.at(kSize / 2, kSize / 2).a, 1.0f);
}

TEST_F(SkyboxDraw, ATurnedSkyShowsAnotherFace) {
  // Turned 90 degrees about Y, the face that was to the camera's right (+X) is ahead.
  const Picture out = draw(Quat::IDENTITY, about_y(90), 1.2f);
  const Rgba& centre = out.at(kSize / 2, kSize / 2);
  // The transform undoes the sky's turn and takes the view direction (0, 0, -1) to (1, 0, 0), so
  // the +X face, red, is expected.
  EXPECT_NEAR(centre.r, 1.0f, 0.01f);
  EXPECT_NEAR(centre.g, 0.0f, 0.01f);
  EXPECT_NEAR(centre.b, 0.0f, 0.01f);
}

TEST_F(SkyboxDraw, OpaqueDepthHidesTheSky) {
  const Picture out = draw(Quat::IDENTITY, Quat::IDENTITY, 1.2f, 0.5f);
  // The sky lies at depth 0, behind 0.5, so each pixel must keep the grey it was cleared to. Face
  // 4 would have given a red of 1.
  for (const Rgba& c : out.texels) ASSERT_NEAR(c.r, 0.25f, 0.001f);
}

TEST_F(SkyboxDraw, NoSkyWithoutABindGroupOrWhileTheImageIsMissing) {
  namespace sb = quorvel_core_pipeline::skybox;
  const Entity v = world.spawn(std::tuple{sb::SkyboxPipelineId{pipeline}}).id();
  // A pipeline id alone is not enough: without a bind group the result is an empty function, which
  // callers must test before calling.
  EXPECT_FALSE(bool(sb::skybox_draw(world, v, 0)));
  Skybox missing;
  missing.image = quorvel_asset::Handle<quorvel_image::image::Image>::weak(
      quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::Uuid::from_u128(0, 0xdead)));
  world.insert_resource(post_gpu::view_uniforms({}));
  sb::SkyboxUniformBuffer uniforms;
  world.insert_resource(std::move(uniforms));
  world.entity_mut(v).insert(std::tuple{missing, quorvel_render::render_resource::DynamicUniformIndex<sb::SkyboxUniforms>{0}});
  post_gpu::run_system_once<&sb::prepare_skybox_bind_groups>(world);
  EXPECT_EQ(world.get<sb::SkyboxBindGroup>(v), nullptr);
}

}  // namespace
}  // namespace skybox_test

namespace skybox_prepass_test {
namespace {

namespace sbp = quorvel_core_pipeline::skybox::prepass;
using post_gpu::Picture;
using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Quat;

// The sky's motion vectors: the far-plane point of each empty pixel, from the previous view to
// this one; geometry's depth keeps its pixels out.
class SkyboxPrepassDraw : public post_gpu::PostGpuTest {
 protected:
  // Makes one pipeline for each pass layout, at index 0 without a normal target and at 1 with it.
  // The pass and the pipeline must agree on which colour slots are filled.
  void SetUp() override {
    PostGpuTest::SetUp();
    add_shader(sbp::SKYBOX_PREPASS_SHADER_HANDLE, sbp::SKYBOX_PREPASS_WGSL, "skybox_prepass.wgsl");
    world.insert_resource(sbp::SkyboxPrepassPipeline::from_world(world));
    for (bool normals : {false, true}) {
      pipelines[normals] = world.resource<post_gpu::PipelineCache>().queue_render_pipeline(
          world.resource<sbp::SkyboxPrepassPipeline>().specialize({1, normals}));
      compile(pipelines[normals]);
    }
  }

  // Motion vectors of an 8x8 view turned by `now`, seen by the previous frame turned by `before`;
  // with `normals`, the prepass also has its normal target, cleared to kNormal, left in `normals`.
  Picture draw(Quat now, Quat before, float depth = 0.0f, Picture* normals = nullptr) {
    // Both frames use this projection, so any motion comes from the turn alone.
    const Mat4 projection = Mat4::perspective_infinite_reverse_rh(std::numbers::pi_v<float> / 2.0f, 1.0f, 0.1f);
    quorvel_render::view::uniforms::ViewUniform view;
    view.world_from_view = Mat4::from_quat(now);
    view.clip_from_view = projection;
    view.world_from_clip = view.world_from_view * projection.inverse();
    view.viewport = {0, 0, 8, 8};
    world.insert_resource(post_gpu::view_uniforms(view));
    quorvel_core_pipeline::prepass::PreviousViewData previous;
    // The camera's turn maps view to world, while the previous frame's data needs world to view,
    // hence the inverse.
    previous.view_from_world = Mat4::from_quat(before).inverse();
    previous.clip_from_world = projection * previous.view_from_world;
    const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
    quorvel_core_pipeline::prepass::PreviousViewUniforms previous_uniforms;
    previous_uniforms.uniforms.buffer =
        device.create_buffer({"previous", 256, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    // Laid out as the shader reads it: view_from_world in floats 0 to 15, then clip_from_world
    // from float 16, byte 64, 128 bytes altogether.
    float view_columns[16], clip_columns[16];
    previous.view_from_world.to_cols_array(view_columns);
    previous.clip_from_world.to_cols_array(clip_columns);
    float columns[32];
    std::copy(view_columns, view_columns + 16, columns);
    std::copy(clip_columns, clip_columns + 16, columns + 16);
    prepass_test::gpu_context().queue.write_buffer(previous_uniforms.uniforms.buffer->gpu(), 0,
                                                   std::as_bytes(std::span<const float>(columns, 32)));
    world.insert_resource(std::move(previous_uniforms));

    const Entity v = world
                         .spawn(std::tuple{quorvel_core_pipeline::skybox::Skybox{},
                                           quorvel_core_pipeline::prepass::MotionVectorPrepass{},
                                           sbp::RenderSkyboxPrepassPipeline{pipelines[normals != nullptr]},
                                           quorvel_core_pipeline::prepass::PreviousViewUniformOffset{0}})
                         .id();
    post_gpu::run_system_once<&sbp::prepare_skybox_prepass_bind_groups>(world);
    auto sky = sbp::skybox_prepass_draw(world, v, 0);
    EXPECT_TRUE(bool(sky));
    auto motion = post_gpu::texture(8, 8, gpu::TextureFormat::Rg16Float);
    auto depth_texture = post_gpu::texture(8, 8, gpu::TextureFormat::Depth32Float, gpu::TextureUsages::RENDER_ATTACHMENT);
    auto normal_texture = post_gpu::texture(8, 8, gpu::TextureFormat::Rgb10a2Unorm);
    const auto& g = prepass_test::gpu_context();
    auto encoder = g.device.create_command_encoder("sky prepass test");
    {
      gpu::RenderPassDescriptor desc;
      desc.label = "sky prepass test";
      // Keeps the prepass's four slots, with motion vectors in slot 1 and holes elsewhere. The
      // clear value 9 is far beyond any motion these small turns give, so untouched pixels stand
      // out.
      desc.color_attachments = {std::nullopt,
                                gpu::RenderPassColorAttachment{motion.default_view.gpu(), std::nullopt, gpu::LoadOp::Clear,
                                                               gpu::Color{9, 9, 0, 0}, gpu::StoreOp::Store},
                                std::nullopt, std::nullopt};
      // Slot 0 is filled exactly when the pipeline with a normal target was chosen above.
      if (normals) {
        desc.color_attachments[0] = gpu::RenderPassColorAttachment{
            normal_texture.default_view.gpu(), std::nullopt, gpu::LoadOp::Clear, kNormal, gpu::StoreOp::Store};
      }
      gpu::RenderPassDepthStencilAttachment d;
      d.view = depth_texture.default_view.gpu();
      d.depth_load = gpu::LoadOp::Clear;
      d.depth_clear_value = depth;
      desc.depth_stencil_attachment = d;
      quorvel_render::render_phase::TrackedRenderPass pass(g.device.limits(), encoder.begin_render_pass(desc));
      if (sky) sky(pass);
      pass.end();
    }
    g.queue.submit(encoder.finish());
    world.despawn(v);
    if (normals) {
      // Rgb10a2Unorm: 10 bits each of red, green and blue from the low end, then 2 of alpha.
      const auto packed = prepass_test::read_texture(normal_texture.texture.gpu(), 4);
      *normals = Picture::filled(8, 8, {});
      // Each 10-bit channel is divided by its largest value, 1023, and the 2-bit alpha by 3.
      for (std::size_t i = 0; i < normals->texels.size(); ++i) {
        std::uint32_t t;
        std::memcpy(&t, packed.data() + i * 4, 4);
        normals->texels[i] = {float(t & 1023u) / 1023.0f, float((t >> 10) & 1023u) / 1023.0f,
                              float((t >> 20) & 1023u) / 1023.0f, float(t >> 30) / 3.0f};
      }
    }
    // Rg16Float: 4 bytes a texel.
    const auto bytes = prepass_test::read_texture(motion.texture.gpu(), 4);
    Picture p = Picture::filled(8, 8, {});
    for (std::size_t i = 0; i < p.texels.size(); ++i) {
      std::uint16_t h[2];
      std::memcpy(h, bytes.data() + i * 4, 4);
      p.texels[i] = {post_gpu::from_half(h[0]), post_gpu::from_half(h[1]), 0, 0};
    }
    return p;
  }
  static constexpr gpu::Color kNormal{0.25, 0.5, 0.75, 1};
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipelines[2];
};

TEST_F(SkyboxPrepassDraw, AStillCameraHasNoSkyMotionATurnedOneHasSome) {
  for (const auto& c : draw(Quat::IDENTITY, Quat::IDENTITY).texels) {
    // Near zero rather than the cleared 9, which also shows that the sky was drawn on each pixel.
    ASSERT_NEAR(c.r, 0.0f, 1e-3f);
    ASSERT_NEAR(c.g, 0.0f, 1e-3f);
  }
  // Turned left since the last frame: the sky moves right across the picture.
  const float a = 5.0f * std::numbers::pi_v<float> / 360.0f;
  const Picture turned = draw(Quat{0, std::sin(a), 0, std::cos(a)}, Quat::IDENTITY);
  // A 5 degree turn moves the centre by tan(5 degrees), about 0.087 in clip space, well above the
  // threshold. Only the size is checked, not the sign.
  EXPECT_GT(std::abs(turned.at(4, 4).r), 0.01f);
  EXPECT_NEAR(turned.at(4, 4).g, 0.0f, 1e-3f);
}

TEST_F(SkyboxPrepassDraw, GeometryKeepsItsOwnMotionVectors) {
  // Depth 0.5 hides the sky, so the cleared 9 remains. It is exact in a half float, which allows
  // an exact comparison.
  for (const auto& c : draw(Quat::IDENTITY, Quat::IDENTITY, 0.5f).texels) ASSERT_EQ(c.r, 9.0f);
}

// With a normal prepass the sky's motion is drawn as without one, and its pixels' normals keep
// what the prepass left there: the shader writes no normal.
TEST_F(SkyboxPrepassDraw, ANormalPrepassKeepsItsNormalsUnderTheSky) {
  const float a = 5.0f * std::numbers::pi_v<float> / 360.0f;
  const Quat turn{0, std::sin(a), 0, std::cos(a)};
  const Picture alone = draw(turn, Quat::IDENTITY);
  Picture normals;
  const Picture with_normals = draw(turn, Quat::IDENTITY, 0.0f, &normals);
  ASSERT_GT(std::abs(with_normals.at(4, 4).r), 0.01f);
  for (std::size_t i = 0; i < alone.texels.size(); ++i) {
    ASSERT_EQ(with_normals.texels[i].r, alone.texels[i].r) << i;
    ASSERT_EQ(with_normals.texels[i].g, alone.texels[i].g) << i;
  }
  for (const auto& n : normals.texels) {
    // The tolerance covers the 10-bit rounding: 0.25 is stored as 256 / 1023, about 0.2502.
    ASSERT_NEAR(n.r, kNormal.r, 1e-3f);
    ASSERT_NEAR(n.g, kNormal.g, 1e-3f);
    ASSERT_NEAR(n.b, kNormal.b, 1e-3f);
    ASSERT_NEAR(n.a, kNormal.a, 1e-3f);
  }
}

}  // namespace
}  // namespace skybox_prepass_test
