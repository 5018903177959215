#define_import_path quorvel_pbr::mesh_view_types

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
