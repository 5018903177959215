// The lighting functions of the shader library run in a compute shader on lavapipe against
// the CPU evaluation of the same model, with lights written by the engine's own record
// writers; and the library's numeric utilities at their edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "pbr_library_support.hpp"
#include "pbr_lighting_reference.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace pbr_lighting_gpu_test {
namespace {

using namespace gpu;
namespace ref = pbr_lighting_reference;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

// One case per invocation: surface in, the four light terms out.
constexpr const char* kLightingProbe = R"(
#import quorvel_pbr::lighting
#import quorvel_pbr::lighting::LAYER_BASE
#import quorvel_pbr::ambient
#import quorvel_pbr::pbr_functions::{calculate_diffuse_color, calculate_F0}

struct Case {
    P: vec4<f32>,
    N: vec4<f32>,
    V: vec4<f32>,
    base_color: vec4<f32>,
    // metallic, perceptual roughness, reflectance
    params: vec4<f32>,
}
@group(3) @binding(0) var<storage, read> cases: array<Case>;
@group(3) @binding(1) var<storage, read_write> out: array<vec4<f32>>;

@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let c = cases[id.x];
    let metallic = c.params.x;
    let perceptual_roughness = c.params.y;
    let NdotV = max(dot(c.N.xyz, c.V.xyz), 0.0001);
    let diffuse_color = calculate_diffuse_color(c.base_color.rgb, metallic, 0.0, 0.0);
    let F0 = calculate_F0(c.base_color.rgb, metallic, c.params.z);

    var input: lighting::LightingInput;
    input.layers[LAYER_BASE].NdotV = NdotV;
    input.layers[LAYER_BASE].N = c.N.xyz;
    input.layers[LAYER_BASE].R = reflect(-c.V.xyz, c.N.xyz);
    input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
    input.layers[LAYER_BASE].roughness = lighting::perceptualRoughnessToRoughness(perceptual_roughness);
    input.P = c.P.xyz;
    input.V = c.V.xyz;
    input.diffuse_color = diffuse_color;
    input.F0_ = F0;
    input.F_ab = lighting::F_AB(perceptual_roughness, NdotV);

    out[id.x * 4u + 0u] = vec4(lighting::point_light(0u, &input), 0.0);
    out[id.x * 4u + 1u] = vec4(lighting::spot_light(1u, &input), 0.0);
    out[id.x * 4u + 2u] = vec4(lighting::directional_light(0u, &input), 0.0);
    out[id.x * 4u + 3u] = vec4(ambient::ambient_light(
        vec4(c.P.xyz, 1.0), c.N.xyz, c.V.xyz, NdotV, diffuse_color, F0, perceptual_roughness, vec3(1.0)), 0.0);
}
)";

// Floats leave through f as bit patterns, so a single u32 array can carry hash words, packed
// rgb9e5 values and floats; as_float reverses this on the CPU. The slot numbers are a contract
// with UtilitiesAtTheirEdgeValues, which reads slots 0 to 21 by index, so a new value must take a
// free slot rather than shift the others.
constexpr const char* kUtilsProbe = R"(
#import quorvel_pbr::utils
#import quorvel_pbr::rgb9e5
#import quorvel_pbr::transmission::limit_bright_sample
#import quorvel_pbr::lighting::{getDistanceAttenuation, perceptualRoughnessToRoughness}

@group(3) @binding(0) var<storage, read> unused: array<u32>;
@group(3) @binding(1) var<storage, read_write> out: array<u32>;

fn f(i: u32, v: f32) { out[i] = bitcast<u32>(v); }

@compute @workgroup_size(1)
fn main() {
    var state = 0u;
    out[0] = utils::rand_u(&state);
    out[1] = state;
    let a = utils::octahedral_encode(vec3(0.0, 0.0, 1.0));
    let b = utils::octahedral_encode(vec3(0.0, 0.0, -1.0));
    f(2u, a.x); f(3u, a.y); f(4u, b.x); f(5u, b.y);
    out[6] = rgb9e5::vec3_to_rgb9e5_(vec3(0.0));
    out[7] = rgb9e5::vec3_to_rgb9e5_(vec3(1.0e6, 0.0, 0.0));
    // 511.75 rounds to a mantissa of 512 and moves up an exponent.
    out[8] = rgb9e5::vec3_to_rgb9e5_(vec3(511.75, 0.0, 0.0));
    let back = rgb9e5::rgb9e5_to_vec3_(out[8]);
    f(9u, back.x);
    // A black sample and a blur of 0 pass unchanged.
    let black = limit_bright_sample(vec3(0.0), 0.5);
    let unlimited = limit_bright_sample(vec3(2.0, 0.0, 0.0), -0.3);
    let limited = limit_bright_sample(vec3(4.0, 3.0, 0.0), 1.0);
    f(10u, black.x); f(11u, unlimited.x); f(12u, unlimited.y); f(13u, limited.x); f(14u, limited.y);
    f(15u, getDistanceAttenuation(4.0, 0.25));
    f(16u, getDistanceAttenuation(0.0, 0.25));
    f(17u, perceptualRoughnessToRoughness(0.0));
    f(18u, perceptualRoughnessToRoughness(3.0));
    let decoded = utils::octahedral_decode(utils::octahedral_encode(normalize(vec3(0.3, -0.5, -0.8))));
    f(19u, decoded.x); f(20u, decoded.y); f(21u, decoded.z);
}
)";


// The view z travels in w of the probe, apart from the position, so a test can pick any cascade
// for one world point. The guard `cascade < 2u` matches the two cascades the test uploads: an
// index of 2 means none was found, and the local point then stays zero instead of indexing past
// them.
constexpr const char* kCascadeProbe = R"(
#import quorvel_pbr::shadows

@group(3) @binding(0) var<storage, read> probes: array<vec4<f32>>;
@group(3) @binding(1) var<storage, read_write> out: array<vec4<f32>>;

// Per probe (x, y, z, view z): the light fraction, the cascade and the cascade-local point.
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probes[id.x];
    let position = vec4(p.xyz, 1.0);
    let cascade = shadows::get_cascade_index(0u, p.w);
    var local = vec4(0.0);
    if cascade < 2u {
        local = shadows::world_to_directional_light_local(0u, cascade, position);
    }
    out[id.x * 2u] = vec4(shadows::fetch_directional_shadow(0u, position, vec3(0.0, 1.0, 0.0), p.w), f32(cascade), 0.0, 0.0);
    out[id.x * 2u + 1u] = local;
}
)";


// The w of a probe is ignored and replaced by 1. Light index 0 and the +Y normal are fixed, so the
// position alone decides which cube face is read and which depth is compared.
constexpr const char* kPointShadowProbe = R"(
#import quorvel_pbr::shadows

@group(3) @binding(0) var<storage, read> probes: array<vec4<f32>>;
@group(3) @binding(1) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probes[id.x];
    out[id.x] = shadows::fetch_point_shadow(0u, vec4(p.xyz, 1.0), vec3(0.0, 1.0, 0.0));
}
)";

// Fixture shared by the tests here: compose() turns probe WGSL into a shader module and run()
// dispatches it and reads the output back. The render pipeline test composes its own stages
// because it needs other shader defs.
class PbrLightingGpu : public gpu_test::GpuTest {
 protected:
  // The translator is installed after the base set-up and before a test body runs, so it is in
  // place by the time compose() creates a module.
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }

  // Builds the library and the probe with the same defs, using a new Composer per call so nothing
  // carries over between filters. A composition error is recorded with ADD_FAILURE and an empty
  // module comes back; the ASSERT macros cannot be used here because they need a function
  // returning void.
  ShaderModule compose(const char* entry, const char* filter = "SHADOW_FILTER_METHOD_GAUSSIAN") {
    // The 8 is the value the render pipeline test uses for its storage clusters case, against 2
    // for uniform clusters. It goes with the tests here binding the light objects as a storage
    // buffer at binding 8.
    const kestrin::ShaderDefs defs = pbr_library_support::defs_with(8, {{filter, 0}});
    kestrin::Composer c;
    if (!pbr_library_support::add_library(c, defs)) return {};
    auto module = c.make_final_module({entry, "probe.wgsl", defs, {}});
    if (module.is_err()) {
      ADD_FAILURE() << module.error().render_diagnostic(c);
      return {};
    }
    return shader_gpu::create_shader_module(device, "probe", std::move(module.value()), {});
  }

  // Runs `main` with group 0 holding `view_entries`, groups 1 and 2 empty and group 3 the input
  // and output buffers.
  template <class T>
  std::vector<T> run(const char* entry, std::vector<BindGroupLayoutEntry> view_entries,
                     std::vector<BindGroupEntry> view_bindings, std::span<const std::byte> input, std::size_t out_bytes,
                     std::uint32_t invocations, const char* filter = "SHADOW_FILTER_METHOD_GAUSSIAN") {
    const auto cs = ShaderStages::COMPUTE;
    auto view_layout = device.create_bind_group_layout({"view", std::move(view_entries)});
    auto empty = device.create_bind_group_layout({"empty", {}});
    // The read-only flags must agree with the probes' declarations: binding 0 is `read`, binding 1
    // is `read_write`.
    auto io_layout = device.create_bind_group_layout(
        {"io", {BindGroupLayoutEntry::storage(0, cs, true), BindGroupLayoutEntry::storage(1, cs, false)}});
    // compose() is evaluated inside this scope, as an argument of the pipeline creation, so
    // validation errors of the shader module and of the pipeline layout land here too. The scope
    // is popped before the buffers are made, which keeps their errors out of the message.
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe = device.create_compute_pipeline(
        {"probe", device.create_pipeline_layout({"probe", {view_layout, empty, empty, io_layout}}),
         {compose(entry, filter), "main"}});
    auto err = device.pop_error_scope();
    // The empty vector returned here is caught by the callers, which assert the size of the result
    // before they index it.
    if (err) {
      ADD_FAILURE() << err->message;
      return {};
    }
    auto in = buffer_with(input, BufferUsages::STORAGE, "in");
    // Zero-filled contents give a known value to any output slot that a probe does not write.
    std::vector<std::byte> zeros(out_bytes);
    auto out = buffer_with(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
    // WebGPU lets MAP_READ be combined with COPY_DST and nothing else, so the storage buffer
    // cannot be mapped itself and its contents go through this second buffer.
    auto read = device.create_buffer(
        {.label = "read", .size = out_bytes, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto view_group = device.create_bind_group({"view", view_layout, std::move(view_bindings)});
    auto empty_group = device.create_bind_group({"empty", empty, {}});
    auto io_group = device.create_bind_group({"io", io_layout, {{0, BufferBinding{in}}, {1, BufferBinding{out}}}});
    auto enc = device.create_command_encoder();
    {
      // The block ends the pass before the encoder is used again; an encoder takes no copy command
      // while a pass is open on it.
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      // The pipeline layout has four groups because the probes put their own buffers in group 3,
      // clear of the library's groups. Groups 1 and 2 are filled with the empty group so that
      // every index of the layout has something bound.
      pass.set_bind_group(0, view_group);
      pass.set_bind_group(1, empty_group);
      pass.set_bind_group(2, empty_group);
      pass.set_bind_group(3, io_group);
      // With a workgroup size of 1, N workgroups along x give global ids 0 to N - 1, which is one
      // invocation per input element.
      pass.dispatch_workgroups(invocations);
      pass.end();
    }
    enc.copy_buffer_to_buffer(out, 0, read, 0, out_bytes);
    queue.submit(enc.finish());
    return read_as<T>(read);
  }
};

// Mirrors the WGSL struct Case field by field. Five vec4 take 80 bytes with no padding between
// them, so the vector can be uploaded as raw bytes; a field added on one side has to be added on
// the other in the same place.
struct Case {
  Vec4 P, N, V, base_color, params;
};

// Copies the bits with memcpy, since reading a uint32_t through a float pointer would break the
// aliasing rules.
float as_float(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Each surface is evaluated twice, by the probe and by the reference, from the same numbers. The
// lights also exist twice: as reference structs and as records filled from them, so a mistake in
// the record layout shows up as a difference in the light terms.
TEST_F(PbrLightingGpu, PointSpotDirectionalAndAmbientLightMatchTheCpuModel) {
  namespace lr = quorvel_pbr::render::light_records;
  namespace cb = quorvel_pbr::cluster::buffers;

  // Lights as light preparation would upload them: a point light of radius 0.2 and range 10,
  // a spot light shining down -y with a 30-60 degree cone, a directional light, ambient.
  ref::PointLight point{{1.0f, 3.0f, 2.0f}, 0.2f, {2.0f, 1.5f, 1.0f}, 1.0f / 100.0f};
  const float inner = 0.5f, outer = 1.0f;  // radians
  // Scale and offset form a linear ramp over the cosine of the angle to the axis: cos * scale +
  // offset is 0 at the outer angle and 1 at the inner. Here the cosines are about 0.878 and 0.540,
  // giving a scale of 2.965 and an offset of -1.602. The floor of 1e-4 keeps the division finite
  // if both angles are equal.
  const float cone_scale = 1.0f / std::max(std::cos(inner) - std::cos(outer), 1e-4f);
  ref::SpotLight spot{{{0.0f, 4.0f, 0.0f}, 0.0f, {3.0f, 3.0f, 3.0f}, 1.0f / 400.0f},
                      Vec3{0.1f, -1.0f, 0.2f}.normalize(),
                      cone_scale,
                      -std::cos(outer) * cone_scale};
  ref::DirectionalLight sun{Vec3{0.3f, 0.8f, 0.5f}.normalize(), {1.0f, 0.9f, 0.8f}};
  const Vec3 ambient{0.05f, 0.06f, 0.08f};

  // The order matters: the probe calls point_light with index 0 and spot_light with index 1.
  std::vector<cb::GpuClusterableObjectData> objects(2);
  objects[0].position_radius = Vec4{point.position.x, point.position.y, point.position.z, point.radius};
  objects[0].color_inverse_square_range = Vec4{point.color.x, point.color.y, point.color.z, point.inverse_square_range};
  objects[0].light_custom_data = Vec4{0.0f, -1.0f, 0.1f, 0.0f};
  const auto& sp = spot.point;
  objects[1].position_radius = Vec4{sp.position.x, sp.position.y, sp.position.z, sp.radius};
  objects[1].color_inverse_square_range = Vec4{sp.color.x, sp.color.y, sp.color.z, sp.inverse_square_range};
  // Only x and z of the direction are stored, so it has to be of unit length for y to follow from
  // them. Here x is 0.0976 and z is 0.1952, so |y| = sqrt(1 - 0.0095 - 0.0381) = 0.976, and the
  // flag set below supplies its sign.
  objects[1].light_custom_data = Vec4{spot.direction.x, spot.direction.z, spot.cone_scale, spot.cone_offset};
  objects[1].flags = 2;  // the direction's y is negative
  std::vector<std::byte> object_bytes(objects.size() * cb::layout::CLUSTERABLE_OBJECT_SIZE);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Each record is written at its own multiple of CLUSTERABLE_OBJECT_SIZE, independent of the
    // C++ struct's size. The span has a fixed extent, so the count passed must equal that constant
    // exactly.
    objects[i].write(std::span<std::byte, cb::layout::CLUSTERABLE_OBJECT_SIZE>(
        object_bytes.data() + i * cb::layout::CLUSTERABLE_OBJECT_SIZE, cb::layout::CLUSTERABLE_OBJECT_SIZE));
  }
  lr::GpuLightsData lights;
  lights.n_directional_lights = 1;
  lights.directional_lights[0].direction_to_light = sun.direction_to_light;
  lights.directional_lights[0].color = Vec4{sun.color.x, sun.color.y, sun.color.z, 1.0f};
  lights.ambient_color = Vec4{ambient.x, ambient.y, ambient.z, 1.0f};
  std::vector<std::byte> light_bytes(lr::layout::LIGHTS_SIZE);
  lights.write(std::span<std::byte, lr::layout::LIGHTS_SIZE>(light_bytes.data(), light_bytes.size()));

  // Materials from rough dielectric to smooth metal, roughness 0 and above 1 among them
  // (clamped to 0.089 and 1), at points near and far from the lights, lit and back-facing.
  struct Material {
    Vec3 base;
    float metallic, roughness, reflectance;
  };
  // Five materials, four points and three normals make 60 cases. Their order fixes the case number
  // printed on failure: material changes slowest, normal fastest.
  const Material materials[] = {{{0.8f, 0.2f, 0.2f}, 0.0f, 0.5f, 0.5f}, {{1.0f, 1.0f, 1.0f}, 0.0f, 1.0f, 0.5f},
                                {{0.9f, 0.7f, 0.3f}, 1.0f, 0.2f, 0.5f}, {{0.2f, 0.5f, 0.9f}, 0.5f, 0.0f, 0.3f},
                                {{0.5f, 0.5f, 0.5f}, 0.0f, 1.7f, 1.0f}};
  // The last point is out of reach of two lights: it lies sqrt(0.25 + 16 + 121) = 11.7 from the
  // point light, whose range is 10, and outside the spot's cone, with a cosine of about 0.31
  // against 0.54 at the edge. The downward normal below turns surfaces away from the sun.
  const Vec3 points[] = {{0, 0, 0}, {1.0f, 2.5f, 1.5f}, {-2.0f, 0.5f, 3.0f}, {0.5f, -1.0f, -9.0f}};
  const Vec3 normals[] = {Vec3{0, 1, 0}, Vec3{0.2f, 0.9f, -0.3f}.normalize(), Vec3{0, -1, 0}};
  // The eye is low enough that some normals face away from it. At the origin the downward normal
  // gives a negative N.V of about -0.24, which the probe raises to its floor of 0.0001.
  const Vec3 eye{0.0f, 2.0f, 8.0f};
  std::vector<Case> cases;
  std::vector<ref::Surface> surfaces;
  for (const auto& m : materials) {
    for (const auto& p : points) {
      for (const auto& n : normals) {
        ref::Surface s{p, n, (eye - p).normalize(), m.base, m.metallic, m.roughness, m.reflectance};
        // Both vectors grow together, so index i names the same surface in the reference data and
        // in the GPU input.
        surfaces.push_back(s);
        cases.push_back({{p.x, p.y, p.z, 1}, {n.x, n.y, n.z, 0}, {s.V.x, s.V.y, s.V.z, 0},
                         {m.base.x, m.base.y, m.base.z, 1}, {m.metallic, m.roughness, m.reflectance, 0}});
      }
    }
  }

  auto uniform = [&](std::span<const std::byte> b) { return buffer_with(b, BufferUsages::UNIFORM, "lights"); };
  auto lights_buf = uniform(light_bytes);
  auto objects_buf = buffer_with(object_bytes, BufferUsages::STORAGE, "objects");
  const auto cs = ShaderStages::COMPUTE;
  // Each case returns four Vec4, in the order point, spot, directional, ambient; the comparison
  // loop below relies on this stride of 4.
  const auto got = run<Vec4>(kLightingProbe, {BindGroupLayoutEntry::uniform(1, cs), BindGroupLayoutEntry::storage(8, cs, true)},
                             {{1, BufferBinding{lights_buf}}, {8, BufferBinding{objects_buf}}},
                             std::as_bytes(std::span(cases)), cases.size() * 4 * sizeof(Vec4), std::uint32_t(cases.size()));
  ASSERT_EQ(got.size(), cases.size() * 4);

  // f32 on both sides, different operation order: 0.2 % of the value or 1e-6.
  auto expect_near = [](Vec4 g, Vec3 want, const char* what, std::size_t i) {
    // The fourth component is not compared. The absolute term matters where the expected light is
    // 0, since a purely relative tolerance would then demand exact equality; for an expected 2.0
    // the margin is about 0.004.
    for (int k = 0; k < 3; ++k) {
      const float w = want[k];
      const float gv = k == 0 ? g.x : k == 1 ? g.y : g.z;
      EXPECT_NEAR(gv, w, 2e-3f * std::fabs(w) + 1e-6f) << what << " case " << i << " channel " << k;
    }
  };
  int lit = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ref::Surface& s = surfaces[i];
    const Vec3 pl = ref::point_light(s, point), sl = ref::spot_light(s, spot), dl = ref::directional_light(s, sun);
    expect_near(got[i * 4 + 0], pl, "point", i);
    expect_near(got[i * 4 + 1], sl, "spot", i);
    expect_near(got[i * 4 + 2], dl, "directional", i);
    expect_near(got[i * 4 + 3], ref::ambient_light(s, ambient), "ambient", i);
    // Counts the reference results, not the GPU's. Each case can add up to 3, so 60 cases reach at
    // most 180, and the count must lie strictly between 60 and 180. This stops a changed table
    // from passing with mostly black, trivially equal terms.
    lit += (pl.x > 0) + (sl.x > 0) + (dl.x > 0);
  }
  // The table reaches lit, unlit and out-of-range fragments of every light.
  EXPECT_GT(lit, int(cases.size()));
  EXPECT_LT(lit, int(cases.size()) * 3);
}

TEST_F(PbrLightingGpu, UtilitiesAtTheirEdgeValues) {
  // The probe never reads this input, but a buffer binding cannot have size zero, so one word is
  // supplied.
  const std::vector<std::uint32_t> none{0};
  const auto got = run<std::uint32_t>(kUtilsProbe, {}, {}, std::as_bytes(std::span(none)), 32 * 4, 1);
  ASSERT_EQ(got.size(), 32u);

  // The hash on the CPU, wrapping like the shader.
  std::uint32_t state = 0u * 747796405u + 2891336453u;
  // The shift amount depends on the advanced state: its top four bits are 10, so the state is
  // shifted by 10 + 4 = 14 before the xor. The arithmetic is unsigned and wraps modulo 2^32 in
  // both languages, so the results can be compared exactly.
  std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  EXPECT_EQ(got[1], 2891336453u);
  EXPECT_EQ(got[0], (word >> 22u) ^ word);

  // Straight up (+Z) encodes to the centre of the square and straight down (-Z) to a corner. In an
  // octahedral map all four corners stand for -Z, so the expected (0, 0) also fixes which one is
  // chosen when x and y are both zero.
  EXPECT_EQ(as_float(got[2]), 0.5f);
  EXPECT_EQ(as_float(got[3]), 0.5f);
  EXPECT_EQ(as_float(got[4]), 0.0f);
  EXPECT_EQ(as_float(got[5]), 0.0f);

  EXPECT_EQ(got[6], 0u);  // exponent 0, zero mantissas
  // Clamped to 65408 = 511 / 512 * 2^16: mantissa 511 under biased exponent 31.
  EXPECT_EQ(got[7], (31u << 27) | 511u);
  // 511.75 needs exponent 9 (biased 24) and mantissa 512, so it moves to 25 with mantissa 256.
  EXPECT_EQ(got[8], (25u << 27) | 256u);
  // Decoding gives 256 * 2^(25 - 24) = 512, so 511.75 comes back as the rounded value and not as
  // the input.
  EXPECT_EQ(as_float(got[9]), 512.0f);

  // Black has no direction to normalise. A division by its zero length would give NaN, which
  // compares unequal to 0 and fails here.
  EXPECT_EQ(as_float(got[10]), 0.0f);
  // The blur passed in is -0.3, so this covers a value below the range: (2, 0, 0) must return
  // unlimited.
  EXPECT_EQ(as_float(got[11]), 2.0f);
  EXPECT_EQ(as_float(got[12]), 0.0f);
  // Limited to the unit direction over saturate(0.5) = 0.5: (1.6, 1.2).
  EXPECT_NEAR(as_float(got[13]), 1.6f, 1e-6f);
  // The sample (4, 3, 0) has length 5, so its unit direction is (0.8, 0.6), and dividing by 0.5
  // doubles it.
  EXPECT_NEAR(as_float(got[14]), 1.2f, 1e-6f);

  // The arguments are the squared distance and the inverse squared range: 4 and 0.25 mean distance
  // 2 with range 2, where the attenuation must be exactly 0.
  EXPECT_EQ(as_float(got[15]), 0.0f);                   // exactly at the range
  EXPECT_NEAR(as_float(got[16]), 1.0f / 0.0001f, 1.0f);  // distance 0 takes the floor
  EXPECT_NEAR(as_float(got[17]), 0.089f * 0.089f, 1e-7f);
  // Roughness 3 is clamped to 1 before squaring, so the result is exactly 1; roughness 0 above is
  // raised to 0.089 first.
  EXPECT_EQ(as_float(got[18]), 1.0f);

  // A direction with negative z lies in the half that the encoding folds outwards, so the round
  // trip exercises the fold and its inverse. An upward direction would skip both.
  const Vec3 n = Vec3{0.3f, -0.5f, -0.8f}.normalize();
  const Vec3 d{as_float(got[19]), as_float(got[20]), as_float(got[21])};
  EXPECT_NEAR(d.x, n.x, 1e-5f);
  EXPECT_NEAR(d.y, n.y, 1e-5f);
  EXPECT_NEAR(d.z, n.z, 1e-5f);
}


// Clearing each layer to one depth and projecting to a constant depth leaves the choice of
// cascade, the blend and the bounds check as the things that can change the result.
TEST_F(PbrLightingGpu, DirectionalShadowsPickAndBlendCascades) {
  namespace lr = quorvel_pbr::render::light_records;
  // Two cascades over the same square, 40 units wide, at constant light depth 0.3: cascade 0
  // (to 10 units, blended into the next from 8) has a caster in front at 0.5, cascade 1 (to 30)
  // none.
  lr::GpuLightsData lights;
  lights.n_directional_lights = 1;
  auto& sun = lights.directional_lights[0];
  sun.direction_to_light = {0, 1, 0};
  sun.flags = lr::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
  sun.num_cascades = 2;
  sun.cascades_overlap_proportion = 0.2f;
  // World x and z are scaled by 0.05, so 20 units reach the edge at 1, and world z becomes the
  // second clip coordinate. The column for world y is zero, so an offset along the +Y normal used
  // by the probe cannot move the lookup or its depth.
  const quorvel_math::Mat4 square = quorvel_math::Mat4::from_cols({0.05f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.05f, 0, 0},
                                                                  {0, 0, 0.3f, 1});
  sun.cascades[0] = {square, 0.01f, 10.0f};
  // Same matrix as cascade 0 with a further bound, so a different result between the two comes
  // from the map layer and not from the projection.
  sun.cascades[1] = {square, 0.01f, 30.0f};
  std::vector<std::byte> light_bytes(lr::layout::LIGHTS_SIZE);
  lights.write(std::span<std::byte, lr::layout::LIGHTS_SIZE>(light_bytes.data(), light_bytes.size()));

  const auto usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  auto maps = device.create_texture(gpu_test::tex2d("cascades", 8, 8, TextureFormat::Depth32Float, usage, 1, 1, 2));
  // A render pass with no draw is enough to fill a layer, because the clear writes the whole of
  // it. Every texel is then equal, and the result does not depend on where the filter samples.
  for (std::uint32_t layer = 0; layer < 2; ++layer) {
    TextureViewDescriptor one;
    one.dimension = TextureViewDimension::D2;
    one.base_array_layer = layer;
    one.array_layer_count = 1;
    auto enc = device.create_command_encoder();
    RenderPassDepthStencilAttachment d;
    d.view = maps.create_view(one);
    d.depth_load = LoadOp::Clear;
    // Larger depth is nearer to the light. The fragment depth 0.3 fails the GreaterEqual test
    // against 0.5 and is shadowed, but passes against 0.0, which stands for an empty map.
    d.depth_clear_value = layer == 0 ? 0.5f : 0.0f;
    auto pass = enc.begin_render_pass({.depth_stencil_attachment = d});
    pass.end();
    queue.submit(enc.finish());
  }
  TextureViewDescriptor array_view;
  array_view.dimension = TextureViewDimension::D2Array;
  SamplerDescriptor compare;
  compare.compare = CompareFunction::GreaterEqual;

  struct Probe {
    Vec4 p;
    float shadow;
    std::uint32_t cascade;
  };
  // The blend at view z -9 is (9 - 8) / (10 - 8) = 0.5 between 0 from cascade 0 and 1 from cascade
  // 1, with the index still 0. The bound itself belongs to the next cascade, so -10 reports 1. An
  // x of 30 projects to 1.5, outside the range of -1 to 1.
  const Probe probes[] = {
      {{1, 0, 2, -5}, 0.0f, 0},     // cascade 0, behind the caster
      {{1, 0, 2, -9}, 0.5f, 0},     // halfway through the overlap band
      {{1, 0, 2, -20}, 1.0f, 1},    // cascade 1, no caster
      {{1, 0, 2, -10}, 1.0f, 1},    // at the far bound: the next cascade's value
      {{1, 0, 2, -50}, 1.0f, 2},    // past the last cascade: lit
      {{30, 0, 2, -5}, 1.0f, 0},    // outside the cascade's square: lit
  };
  std::vector<Vec4> in;
  for (const auto& p : probes) in.push_back(p.p);
  const auto cs = ShaderStages::COMPUTE;
  auto lights_buf = buffer_with(light_bytes, BufferUsages::UNIFORM, "lights");
  // The soft-shadow filters read the frame count.
  const std::vector<std::uint32_t> globals(4, 0);
  auto globals_buf = buffer_of(globals, BufferUsages::UNIFORM, "globals");
  const auto got = run<Vec4>(
      kCascadeProbe,
      {BindGroupLayoutEntry::uniform(1, cs), BindGroupLayoutEntry::uniform(11, cs),
       BindGroupLayoutEntry::texture_entry(5, cs, TextureSampleType::Depth, TextureViewDimension::D2Array),
       BindGroupLayoutEntry::sampler_entry(6, cs, SamplerBindingType::Comparison)},
      {{1, BufferBinding{lights_buf}}, {11, BufferBinding{globals_buf}}, {5, maps.create_view(array_view)}, {6, device.create_sampler(compare)}},
      std::as_bytes(std::span(in)), in.size() * 2 * sizeof(Vec4), std::uint32_t(in.size()),
      "SHADOW_FILTER_METHOD_HARDWARE_2X2");
  ASSERT_EQ(got.size(), in.size() * 2);
  // Even elements hold the light fraction and the index, odd ones the cascade-local point. The
  // index is a small integer stored as a float, so it can be compared exactly.
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_NEAR(got[i * 2].x, probes[i].shadow, 1e-5f) << "probe " << i;
    EXPECT_EQ(got[i * 2].y, float(probes[i].cascade)) << "probe " << i;
  }
  // (1, 2) lands at uv (0.525, 0.45) with depth 0.3; outside the square everything is zero.
  EXPECT_NEAR(got[1].x, 0.525f, 1e-6f);
  EXPECT_NEAR(got[1].y, 0.45f, 1e-6f);
  EXPECT_NEAR(got[1].z, 0.3f, 1e-6f);
  EXPECT_EQ(got[1].w, 1.0f);
  // Element 11 is the local point of probe 5, the one outside the square. Its cascade is 0, so the
  // zero comes from the projection function and not from the probe's initial value.
  EXPECT_EQ(got[11].w, 0.0f);
}


// Nothing is drawn: the test passes when the pipeline is created without a validation error, which
// requires the vertex outputs to match the fragment inputs.
TEST_F(PbrLightingGpu, TheMeshVertexStageFeedsTheStandardFragmentInARenderPipeline) {
  // The mesh pipeline's vertex shader and the library's fragment shader, composed apart, meet
  // in one pipeline whose layout is derived from what they use; HDR target and depth as the
  // main pass has them.
  for (bool uniform_clusters : {false, true}) {
    SCOPED_TRACE(uniform_clusters ? "uniform clusters" : "storage clusters");
    const kestrin::ShaderDefs defs = pbr_library_support::defs_with(
        uniform_clusters ? 2 : 8,
        {{"MESH_PIPELINE", 0}, {"VERTEX_POSITIONS", 0}, {"VERTEX_NORMALS", 0}, {"VERTEX_UVS", 0}, {"VERTEX_UVS_A", 0},
         {"VIEW_PROJECTION_PERSPECTIVE", 0}, {"SHADOW_FILTER_METHOD_GAUSSIAN", 0}, {"MAY_DISCARD", 0}});
    // Each stage gets a Composer of its own but the same defs. The defs decide which vertex
    // attributes take part, so different sets could leave the two stages with interfaces that do
    // not fit.
    auto stage = [&](std::string_view entry) -> ShaderModule {
      kestrin::Composer c;
      if (!pbr_library_support::add_library(c, defs)) return {};
      auto module = c.make_final_module({entry, "entry.wgsl", defs, {}});
      if (module.is_err()) {
        ADD_FAILURE() << module.error().render_diagnostic(c);
        return {};
      }
      return shader_gpu::create_shader_module(device, "stage", std::move(module.value()), {});
    };
    RenderPipelineDescriptor d;
    d.vertex.module = stage(quorvel_pbr::render::mesh_shaders::MESH_WGSL);
    d.vertex.entry_point = "vertex";
    // One interleaved buffer: position at 0, normal at 12 and uv at 24, for a stride of 12 + 12 +
    // 8 = 32 bytes.
    d.vertex.buffers = {{32,
                         VertexStepMode::Vertex,
                         {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2}}}};
    d.fragment = FragmentState{stage(quorvel_pbr::render::shader_library::PBR_WGSL), "fragment",
                               {ColorTargetState{TextureFormat::Rgba16Float}}};
    DepthStencilState ds;
    ds.depth_write_enabled = true;
    ds.depth_compare = CompareFunction::GreaterEqual;
    d.depth_stencil = ds;
    // The stages were already composed above, so this scope covers the pipeline creation alone.
    // The message below is streamed only when the expectation fails, which is when err holds a
    // value.
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe = device.create_render_pipeline(d);
    auto err = device.pop_error_scope();
    EXPECT_FALSE(err) << err->message;
    EXPECT_TRUE(pipe.valid());
  }
}


TEST_F(PbrLightingGpu, PointShadowsLookUpTheirCubeFaceWithTheFlippedZ) {
  namespace cb = quorvel_pbr::cluster::buffers;
  // A light at the origin whose depth is near / distance (near 0.1), casters at distance 2
  // (stored 0.05) on the +X and +Z faces and none on the others. Cube maps are left-handed, so
  // a fragment towards world -Z reads the +Z face.
  std::vector<cb::GpuClusterableObjectData> objects(1);
  objects[0].light_custom_data = Vec4{0.0f, -1.0f, 0.1f, 0.0f};
  objects[0].flags = 1;
  std::vector<std::byte> object_bytes(cb::layout::CLUSTERABLE_OBJECT_SIZE);
  objects[0].write(std::span<std::byte, cb::layout::CLUSTERABLE_OBJECT_SIZE>(object_bytes.data(), object_bytes.size()));

  const auto usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  // Six layers make one cube, and the CubeArray view below exposes it as the cube for light index
  // 0. Each face is cleared through its own single-layer view.
  auto cube = device.create_texture(gpu_test::tex2d("point shadows", 8, 8, TextureFormat::Depth32Float, usage, 1, 1, 6));
  const float stored[6] = {0.05f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f};  // +X -X +Y -Y +Z -Z
  for (std::uint32_t face = 0; face < 6; ++face) {
    TextureViewDescriptor one;
    one.dimension = TextureViewDimension::D2;
    one.base_array_layer = face;
    one.array_layer_count = 1;
    auto enc = device.create_command_encoder();
    RenderPassDepthStencilAttachment d;
    d.view = cube.create_view(one);
    d.depth_load = LoadOp::Clear;
    d.depth_clear_value = stored[face];
    auto pass = enc.begin_render_pass({.depth_stencil_attachment = d});
    pass.end();
    queue.submit(enc.finish());
  }
  TextureViewDescriptor cube_view;
  cube_view.dimension = TextureViewDimension::CubeArray;
  SamplerDescriptor compare;
  compare.compare = CompareFunction::GreaterEqual;

  const std::vector<Vec4> in = {{5, 0, 0, 0}, {1, 0, 0, 0}, {-5, 0, 0, 0}, {0, 0, -5, 0}, {0, 0, 5, 0}, {0, 0, -1, 0}};
  // At distance 5 the fragment depth is 0.1 / 5 = 0.02, below the stored 0.05, so it is shadowed;
  // at distance 1 it is 0.1 and lit. Faces cleared to 0 let everything pass. Without the z flip,
  // the expected values of (0, 0, -5) and (0, 0, 5) would change places.
  const float want[] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
  const std::vector<std::uint32_t> globals(4, 0);
  auto globals_buf = buffer_of(globals, BufferUsages::UNIFORM, "globals");
  auto objects_buf = buffer_with(object_bytes, BufferUsages::STORAGE, "objects");
  const auto cs = ShaderStages::COMPUTE;
  const auto got = run<float>(
      kPointShadowProbe,
      {BindGroupLayoutEntry::texture_entry(2, cs, TextureSampleType::Depth, TextureViewDimension::CubeArray),
       BindGroupLayoutEntry::sampler_entry(3, cs, SamplerBindingType::Comparison),
       BindGroupLayoutEntry::storage(8, cs, true), BindGroupLayoutEntry::uniform(11, cs)},
      {{2, cube.create_view(cube_view)},
       {3, device.create_sampler(compare)},
       {8, BufferBinding{objects_buf}},
       {11, BufferBinding{globals_buf}}},
      std::as_bytes(std::span(in)), in.size() * sizeof(float), std::uint32_t(in.size()),
      "SHADOW_FILTER_METHOD_HARDWARE_2X2");
  ASSERT_EQ(got.size(), in.size());
  // Exact comparison is possible because every texel of a face holds the same depth, so the
  // filtered comparison is fully 0 or fully 1.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(got[i], want[i]) << "probe " << i;
}

}  // namespace
}  // namespace pbr_lighting_gpu_test
