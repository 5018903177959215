// The volumetric fog pass's view layouts: entries and label per key.
#include <gtest/gtest.h>

#include "quorvel_pbr/volumetric_fog/render.hpp"

namespace volumetric_view_layout_test {
namespace {

using namespace quorvel_pbr::volumetric_fog::render;
using Key = VolumetricFogBindGroupLayoutKey;

// Builds the view layout for each combination of the two key flags and checks its label and
// entries. The multisampled flag changes the depth texture at binding 1 but not the number of
// entries, while the density flag appends a 3D texture and a filtering sampler, taking two entries
// to four. The caller's common uniform entry stays first in each layout.
TEST(VolumetricViewLayout, EntriesAndLabelFollowTheKeysFlags) {
  const gpu::BindGroupLayoutEntry common =
      gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX_FRAGMENT, true, 288);
  struct Case {
    Key key;
    std::size_t entries;
    bool multisampled;
    const char* label;
  };
  const Case cases[] = {
      {Key::NONE, 2, false, "volumetric lighting view bind group layout"},
      {Key::MULTISAMPLED, 2, true, "volumetric lighting view bind group layout (multisampled)"},
      {Key::DENSITY_TEXTURE, 4, false, "volumetric lighting view bind group layout (density texture)"},
      {Key::MULTISAMPLED | Key::DENSITY_TEXTURE, 4, true,
       "volumetric lighting view bind group layout (multisampled, density texture)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const gpu::BindGroupLayoutDescriptor d = volumetric_view_layout_descriptor(common, c.key);
    EXPECT_EQ(d.label, c.label);
    // A fatal check, since the lines below index the entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(d.entries.size(), c.entries);
    EXPECT_EQ(d.entries[0].buffer.min_binding_size, 288u);
    EXPECT_EQ(d.entries[1].binding, 1u);
    EXPECT_EQ(d.entries[1].texture.sample_type, gpu::TextureSampleType::Depth);
    EXPECT_EQ(d.entries[1].texture.multisampled, c.multisampled);
    // Entries 2 and 3 exist only with the density flag.
    if (c.entries == 4) {
      EXPECT_EQ(d.entries[2].texture.view_dimension, gpu::TextureViewDimension::D3);
      EXPECT_EQ(d.entries[3].kind, gpu::BindingKind::Sampler);
      EXPECT_EQ(d.entries[3].sampler.type, gpu::SamplerBindingType::Filtering);
    }
  }
}

}  // namespace
}  // namespace volumetric_view_layout_test
