#define_import_path quorvel_pbr::mesh_view_lights

// The per-view lights uniform; array lengths come from the shader definitions of the same names.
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

// The cluster slice of a view-space depth, saturated to the last slice; perspective views
// slice logarithmically, orthographic ones linearly.
fn view_z_to_z_slice(view_z: f32, is_orthographic: bool, factors: vec4<f32>, z_slices: u32) -> u32 {
    var slice: f32;
    if is_orthographic {
        slice = floor((view_z - factors.z) * factors.w);
    } else {
        slice = log(-view_z) * factors.z - factors.w + 1.0;
    }
    // Explicit saturation: NaN and negative values give slice 0.
    let clamped = select(0.0, min(slice, f32(z_slices - 1u)), slice > 0.0);
    return u32(clamped);
}
