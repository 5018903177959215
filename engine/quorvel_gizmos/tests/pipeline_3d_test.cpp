// What a 3D view and a gizmo's settings make of the segment and joint pipeline descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "quorvel_gizmos/pipeline_3d.hpp"

namespace pipeline_3d_test {
namespace {

using quorvel_gizmos::GizmoLineJoint;
using quorvel_gizmos::GizmoLineStyle;
using quorvel_gizmos::pipeline_3d::LineGizmoKey3d;
using quorvel_gizmos::pipeline_3d::LineJointGizmoKey3d;
using quorvel_gizmos::pipeline_3d::view_key_3d;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// 64 view layouts told apart by their ids, and a uniform layout.
struct Layouts {
  // Shared, so the pipelines made below point at this very array and the tests can look up the
  // expected layout by index.
  std::shared_ptr<std::array<BindGroupLayout, 64>> views = std::make_shared<std::array<BindGroupLayout, 64>>();
  BindGroupLayout uniform{gpu::BindGroupLayout{}};
  Layouts() {
    // Each slot gets a layout of its own. If two were equal, a pipeline that picked the wrong
    // index could still pass.
    for (auto& l : *views) l = BindGroupLayout(gpu::BindGroupLayout{});
  }
  // Fills in only the view and uniform layouts. The pulled layout stays unset, which gives the
  // form that reads vertex buffers.
  template <class P>
  P pipeline() const {
    P p;
    p.view_layouts.layouts = views;
    p.uniform_layout = uniform;
    return p;
  }
};

// A definition that is present with a value other than 1 counts as not set.
bool has_def(const std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal>& defs, std::string_view name) {
  return std::any_of(defs.begin(), defs.end(), [&](const auto& d) { return d.name == name && d.value == 1; });
}

TEST(LineGizmoPipeline3d, ViewKeyPicksTargetSamplesAndViewLayout) {
  const Layouts layouts;
  const auto segments = layouts.pipeline<quorvel_gizmos::pipeline_3d::LineGizmoPipeline>();
  struct Case {
    const char* name;
    bool hdr;
    std::uint32_t samples;
    bool normal, depth, motion, deferred;
    // The sample field is the base 2 logarithm of the count: 1, 2, 4 and 8 samples give 0, 1, 2
    // and 3. The layout index is a set of flags: 1 for more than one sample, 2 for a depth
    // prepass, and the other three prepasses make up the rest, so all five together give 31.
    std::uint32_t msaa_field, layout_index;
    gpu::TextureFormat format;
  };
  const Case cases[] = {
      {"plain", false, 1, false, false, false, false, 0, 0, gpu::TextureFormat::Rgba8UnormSrgb},
      {"4 samples", false, 4, false, false, false, false, 2, 1, gpu::TextureFormat::Rgba8UnormSrgb},
      {"hdr, 8 samples", true, 8, false, false, false, false, 3, 1, gpu::TextureFormat::Rgba16Float},
      {"depth prepass", false, 1, false, true, false, false, 0, 2, gpu::TextureFormat::Rgba8UnormSrgb},
      {"all prepasses, 2 samples", false, 2, true, true, true, true, 1, 31, gpu::TextureFormat::Rgba8UnormSrgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four samples and eight samples differ in the key but share view layout 1, as the layout
    // depends only on whether the view is multisampled.
    const auto key = view_key_3d(c.hdr, c.samples, c.normal, c.depth, c.motion, c.deferred);
    EXPECT_EQ(key.msaa_field(), c.msaa_field);
    const RenderPipelineDescriptor d = segments.specialize(LineGizmoKey3d{key, true, false, GizmoLineStyle::Solid});
    EXPECT_EQ(d.multisample.count, c.samples);
    ASSERT_EQ(d.layout.size(), 2u);
    EXPECT_EQ(d.layout[0], (*layouts.views)[c.layout_index]);
    EXPECT_EQ(d.layout[1], layouts.uniform);
    // Stops here if there is no single colour target, since the next line reads through it.
    ASSERT_TRUE(d.fragment && d.fragment->targets.size() == 1 && d.fragment->targets[0]);
    EXPECT_EQ(d.fragment->targets[0]->format, c.format);
    ASSERT_TRUE(d.depth_stencil);
    // Greater lets the larger depth win, which fits reversed depth, where nearer means larger.
    EXPECT_EQ(d.depth_stencil->depth_compare, gpu::CompareFunction::Greater);
    EXPECT_EQ(d.label, "LineGizmo Pipeline");
  }
}

TEST(LineGizmoPipeline3d, GizmoSettingsPickEntryPointsBuffersAndDefinitions) {
  const Layouts layouts;
  const auto segments = layouts.pipeline<quorvel_gizmos::pipeline_3d::LineGizmoPipeline>();
  const auto joints = layouts.pipeline<quorvel_gizmos::pipeline_3d::LineJointGizmoPipeline>();
  // The plainest view key, kept the same throughout, so differences between the descriptors come
  // from the gizmo settings alone.
  const auto view = view_key_3d(false, 1, false, false, false, false);
  struct Segment {
    bool strip, perspective;
    GizmoLineStyle style;
    // Strips bind four vertex buffers and separate segments two.
    std::size_t buffers;
    const char* fragment;
  };
  // The two cases differ in strip, perspective and style at once, so each expectation below is
  // seen with both values.
  for (const Segment& c : {Segment{true, false, GizmoLineStyle::Solid, 4, "fragment_solid"},
                           Segment{false, true, GizmoLineStyle::Dotted, 2, "fragment_dotted"}}) {
    SCOPED_TRACE(c.fragment);
    const RenderPipelineDescriptor d = segments.specialize(LineGizmoKey3d{view, c.strip, c.perspective, c.style});
    EXPECT_EQ(d.vertex.entry_point, "vertex");
    EXPECT_EQ(d.vertex.buffers.size(), c.buffers);
    EXPECT_EQ(d.fragment->entry_point, c.fragment);
    EXPECT_TRUE(has_def(d.vertex.shader_defs, "SIXTEEN_BYTE_ALIGNMENT"));
    EXPECT_EQ(has_def(d.vertex.shader_defs, "PERSPECTIVE"), c.perspective);
    // The two stages carry separate definition lists, so the vertex stage having PERSPECTIVE does
    // not show that the fragment stage has it.
    EXPECT_EQ(has_def(d.fragment->shader_defs, "PERSPECTIVE"), c.perspective);
    // Solid lines do without the dot coordinate; dotted lines need it, so there the definition
    // must be absent.
    EXPECT_EQ(has_def(d.vertex.shader_defs, "NO_DOT_COORDINATE"), c.style == GizmoLineStyle::Solid);
  }
  struct Joint {
    GizmoLineJoint joint;
    const char* vertex;
  };
  // A joint of kind none is still accepted and gets the bevel entry point; specialize does not
  // refuse it.
  for (const Joint& c : {Joint{GizmoLineJoint::miter(), "vertex_miter"}, Joint{GizmoLineJoint::round(5), "vertex_round"},
                         Joint{GizmoLineJoint::bevel(), "vertex_bevel"}, Joint{GizmoLineJoint::none(), "vertex_bevel"}}) {
    SCOPED_TRACE(c.vertex);
    const RenderPipelineDescriptor d = joints.specialize(LineJointGizmoKey3d{view, true, c.joint});
    EXPECT_EQ(d.vertex.entry_point, c.vertex);
    // The same four buffers for each joint kind, as for strips above.
    EXPECT_EQ(d.vertex.buffers.size(), 4u);
    EXPECT_EQ(d.fragment->entry_point, "fragment");
    EXPECT_TRUE(has_def(d.vertex.shader_defs, "PERSPECTIVE"));
    EXPECT_EQ(d.label, "LineJointGizmo Pipeline");
  }
  // Round joints of other resolutions are other pipelines; the other kinds ignore the field.
  EXPECT_NE((LineJointGizmoKey3d{view, false, GizmoLineJoint::round(4)}),
            (LineJointGizmoKey3d{view, false, GizmoLineJoint::round(8)}));
  // A miter with a leftover 3 in its resolution field must equal a plain one, or the same pipeline
  // would be cached under two keys.
  EXPECT_EQ((LineJointGizmoKey3d{view, false, GizmoLineJoint{GizmoLineJoint::Kind::Miter, 3}}),
            (LineJointGizmoKey3d{view, false, GizmoLineJoint::miter()}));
}

// With the window layout (the pulled form) every pipeline gains group 2, reads no vertex buffer
// and takes PULLED_VERTICES with the batch size; strip segments also take LINE_STRIP.
TEST(LineGizmoPipeline3d, PulledFormAddsTheWindowGroup) {
  const Layouts layouts;
  auto segments = layouts.pipeline<quorvel_gizmos::pipeline_3d::LineGizmoPipeline>();
  auto joints = layouts.pipeline<quorvel_gizmos::pipeline_3d::LineJointGizmoPipeline>();
  const BindGroupLayout windows{gpu::BindGroupLayout{}};
  // Setting this layout is the whole switch to the pulled form; the keys passed to specialize stay
  // the same type and say nothing of it.
  segments.pulled_layout = windows;
  joints.pulled_layout = windows;
  const auto view = view_key_3d(false, 1, false, false, false, false);
  // Returns -1 when the definition is missing, which no batch size can be, so a missing definition
  // fails the comparison below.
  auto batch_def = [](const RenderPipelineDescriptor& d) {
    for (const auto& def : d.vertex.shader_defs)
      if (def.name == "SEGMENTS_PER_INSTANCE") return std::int64_t(def.value);
    return std::int64_t(-1);
  };
  struct Case {
    const char* name;
    RenderPipelineDescriptor d;
    // True only for strip segments. Joints are expected without LINE_STRIP.
    bool strip_def;
  };
  const Case cases[] = {
      {"strip segments", segments.specialize(LineGizmoKey3d{view, true, false, GizmoLineStyle::Solid}), true},
      {"list segments", segments.specialize(LineGizmoKey3d{view, false, true, GizmoLineStyle::Dotted}), false},
      {"miter joints", joints.specialize(LineJointGizmoKey3d{view, false, GizmoLineJoint::miter()}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked first and fatally, because index 2 is read below.
    ASSERT_EQ(c.d.layout.size(), 3u);
    EXPECT_EQ(c.d.layout[1], layouts.uniform);
    EXPECT_EQ(c.d.layout[2], windows);
    // The shader fetches its own vertices, so a buffer layout left here would ask the draw for
    // buffers it does not bind.
    EXPECT_TRUE(c.d.vertex.buffers.empty());
    EXPECT_TRUE(has_def(c.d.vertex.shader_defs, "PULLED_VERTICES"));
    EXPECT_EQ(has_def(c.d.vertex.shader_defs, "LINE_STRIP"), c.strip_def);
    // The shader's batch size must be the constant the index buffer is built from, or shader and
    // draw would disagree on the segments per instance.
    EXPECT_EQ(batch_def(c.d), std::int64_t(quorvel_gizmos::render::PULLED_SEGMENTS_PER_INSTANCE));
  }
}

}  // namespace
}  // namespace pipeline_3d_test
