#define_import_path quorvel_pbr::mesh_view_types

// One point or spot light of binding 8; 80 bytes, stride 80.
struct ClusterableObject {
    // point light: (0, -1, shadow_map_near_z, 0); spot light: (forward.x, forward.z, scale, offset)
    light_custom_data: vec4<f32>,
    color_inverse_square_range: vec4<f32>,
    position_radius: vec4<f32>,
    flags: u32,
    shadow_depth_bias: f32,
    shadow_normal_bias: f32,
    spot_light_tan_angle: f32,
    soft_shadow_size: f32,
    shadow_map_near_z: f32,
    pad_a: f32,
    pad_b: f32,
};

const POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT: u32 = 1u;
const POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE: u32 = 2u;
const POINT_LIGHT_FLAGS_VOLUMETRIC_BIT: u32 = 4u;

struct DirectionalCascade {
    clip_from_world: mat4x4<f32>,
    texel_size: f32,
    far_bound: f32,
};

struct DirectionalLight {
    cascades: array<DirectionalCascade, #{MAX_CASCADES_PER_LIGHT}u>,
    color: vec4<f32>,
    direction_to_light: vec3<f32>,
    flags: u32,
    soft_shadow_size: f32,
    shadow_depth_bias: f32,
    shadow_normal_bias: f32,
    num_cascades: u32,
    cascades_overlap_proportion: f32,
    depth_texture_base_index: u32,
    // 1 when the light's render layers miss this view.
    skip: u32,
};

const DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT: u32 = 1u;
const DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT: u32 = 2u;

// The lights uniform of a view, 3,904 bytes with 10 lights of 4 cascades.
struct Lights {
    directional_lights: array<DirectionalLight, #{MAX_DIRECTIONAL_LIGHTS}u>,
    ambient_color: vec4<f32>,
    // Cluster counts x, y, z and their product.
    cluster_dimensions: vec4<u32>,
    // x, y: clusters per pixel; z, w: the depth slicing terms of the view's projection.
    cluster_factors: vec4<f32>,
    n_directional_lights: u32,
    // A spot light's shadow layer is its clusterable object index plus this.
    spot_light_shadowmap_offset: i32,
    environment_map_smallest_specular_mip_level: u32,
    environment_map_intensity: f32,
};

#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
struct ClusterableObjects {
    data: array<ClusterableObject>,
};
// One object index per element.
struct ClusterLightIndexLists {
    data: array<u32>,
};
// Per cluster (offset, point count, spot count, 0).
struct ClusterOffsetsAndCounts {
    data: array<vec4<u32>>,
};
#else
struct ClusterableObjects {
    data: array<ClusterableObject, 204u>,
};
// Sixteen 8-bit indices per vector.
struct ClusterLightIndexLists {
    data: array<vec4<u32>, 1024u>,
};
// Four packed words per vector: offset in bits 18-31, point count 9-17, spot count 0-8.
struct ClusterOffsetsAndCounts {
    data: array<vec4<u32>, 1024u>,
};
#endif

// Distance fog of one view; `mode` 0 is no fog, otherwise the falloff's tag plus one.
const FOG_MODE_OFF: u32 = 0u;
const FOG_MODE_LINEAR: u32 = 1u;
const FOG_MODE_EXPONENTIAL: u32 = 2u;
const FOG_MODE_EXPONENTIAL_SQUARED: u32 = 3u;
const FOG_MODE_ATMOSPHERIC: u32 = 4u;

struct Fog {
    base_color: vec4<f32>,
    directional_light_color: vec4<f32>,
    // Linear: (start, end, 0); exponential kinds: (density, 0, 0); atmospheric: extinction.
    be: vec3<f32>,
    directional_light_exponent: f32,
    // Atmospheric inscattering; zero otherwise.
    bi: vec3<f32>,
    mode: u32,
}

// Rows 0-2 of the world-to-probe matrix; the fourth row is always (0, 0, 0, 1).
struct LightProbe {
    light_from_world_transposed: mat3x4<f32>,
    cubemap_index: i32,
    intensity: f32,
};

struct LightProbes {
    // Nearest to the camera first; the array length is the most probes of one kind per view.
    reflection_probes: array<LightProbe, 8u>,
    irradiance_volumes: array<LightProbe, 8u>,
    reflection_probe_count: i32,
    irradiance_volume_count: i32,
    // -1 when the view has no environment map of its own.
    view_cubemap_index: i32,
    smallest_specular_mip_level_for_view: u32,
    intensity_for_view: f32,
};

struct EnvironmentMapUniform {
    // Applied to world-space directions before every environment cube-map lookup.
    transform: mat4x4<f32>,
};

struct ScreenSpaceReflectionsSettings {
    perceptual_roughness_threshold: f32,
    thickness: f32,
    linear_steps: u32,
    linear_march_exponent: f32,
    bisection_steps: u32,
    use_secant: u32,
};

struct OrderIndependentTransparencySettings {
    layers_count: i32,
    alpha_threshold: f32,
};
