#import quorvel_pbr::forward_io::VertexOutput

struct ToonMaterial {
    base_color: vec4<f32>,
    light_direction: vec3<f32>,
    light_color: vec4<f32>,
    camera_position: vec3<f32>,
    ambient_color: vec4<f32>,
    rim_amount: f32,
    rim_color: vec4<f32>,
    rim_threshold: f32,
    band_count: u32,
}

@group(2) @binding(0) var<uniform> material: ToonMaterial;
@group(2) @binding(1) var texture: texture_2d<f32>;
@group(2) @binding(2) var sample: sampler;

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
#ifdef VERTEX_UVS_A
    let uv = in.uv;
#else
    let uv = vec2<f32>(1.0, 1.0);
#endif
    let base = material.base_color * textureSample(texture, sample, uv);
    let normal = normalize(in.world_normal);
    // Used as stored: the light direction is the material's, not renormalised here.
    let n_dot_l = dot(material.light_direction, normal);

    // Chosen with select, not branched: a branch on the material alone makes the CPU driver
    // recompile the shader with the uniform's value at every material bind, never freeing it.
    let bands = f32(max(material.band_count, 1u));
    let banded = select(0.0, round(n_dot_l * bands) / bands, n_dot_l > 0.0);
    let intensity = select(smoothstep(0.0, 0.01, n_dot_l), banded, material.band_count > 0u);
    let light = intensity * material.light_color;

    let view_direction = normalize(material.camera_position - in.world_position.xyz);
    let half_vector = normalize(material.light_direction + view_direction);
    let n_dot_h = dot(normal, half_vector);
    let glossiness = 32.0;
    // pow of a negative base is NaN on the GPU, which HDR targets and bloom would spread.
    let specular_intensity = pow(max(n_dot_h * intensity, 0.0), glossiness * glossiness);
    let specular = smoothstep(0.005, 0.01, specular_intensity) * vec4<f32>(0.9, 0.9, 0.9, 1.0);

    let rim_dot = 1.0 - dot(view_direction, normal);
    var rim_intensity = rim_dot * pow(max(n_dot_l, 0.0), material.rim_threshold);
    rim_intensity = smoothstep(material.rim_amount - 0.01, material.rim_amount + 0.01, rim_intensity);
    let rim = rim_intensity * material.rim_color;

    return base * (material.ambient_color + light + specular + rim);
}
