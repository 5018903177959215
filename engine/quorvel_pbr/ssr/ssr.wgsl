#define_import_path quorvel_pbr::ssr

// Mirror reflections of what is already on screen for smooth deferred surfaces; where the
// reflected ray finds nothing, the environment map's reflection, which the lighting pass left
// out for exactly these pixels.

#import quorvel_pbr::pbr_deferred_functions::pbr_input_from_deferred_gbuffer
#import quorvel_pbr::mesh_view_bindings::{view, ssr_settings, depth_prepass_texture, deferred_prepass_texture}
#import quorvel_pbr::raymarch::{DEPTH_TEXEL_OFFSET, FAR_DEPTH_BIAS, depth_nearest_sampler, depth_ray_march_new_from_depth, depth_ray_march_from_cs, depth_ray_march_to_cs_dir, depth_ray_march_march}
#import quorvel_pbr::view_transformations::uv_to_ndc

#ifdef ENVIRONMENT_MAP
#import quorvel_pbr::environment_map
#import quorvel_pbr::lighting::{LightingInput, LAYER_BASE, LAYER_CLEARCOAT, F_AB, perceptualRoughnessToRoughness}
#import quorvel_pbr::pbr_functions::{calculate_diffuse_color, calculate_F0}
#endif

@group(1) @binding(0) var color_texture: texture_2d<f32>;
@group(1) @binding(1) var color_sampler: sampler;

// With FLAT_VIEW_INPUTS every value of the view and the settings that fragments read goes to
// them flat from the full-screen triangle's vertices: lavapipe pays an 8-lane gather for each
// uniform value a fragment reads, but only a broadcast for a flat input. Devices with fewer
// inter-stage components than these take read the uniforms instead.
struct SsrVertexOutput {
    @builtin(position) position: vec4<f32>,
#ifdef FLAT_VIEW_INPUTS
    @location(0) @interpolate(flat) viewport: vec4<f32>,
    @location(1) @interpolate(flat) world_from_clip_0: vec4<f32>,
    @location(2) @interpolate(flat) world_from_clip_1: vec4<f32>,
    @location(3) @interpolate(flat) world_from_clip_2: vec4<f32>,
    @location(4) @interpolate(flat) world_from_clip_3: vec4<f32>,
    @location(5) @interpolate(flat) clip_from_world_0: vec4<f32>,
    @location(6) @interpolate(flat) clip_from_world_1: vec4<f32>,
    @location(7) @interpolate(flat) clip_from_world_2: vec4<f32>,
    @location(8) @interpolate(flat) clip_from_world_3: vec4<f32>,
    // xyz: the camera's position; w: clip_from_view[3].w, 1 for an orthographic view.
    @location(9) @interpolate(flat) camera: vec4<f32>,
    // (roughness threshold, thickness, linear march exponent, the near plane: clip_from_view[3][2])
    @location(10) @interpolate(flat) values: vec4<f32>,
    // (linear steps, bisection steps, use secant)
    @location(11) @interpolate(flat) counts: vec3<u32>,
    // (DEPTH_TEXEL_OFFSET, FAR_DEPTH_BIAS, 1): the march's constants, which lavapipe then reads from memory in
    // its loops instead of materializing and storing them again in every trip.
    @location(12) @interpolate(flat) constants: vec3<f32>,
#endif
}

#ifdef FLAT_VIEW_INPUTS
// The full-screen triangle of the shared vertex stage.
@vertex
fn vertex(@builtin(vertex_index) vertex_index: u32) -> SsrVertexOutput {
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    var out: SsrVertexOutput;
    out.position = vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0);
    out.viewport = view.viewport;
    out.world_from_clip_0 = view.world_from_clip[0];
    out.world_from_clip_1 = view.world_from_clip[1];
    out.world_from_clip_2 = view.world_from_clip[2];
    out.world_from_clip_3 = view.world_from_clip[3];
    out.clip_from_world_0 = view.clip_from_world[0];
    out.clip_from_world_1 = view.clip_from_world[1];
    out.clip_from_world_2 = view.clip_from_world[2];
    out.clip_from_world_3 = view.clip_from_world[3];
    out.camera = vec4<f32>(view.world_position, view.clip_from_view[3].w);
    out.values = vec4<f32>(ssr_settings.perceptual_roughness_threshold, ssr_settings.thickness,
                           ssr_settings.linear_march_exponent, view.clip_from_view[3][2]);
    out.counts = vec3<u32>(ssr_settings.linear_steps, ssr_settings.bisection_steps, ssr_settings.use_secant);
    out.constants = vec3<f32>(DEPTH_TEXEL_OFFSET, FAR_DEPTH_BIAS, 1.0);
    return out;
}
#endif

// What the march takes of the view and the settings.
struct SsrMarch {
    clip_from_world: mat4x4<f32>,
    near: f32,
    linear_steps: u32,
    bisection_steps: u32,
    linear_march_exponent: f32,
    use_secant: bool,
    thickness: f32,
    texel_offset: f32,
    far_bias: f32,
    jitter: f32,
}

// rgb: the reflected colour; a: the factor of the specular occlusion (0 on a hit, 1 on a miss).
fn evaluate_ssr(R_world: vec3<f32>, P_world: vec3<f32>, depth_tex_size: vec2<f32>, s: SsrMarch) -> vec4<f32> {
    var raymarch = depth_ray_march_new_from_depth(depth_tex_size);
    raymarch.near = s.near;
    let start_clip = s.clip_from_world * vec4(P_world, 1.0);
    depth_ray_march_from_cs(&raymarch, start_clip.xyz / start_clip.w);
    depth_ray_march_to_cs_dir(&raymarch, s.clip_from_world * vec4(normalize(R_world), 0.0));
    raymarch.linear_steps = s.linear_steps;
    raymarch.bisection_steps = s.bisection_steps;
    raymarch.linear_march_exponent = s.linear_march_exponent;
    raymarch.use_secant = s.use_secant;
    raymarch.depth_thickness_linear_z = s.thickness;
    raymarch.jitter = s.jitter;
    raymarch.texel_offset = s.texel_offset;
    raymarch.far_bias = s.far_bias;
    raymarch.march_behind_surfaces = false;

    let result = depth_ray_march_march(&raymarch);
    if result.hit {
        return vec4<f32>(textureSampleLevel(color_texture, color_sampler, result.hit_uv, 0.0).rgb, 0.0);
    }
    return vec4<f32>(0.0, 0.0, 0.0, 1.0);
}

@fragment
fn fragment(in: SsrVertexOutput) -> @location(0) vec4<f32> {
    // The view's and the settings' values, each read once, from whichever side holds them.
    var march: SsrMarch;
#ifdef FLAT_VIEW_INPUTS
    let viewport = in.viewport;
    let world_from_clip =
        mat4x4<f32>(in.world_from_clip_0, in.world_from_clip_1, in.world_from_clip_2, in.world_from_clip_3);
    march.clip_from_world =
        mat4x4<f32>(in.clip_from_world_0, in.clip_from_world_1, in.clip_from_world_2, in.clip_from_world_3);
    let camera_position = in.camera.xyz;
    let is_orthographic = in.camera.w == 1.0;
    let roughness_threshold = in.values.x;
    march.thickness = in.values.y;
    march.linear_march_exponent = in.values.z;
    march.near = in.values.w;
    march.linear_steps = in.counts.x;
    march.bisection_steps = in.counts.y;
    march.use_secant = in.counts.z != 0u;
    march.texel_offset = in.constants.x;
    march.far_bias = in.constants.y;
    march.jitter = in.constants.z;
#else
    let viewport = view.viewport;
    let world_from_clip = view.world_from_clip;
    march.clip_from_world = view.clip_from_world;
    let camera_position = view.world_position;
    let is_orthographic = view.clip_from_view[3].w == 1.0;
    let roughness_threshold = ssr_settings.perceptual_roughness_threshold;
    march.thickness = ssr_settings.thickness;
    march.linear_march_exponent = ssr_settings.linear_march_exponent;
    march.near = view.clip_from_view[3][2];
    march.linear_steps = ssr_settings.linear_steps;
    march.bisection_steps = ssr_settings.bisection_steps;
    march.use_secant = ssr_settings.use_secant != 0u;
    march.texel_offset = DEPTH_TEXEL_OFFSET;
    march.far_bias = FAR_DEPTH_BIAS;
    march.jitter = 1.0;
#endif

    var frag_coord = in.position;
    // The pixel's own depth and colour as point samples at its centre, which lavapipe runs for
    // less than texel loads; the main texture has the depth prepass's size.
    let depth_tex_size = vec2<f32>(textureDimensions(depth_prepass_texture));
    let pixel_uv = frag_coord.xy / depth_tex_size;
    frag_coord.z = textureSampleLevel(depth_prepass_texture, depth_nearest_sampler, pixel_uv, 0);

    let color = textureSampleLevel(color_texture, depth_nearest_sampler, pixel_uv, 0.0);
    let gbuffer = textureLoad(deferred_prepass_texture, vec2<i32>(frag_coord.xy), 0);
    let pbr_input = pbr_input_from_deferred_gbuffer(frag_coord, gbuffer);
    let perceptual_roughness = pbr_input.material.perceptual_roughness;

    // Rough surfaces keep the lighting pass's colour. So do pixels where the depth prepass drew
    // nothing: their position lies at infinity and would reflect NaNs into the image.
    if perceptual_roughness > roughness_threshold || frag_coord.z == 0.0 {
        return color;
    }

    // The G-buffer decoding's position and view direction, from the values held here; the
    // decoding's own reads of the view go unused.
    let ndc = vec3(uv_to_ndc((frag_coord.xy - viewport.xy) / viewport.zw), frag_coord.z);
    let world_position_h = world_from_clip * vec4(ndc, 1.0);
    let world_position = vec4(world_position_h.xyz / world_position_h.w, 1.0);
    // Every fragment of an orthographic view sees the viewer along the view's forward axis. One
    // normalization of whichever applies: lavapipe works out both sides of a branch.
    let c = march.clip_from_world;
    let V = normalize(select(camera_position - world_position.xyz, vec3<f32>(c[0].z, c[1].z, c[2].z), is_orthographic));

    var specular_occlusion = pbr_input.specular_occlusion;
    let N = pbr_input.N;
    let R = reflect(-V, N);

    let reflected = evaluate_ssr(R, world_position.xyz, depth_tex_size, march);
    var indirect_light = reflected.rgb;
    specular_occlusion *= reflected.a;

#ifdef ENVIRONMENT_MAP
    let base_color = pbr_input.material.base_color.rgb;
    let metallic = pbr_input.material.metallic;
    let reflectance = pbr_input.material.reflectance;
    let specular_transmission = pbr_input.material.specular_transmission;
    let diffuse_transmission = pbr_input.material.diffuse_transmission;
    let diffuse_occlusion = pbr_input.diffuse_occlusion;

    let roughness = perceptualRoughnessToRoughness(perceptual_roughness);
    let diffuse_color = calculate_diffuse_color(base_color, metallic, specular_transmission, diffuse_transmission);
    let NdotV = max(dot(N, V), 0.0001);
    let F_ab = F_AB(perceptual_roughness, NdotV);
    let F0 = calculate_F0(base_color, metallic, reflectance);

    var lighting_input: LightingInput;
    lighting_input.layers[LAYER_BASE].NdotV = NdotV;
    lighting_input.layers[LAYER_BASE].N = N;
    lighting_input.layers[LAYER_BASE].R = R;
    lighting_input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
    lighting_input.layers[LAYER_BASE].roughness = roughness;
    lighting_input.P = world_position.xyz;
    lighting_input.V = V;
    lighting_input.diffuse_color = diffuse_color;
    lighting_input.F0_ = F0;
    lighting_input.F_ab = F_ab;

#ifdef STANDARD_MATERIAL_CLEARCOAT
    let clearcoat_N = pbr_input.clearcoat_N;
    let clearcoat_perceptual_roughness = pbr_input.material.clearcoat_perceptual_roughness;
    lighting_input.layers[LAYER_CLEARCOAT].N = clearcoat_N;
    lighting_input.layers[LAYER_CLEARCOAT].NdotV = max(dot(clearcoat_N, V), 0.0001);
    lighting_input.layers[LAYER_CLEARCOAT].R = reflect(-V, clearcoat_N);
    lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = clearcoat_perceptual_roughness;
    lighting_input.layers[LAYER_CLEARCOAT].roughness = perceptualRoughnessToRoughness(clearcoat_perceptual_roughness);
    lighting_input.clearcoat_strength = pbr_input.material.clearcoat;
#endif

    // After a hit the specular occlusion is 0: only the environment's diffuse part is added.
    let environment_light = environment_map::environment_map_light(&lighting_input, false);
    indirect_light += view.exposure *
        (environment_light.diffuse * diffuse_occlusion + environment_light.specular * specular_occlusion);
#endif

    return vec4<f32>(color.rgb + indirect_light, 1.0);
}
