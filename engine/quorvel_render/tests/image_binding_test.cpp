// The check of a prepared image against the layout entries a site binds it at, and the record
// that names each left-out item in one error until it is fixed or gone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_utils/testing.hpp"

namespace image_binding_test {
namespace {

using quorvel_render::texture::gpu_image::GpuImage;
namespace image_binding = quorvel_render::texture::image_binding;
using E = gpu::BindGroupLayoutEntry;

GpuImage image(gpu::TextureFormat format, gpu::TextureViewDimension dimension, std::uint32_t samples = 1,
               bool comparison = false) {
  GpuImage out;
  out.texture_format = format;
  out.view_facts.dimension = dimension;
  out.view_facts.sample_count = samples;
  out.view_facts.comparison_sampler = comparison;
  return out;
}

TEST(ImageBinding, AnImageIsCheckedAgainstTheEntriesItIsBoundAt) {
  const auto f = gpu::ShaderStages::FRAGMENT;
  const E cube = E::texture_entry(0, f, gpu::TextureSampleType::Float, gpu::TextureViewDimension::Cube);
  const E flat = E::texture_entry(0, f, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2);
  const E unfilterable = E::texture_entry(0, f, gpu::TextureSampleType::UnfilterableFloat);
  const E uint = E::texture_entry(0, f, gpu::TextureSampleType::Uint);
  const E filtering = E::sampler_entry(1, f, gpu::SamplerBindingType::Filtering);
  using F = gpu::TextureFormat;
  using D = gpu::TextureViewDimension;
  struct Case {
    const char* name;
    GpuImage image;
    const E& texture;
    const E* sampler;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a cube as a cube", image(F::Rgba8UnormSrgb, D::Cube), cube, &filtering, std::nullopt},
      {"a 2D image as a cube", image(F::Rgba8UnormSrgb, D::D2), cube, &filtering,
       "At binding index 0, the provided image's view dimension `D2` does not match the required view dimension "
       "`Cube`."},
      {"an R32Uint image as float", image(F::R32Uint, D::D2), flat, &filtering,
       "At binding index 1, the provided image sampler `Uint` does not match the required sampler type(s) "
       "`[Float { filterable: true }]`."},
      {"an R32Sint image as uint", image(F::R32Sint, D::D2), uint, nullptr,
       "At binding index 0, the provided image sampler `Sint` does not match the required sampler type(s) "
       "`[Uint]`."},
      {"an R32Uint image as uint", image(F::R32Uint, D::D2), uint, nullptr, std::nullopt},
      {"a depth image as unfilterable float", image(F::Depth32Float, D::D2), unfilterable, nullptr, std::nullopt},
      {"a multisampled image", image(F::Rgba8UnormSrgb, D::D2, 4), flat, &filtering,
       "At binding index 0, the provided image is multisampled but the binding takes a single-sampled texture."},
      {"a comparison sampler where it is bound", image(F::Rgba8UnormSrgb, D::D2, 1, true), flat, &filtering,
       "At binding index 1, the provided image sampler is a comparison sampler but the binding takes a "
       "non-comparison sampler."},
      // The site binds a sampler of its own.
      {"a comparison sampler where it is not bound", image(F::Rgba8UnormSrgb, D::D2, 1, true), flat, nullptr,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_binding::mismatch(c.image, c.texture, c.sampler, gpu::Features{}), c.error) << c.name;
  }
}

TEST(ImageBinding, AnItemIsReportedOnceUntilAPassNoLongerReportsIt) {
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  image_binding::ReportedOnce reported;
  const auto errors = [&] { return logs->records().size(); };
  for (int pass = 0; pass < 5; ++pass) {
    reported.report("The skybox of view 1v1", "D2, not Cube");
    reported.report("The skybox of view 1v1", "D2, not Cube");
    reported.sweep();
  }
  EXPECT_EQ(errors(), 1u);
  const auto records = logs->records();
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Error);
  EXPECT_EQ(records[0].message, "The skybox of view 1v1 is left out: its image cannot be bound there. D2, not Cube");
  // Another way to fail is news.
  reported.report("The skybox of view 1v1", "Uint, not Float");
  EXPECT_EQ(errors(), 2u);
  reported.sweep();
  // A pass without it: fixed or gone, and forgotten.
  reported.sweep();
  EXPECT_EQ(reported.size(), 0u);
  reported.report("The skybox of view 1v1", "Uint, not Float");
  EXPECT_EQ(errors(), 3u);
  // Only items failing now are held: a hundred passes, each with another item.
  for (int i = 0; i < 100; ++i) {
    reported.report("UI node " + std::to_string(i), "Cube, not D2");
    reported.sweep();
  }
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(errors(), 103u);
}

}  // namespace
}  // namespace image_binding_test
