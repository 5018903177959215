// A user image of a kind its binding cannot take (a 2D image as a sky, an environment map,
// irradiance voxels or fog density, a cube as a lightmap, an R32Uint image anywhere), given
// to one item beside a reference camera that sees an unlit red quad on lavapipe: the item is
// left out, the reference frame draws, the GPU layer sees nothing it refuses (the fixture
// fails a test on any message), and the item is named in one error over several frames. An
// item on a camera goes on a second camera, which must still draw the quad without it.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace image_binding_containment_gpu_test {
namespace {

using quorvel_asset::Handle;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::camera::Camera;
using quorvel_render::camera::RenderTarget;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::LevelFilter;
// Width and height in texels of the second target, and the size given to start_app; the test reads
// texel (kSize / 2, kSize / 2) = (8, 8).
constexpr std::uint32_t kSize = 16;
// Compared exactly. The linear channels 1 and 0 stay 1 and 0 through the sRGB curve, so the quad
// reads back as 255 and 0 with no rounding.
constexpr offscreen_draw::Rgba kRed{255, 0, 0, 255};

// A 1x1 image of `layers` layers (or depth slices for 3D), seen through `view` when set.
Image image_of(gpu::TextureFormat format, gpu::TextureDimension dimension, std::uint32_t layers,
               std::optional<gpu::TextureViewDimension> view = std::nullopt) {
  // Four bytes a texel fit both formats used here: four 8-bit channels of Rgba8UnormSrgb or one
  // 32-bit channel of R32Uint. Six layers of one texel take 24 bytes.
  std::vector<std::uint8_t> data(std::size_t(layers) * 4, 255);
  Image image = Image::new_image({1, 1, layers}, dimension, std::move(data), format,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
  // Six layers of a D2 texture do not say that they form a cube, so the cube helpers ask for that
  // view. The other helpers pass nothing and keep the view that follows from the texture.
  if (view) {
    gpu::TextureViewDescriptor descriptor;
    descriptor.dimension = *view;
    image.texture_view_descriptor = descriptor;
  }
  return image;
}
// Has a filterable float format, so only its dimension is wrong where a cube or a volume is
// needed.
Image flat() { return image_of(gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureDimension::D2, 1); }
Image uint_flat() { return image_of(gpu::TextureFormat::R32Uint, gpu::TextureDimension::D2, 1); }
Image cube() {
  return image_of(gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureDimension::D2, 6, gpu::TextureViewDimension::Cube);
}
// Has the shape a sky or environment map needs, so the sample type is the only thing wrong with
// it.
Image uint_cube() {
  return image_of(gpu::TextureFormat::R32Uint, gpu::TextureDimension::D2, 6, gpu::TextureViewDimension::Cube);
}
Image uint_volume() { return image_of(gpu::TextureFormat::R32Uint, gpu::TextureDimension::D3, 2); }
Image volume() { return image_of(gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureDimension::D3, 2); }

// Parts of the expected error text. Each names what the image offers first and what the binding
// requires second, so the two D2 and Cube strings are not interchangeable.
const std::string kNotCube = "view dimension `D2` does not match the required view dimension `Cube`";
const std::string kNotVolume = "view dimension `D2` does not match the required view dimension `D3`";
const std::string kCubeNotFlat = "view dimension `Cube` does not match the required view dimension `D2`";
const std::string kVolumeNotFlat = "view dimension `D3` does not match the required view dimension `D2`";
const std::string kUint = "sampler `Uint` does not match the required sampler type(s) `[Float { filterable: true }]`";

// Holds one scene for all the cases: the red quad and the second texture are made once, while the
// second camera and the bad item come and go with each case.
class ImageBindingContainment : public offscreen_draw::OffscreenDraw {
 protected:
  // The base set-up and start_app come first, because the rest adds assets and entities to the
  // running app's world.
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize);
    StandardMaterial red;
    red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
    // Unlit keeps the quad's colour independent of the probes, maps and lights that the cases add,
    // so one expected colour serves them all.
    red.unlit = true;
    red_material = add(red);
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(2.0f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{red_material},
                                 Transform::from_translation({0, 0, -5})});
    // RENDER_ATTACHMENT lets the camera draw into the texture, and COPY_SRC lets the test copy it
    // back to read its texels.
    second = core3d_test::gpu_context().resources.device.create_texture(
        {"second",
         {kSize, kSize, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
         {}});
    // The key 2 is the one spawn_second() names as its render target. Size and format repeat those
    // of the texture above and must change together with them.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[2] = {
        second.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8UnormSrgb};
  }

  // A second camera of order 1 on its own texture (manual view 2), seeing what the first sees.
  Entity spawn_second() {
    Camera c;
    c.order = 1;
    c.target = RenderTarget::texture_view({2});
    // Opaque black, so that a frame in which the quad is missing differs from kRed at the centre.
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
    return app.world()
        .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c, quorvel_render::view::Msaa::Off,
                          quorvel_core_pipeline::tonemapping::Tonemapping::None,
                          quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                          quorvel_render::camera::Exposure{0.0f}})
        .id();
  }
  // What the GPU layer reported since the last call.
  static std::vector<std::string> gpu_messages() {
    // The wait comes before the lock, so messages raised by work still running are in the list
    // when it is read, and a callback that needs the same mutex is not blocked during the wait.
    // The exchange empties the list: each message is returned once, and the caller has to check
    // it, since nothing later finds it there.
    auto& c = core3d_test::gpu_context();
    c.resources.device.gpu().poll_wait();
    std::lock_guard lock(c.mutex);
    return std::exchange(c.messages, {});
  }
  // Copies the whole texture back and picks texel (8, 8), so it shows the last frame the second
  // camera drew.
  offscreen_draw::Rgba second_centre() {
    return texel(core3d_test::read_texture(second.gpu(), kSize, kSize), kSize / 2, kSize / 2);
  }

  Handle<StandardMaterial> red_material;
  // Kept as a member because its view is registered in SetUp() and its texels are read back after
  // every case.
  quorvel_render::render_resource::Texture second;
};

// Puts the same image in both the diffuse and the specular map, so neither is a valid one beside a
// bad one.
quorvel_pbr::light_probe::EnvironmentMapLight environment_map(const Handle<Image>& image) {
  quorvel_pbr::light_probe::EnvironmentMapLight light;
  light.diffuse_map = image;
  light.specular_map = image;
  light.intensity = 1000.0f;
  return light;
}

// Where the bad image goes: on the second camera, or on an entity of its own.
enum class Site {
  Skybox,
  CameraEnvironmentMap,
  ProbeEnvironmentMap,
  IrradianceVolume,
  Lightmap,
  // Touches both places: the camera gets VolumetricFog, and the density image sits on a volume
  // entity of its own.
  FogDensity,
  ColourLut
};

// Each case adds a camera, lets it settle, attaches one bad image, draws six frames, checks both
// pictures, the GPU messages and the log, then removes all it added. The checks are EXPECTs, so a
// failing case still cleans up and the following cases run.
TEST_F(ImageBindingContainment, AnImageItsBindingCannotTakeCostsOnlyItsItem) {
  struct Case {
    const char* name;
    Site site;
    // A maker and not an image, so every case adds a new asset under a new handle.
    std::function<Image()> image;
    std::string item;      // the start of the error line
    std::string mismatch;  // in the error line
  };
  // Every site comes twice: once with a float image of the wrong dimension, once with an R32Uint
  // image of the right dimension. With one fault per image, the expected mismatch text is
  // unambiguous.
  const std::vector<Case> cases = {
      {"a 2D sky", Site::Skybox, flat, "The skybox of view ", kNotCube},
      {"an R32Uint sky", Site::Skybox, uint_cube, "The skybox of view ", kUint},
      {"a 2D environment map on a camera", Site::CameraEnvironmentMap, flat, "The environment map of camera ",
       kNotCube},
      {"an R32Uint environment map on a camera", Site::CameraEnvironmentMap, uint_cube,
       "The environment map of camera ", kUint},
      {"a 2D environment map in a probe", Site::ProbeEnvironmentMap, flat, "The environment map of light probe ",
       kNotCube},
      {"an R32Uint environment map in a probe", Site::ProbeEnvironmentMap, uint_cube,
       "The environment map of light probe ", kUint},
      {"2D irradiance voxels", Site::IrradianceVolume, flat, "The irradiance volume of light probe ", kNotVolume},
      {"R32Uint irradiance voxels", Site::IrradianceVolume, uint_volume, "The irradiance volume of light probe ",
       kUint},
      {"a cube lightmap", Site::Lightmap, cube, "The lightmap of mesh ", kCubeNotFlat},
      {"an R32Uint lightmap", Site::Lightmap, uint_flat, "The lightmap of mesh ", kUint},
      {"a 2D fog density", Site::FogDensity, flat, "The fog volume ", kNotVolume},
      {"an R32Uint fog density", Site::FogDensity, uint_volume, "The fog volume ", kUint},
      {"a 3D colour lookup table", Site::ColourLut, volume, "The chromatic aberration of view ", kVolumeNotFlat},
      {"an R32Uint colour lookup table", Site::ColourLut, uint_flat, "The chromatic aberration of view ", kUint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entity view = spawn_second();
    // Drawn before the log capture opens and before the bad image exists, so anything logged while
    // the new camera starts up is not counted against the item.
    frame(2);
    // Captures warnings as well as errors, so an extra warning about the item also breaks the
    // count of one below.
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    const Handle<Image> bad = add(c.image());
    // Entities other than the camera that the case must remove at its end.
    std::vector<Entity> items;
    switch (c.site) {
      case Site::Skybox: {
        quorvel_core_pipeline::skybox::Skybox sky;
        sky.image = bad;
        sky.brightness = 1000.0f;
        app.world().entity_mut(view).insert(std::tuple{sky});
        break;
      }
      case Site::CameraEnvironmentMap: app.world().entity_mut(view).insert(std::tuple{environment_map(bad)}); break;
      case Site::ProbeEnvironmentMap: {
        const quorvel_pbr::light_probe::EnvironmentMapLight light = environment_map(bad);
        // Centred on the red quad, so the probe lies where the cameras look.
        items.push_back(app.world()
                            .spawn(std::tuple{quorvel_pbr::light_probe::LightProbe{}, light,
                                              Transform::from_translation({0, 0, -5})})
                            .id());
        break;
      }
      case Site::IrradianceVolume:
        items.push_back(app.world()
                            .spawn(std::tuple{quorvel_pbr::light_probe::LightProbe{},
                                              quorvel_pbr::light_probe::IrradianceVolume{bad, 1000.0f},
                                              Transform::from_translation({0, 0, -5})})
                            .id());
        break;
      case Site::Lightmap: {
        // A small quad in a corner, with the second uv set a lightmap needs.
        quorvel_mesh::mesh::Mesh mesh = offscreen_draw::facing_quad(0.2f);
        // One uv pair for each corner of the quad; the list must stay as long as the mesh's vertex
        // list.
        mesh.insert_attribute(quorvel_mesh::mesh::Mesh::ATTRIBUTE_UV_1,
                              quorvel_mesh::vertex::VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
        // Unlike the red material, this one does not set unlit.
        StandardMaterial lit;
        // Off to the upper right and half a unit nearer than the red quad. It stays clear of the
        // centre texel, so the colour read there does not depend on whether this mesh is drawn.
        items.push_back(app.world()
                            .spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(std::move(mesh))},
                                              quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(lit)},
                                              Transform::from_translation({1.5f, 1.5f, -4.5f}),
                                              quorvel_pbr::lightmap::Lightmap{bad, {{0, 0}, {1, 1}}}})
                            .id());
        break;
      }
      // The volume lies on the line from the camera to the middle of the quad, so fog that was
      // drawn in spite of its bad density could tint the texel that second_centre() reads.
      case Site::FogDensity: {
        app.world().entity_mut(view).insert(std::tuple{quorvel_pbr::volumetric_fog::VolumetricFog{}});
        quorvel_pbr::volumetric_fog::FogVolume fog;
        fog.density_factor = 4.0f;
        fog.density_texture = bad;
        items.push_back(app.world().spawn(std::tuple{fog, Transform::from_translation({0, 0, -4.5f})}).id());
        // Fog is extracted only while some light scatters into it.
        items.push_back(app.world()
                            .spawn(std::tuple{quorvel_pbr::light::directional_light::DirectionalLight{},
                                              quorvel_pbr::volumetric_fog::VolumetricLight{}})
                            .id());
        break;
      }
      case Site::ColourLut: {
        quorvel_core_pipeline::post_process::ChromaticAberration aberration;
        aberration.color_lut = bad;
        aberration.intensity = 0.5f;
        app.world().entity_mut(view).insert(std::tuple{aberration});
        break;
      }
    }
    // frame() returns the reference camera's picture. Six frames leave room for the image to be
    // prepared and for an error repeated every frame to show up as more than one record.
    EXPECT_EQ(texel(frame(6), kSize / 2, kSize / 2), kRed) << "the reference camera";
    EXPECT_EQ(second_centre(), kRed) << "the camera with the item, or beside it";
    // Read after both pictures, so messages raised by the draws or by copying the second texture
    // back are included.
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{});
    const auto records = logs->records();
    // Zero records would mean the item vanished silently, and more than one that the error
    // repeats. As this does not stop the test, the loop below still prints the messages that came.
    EXPECT_EQ(records.size(), 1u);
    for (const auto& r : records) {
      EXPECT_EQ(r.level, quorvel_utils::log::Level::Error);
      // The start of the line ties the error to the item and the mismatch text gives the reason;
      // the words between them are left free.
      EXPECT_TRUE(r.message.starts_with(c.item)) << r.message;
      EXPECT_NE(r.message.find(c.mismatch), std::string::npos) << r.message;
    }
    // In the fog case this takes away the light as well as the volume. A sky, camera environment
    // map or colour table goes with the view.
    for (Entity e : items) app.world().despawn(e);
    app.world().despawn(view);
    // One frame without the item lets the renderer see the removals before the next case. The
    // capture is still open, but its records were read above, so what this frame logs counts for
    // no case.
    frame(1);
  }
}

}  // namespace
}  // namespace image_binding_containment_gpu_test
