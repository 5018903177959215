// Raymarches one fog volume for the pixels its hull covers: ambient light, volumetric
// directional lights through their cascades, and volumetric point and spot lights of the
// pixel's cluster. Output: in-scattered light, alpha = 1 - transmittance.

#import quorvel_pbr::mesh_view_bindings as view_bindings
#import quorvel_pbr::mesh_view_types::{DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT, POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT, POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE, POINT_LIGHT_FLAGS_VOLUMETRIC_BIT}
#import quorvel_pbr::utils::interleaved_gradient_noise
#import quorvel_pbr::lighting::getDistanceAttenuation
#import quorvel_pbr::clustered_forward::{fragment_cluster_index_of, get_clusterable_object_id, unpack_offset_and_counts}
#import quorvel_pbr::shadows::{get_cascade_index, world_to_directional_light_local}
#import quorvel_pbr::shadow_sampling::{SPOT_SHADOW_TEXEL_SIZE, sample_shadow_cubemap, sample_shadow_map, sample_shadow_map_hardware}

struct VolumetricFog {
    clip_from_local: mat4x4<f32>,
    uvw_from_world: mat4x4<f32>,
    far_planes: array<vec4<f32>, 3>,
    fog_color: vec3<f32>,
    light_tint: vec3<f32>,
    ambient_color: vec3<f32>,
    ambient_intensity: f32,
    step_count: u32,
    bounding_radius: f32,
    absorption: f32,
    scattering: f32,
    density_factor: f32,
    density_texture_offset: vec3<f32>,
    scattering_asymmetry: f32,
    light_intensity: f32,
    jitter_strength: f32,
    // The record index of the view's one volumetric point or spot light, for FLAT_LIGHT_INPUTS.
    volumetric_light: u32,
}

@group(1) @binding(0) var<uniform> volumetric_fog: VolumetricFog;

#ifdef MULTISAMPLED
@group(1) @binding(1) var depth_texture: texture_depth_multisampled_2d;
#else
@group(1) @binding(1) var depth_texture: texture_depth_2d;
#endif

#ifdef DENSITY_TEXTURE
@group(1) @binding(2) var density_texture: texture_3d<f32>;
@group(1) @binding(3) var density_sampler: sampler;
#endif

const FRAC_4_PI: f32 = 0.07957747154594767;

// Cube maps are addressed in a left-handed frame.
const flip_z: vec3<f32> = vec3<f32>(1.0, 1.0, -1.0);

struct Vertex {
    @location(0) position: vec3<f32>,
}

// With FLAT_VIEW_INPUTS every value of the view and the volume that fragments read goes to them
// flat: lavapipe pays an 8-lane gather for each uniform value a fragment reads, but only a
// broadcast for a flat input. Devices with fewer inter-stage components than these take need
// the form that reads the uniforms. Matrices whose last row goes unused travel as three columns
// whose w holds the fourth column.
struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
#ifdef FLAT_VIEW_INPUTS
    @location(0) @interpolate(flat) viewport: vec4<f32>,
    @location(1) @interpolate(flat) view_from_clip_0: vec4<f32>,
    @location(2) @interpolate(flat) view_from_clip_1: vec4<f32>,
    @location(3) @interpolate(flat) view_from_clip_2: vec4<f32>,
    @location(4) @interpolate(flat) view_from_clip_3: vec4<f32>,
    @location(5) @interpolate(flat) world_from_clip_0: vec4<f32>,
    @location(6) @interpolate(flat) world_from_clip_1: vec4<f32>,
    @location(7) @interpolate(flat) world_from_clip_2: vec4<f32>,
    @location(8) @interpolate(flat) world_from_clip_3: vec4<f32>,
    @location(9) @interpolate(flat) world_from_view_0: vec4<f32>,
    @location(10) @interpolate(flat) world_from_view_1: vec4<f32>,
    @location(11) @interpolate(flat) world_from_view_2: vec4<f32>,
    @location(12) @interpolate(flat) uvw_from_world_0: vec4<f32>,
    @location(13) @interpolate(flat) uvw_from_world_1: vec4<f32>,
    @location(14) @interpolate(flat) uvw_from_world_2: vec4<f32>,
    // The view matrix's z row; w of the camera position: the projection's clip_from_view[3].w.
    @location(15) @interpolate(flat) view_z_from_world: vec4<f32>,
    @location(16) @interpolate(flat) camera_position: vec4<f32>,
    // (absorption, scattering, ambient intensity, light intensity)
    @location(17) @interpolate(flat) coefficients: vec4<f32>,
    // (density factor, bounding radius, jitter strength, exposure)
    @location(18) @interpolate(flat) density_radius_jitter_exposure: vec4<f32>,
    // w: the scattering asymmetry.
    @location(19) @interpolate(flat) ambient_color_asymmetry: vec4<f32>,
    @location(20) @interpolate(flat) fog_color: vec4<f32>,
    @location(21) @interpolate(flat) light_tint: vec4<f32>,
    @location(22) @interpolate(flat) density_texture_offset: vec4<f32>,
    // (step count, frame count)
    @location(23) @interpolate(flat) counts: vec2<u32>,
    @location(24) @interpolate(flat) cluster_dimensions: vec4<u32>,
    @location(25) @interpolate(flat) cluster_factors: vec4<f32>,
#endif
    // With FLAT_LIGHT_INPUTS (only beside FLAT_VIEW_INPUTS) the view has one volumetric point or
    // spot light, and its record's fields that the march reads come flat too: a fragment then
    // reads only its cluster's object indices to find whether that light is listed.
#ifdef FLAT_LIGHT_INPUTS
    @location(26) @interpolate(flat) light_custom_data: vec4<f32>,
    @location(27) @interpolate(flat) light_color_range: vec4<f32>,
    // w: the shadow depth bias.
    @location(28) @interpolate(flat) light_position_bias: vec4<f32>,
    // (spot light tan angle, shadow map near z)
    @location(29) @interpolate(flat) light_spot: vec2<f32>,
    // (flags, record index, spot shadow layer)
    @location(30) @interpolate(flat) light_indices: vec3<i32>,
#endif
}

#ifdef FLAT_VIEW_INPUTS
fn columns_and_translation(m: mat4x4<f32>, i: i32) -> vec4<f32> {
    return vec4<f32>(m[i].xyz, m[3][i]);
}

// The matrix of three columns_and_translation; its last row is not the original's.
fn affine(c0: vec4<f32>, c1: vec4<f32>, c2: vec4<f32>) -> mat4x4<f32> {
    return mat4x4<f32>(vec4<f32>(c0.xyz, 0.0), vec4<f32>(c1.xyz, 0.0), vec4<f32>(c2.xyz, 0.0),
                       vec4<f32>(c0.w, c1.w, c2.w, 1.0));
}
#endif

@vertex
fn vertex(vertex: Vertex) -> VertexOutput {
    var out: VertexOutput;
    out.clip_position = volumetric_fog.clip_from_local * vec4<f32>(vertex.position, 1.0);
#ifdef FLAT_VIEW_INPUTS
    let view = &view_bindings::view;
    out.viewport = (*view).viewport;
    out.view_from_clip_0 = (*view).view_from_clip[0];
    out.view_from_clip_1 = (*view).view_from_clip[1];
    out.view_from_clip_2 = (*view).view_from_clip[2];
    out.view_from_clip_3 = (*view).view_from_clip[3];
    out.world_from_clip_0 = (*view).world_from_clip[0];
    out.world_from_clip_1 = (*view).world_from_clip[1];
    out.world_from_clip_2 = (*view).world_from_clip[2];
    out.world_from_clip_3 = (*view).world_from_clip[3];
    out.world_from_view_0 = columns_and_translation((*view).world_from_view, 0);
    out.world_from_view_1 = columns_and_translation((*view).world_from_view, 1);
    out.world_from_view_2 = columns_and_translation((*view).world_from_view, 2);
    out.uvw_from_world_0 = columns_and_translation(volumetric_fog.uvw_from_world, 0);
    out.uvw_from_world_1 = columns_and_translation(volumetric_fog.uvw_from_world, 1);
    out.uvw_from_world_2 = columns_and_translation(volumetric_fog.uvw_from_world, 2);
    let view_from_world = (*view).view_from_world;
    out.view_z_from_world = vec4<f32>(view_from_world[0].z, view_from_world[1].z, view_from_world[2].z, view_from_world[3].z);
    out.camera_position = vec4<f32>((*view).world_position, (*view).clip_from_view[3].w);
    out.coefficients = vec4<f32>(volumetric_fog.absorption, volumetric_fog.scattering, volumetric_fog.ambient_intensity,
                                 volumetric_fog.light_intensity);
    out.density_radius_jitter_exposure = vec4<f32>(volumetric_fog.density_factor, volumetric_fog.bounding_radius,
                                                   volumetric_fog.jitter_strength, (*view).exposure);
    out.ambient_color_asymmetry = vec4<f32>(volumetric_fog.ambient_color, volumetric_fog.scattering_asymmetry);
    out.fog_color = vec4<f32>(volumetric_fog.fog_color, 0.0);
    out.light_tint = vec4<f32>(volumetric_fog.light_tint, 0.0);
    out.density_texture_offset = vec4<f32>(volumetric_fog.density_texture_offset, 0.0);
    out.counts = vec2<u32>(volumetric_fog.step_count, view_bindings::globals.frame_count);
    out.cluster_dimensions = view_bindings::lights.cluster_dimensions;
    out.cluster_factors = view_bindings::lights.cluster_factors;
#endif
#ifdef FLAT_LIGHT_INPUTS
    let light_id = volumetric_fog.volumetric_light;
    let light = &view_bindings::clusterable_objects.data[light_id];
    out.light_custom_data = (*light).light_custom_data;
    out.light_color_range = (*light).color_inverse_square_range;
    out.light_position_bias = vec4<f32>((*light).position_radius.xyz, (*light).shadow_depth_bias);
    out.light_spot = vec2<f32>((*light).spot_light_tan_angle, (*light).shadow_map_near_z);
    out.light_indices = vec3<i32>(bitcast<i32>((*light).flags), i32(light_id),
                                  i32(light_id) + view_bindings::lights.spot_light_shadowmap_offset);
#endif
    return out;
}

fn henyey_greenstein(g: f32, cos_angle: f32) -> f32 {
    let d = 1.0 + g * g - 2.0 * g * cos_angle;
    return FRAC_4_PI * (1.0 - g * g) / (d * sqrt(d));
}

fn spot_direction(custom_data: vec4<f32>, flags: u32) -> vec3<f32> {
    var spot_dir = vec3<f32>(custom_data.x, 0.0, custom_data.y);
    spot_dir.y = sqrt(max(0.0, 1.0 - spot_dir.x * spot_dir.x - spot_dir.z * spot_dir.z));
    if (flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0u {
        spot_dir.y = -spot_dir.y;
    }
    return spot_dir;
}

// The light's values come from the caller, read once per light rather than at every step.
fn fetch_point_shadow_without_normal(
    light_id: u32, light_position: vec3<f32>, depth_bias: f32, custom_data: vec4<f32>, frag_position: vec4<f32>,
) -> f32 {
    let surface_to_light = light_position - frag_position.xyz;
    let surface_to_light_abs = abs(surface_to_light);
    let distance_to_light = max(surface_to_light_abs.x, max(surface_to_light_abs.y, surface_to_light_abs.z));
    let offset_position = frag_position.xyz + depth_bias * normalize(surface_to_light);
    let frag_ls = offset_position - light_position;
    let abs_position_ls = abs(frag_ls);
    let major_axis_magnitude = max(abs_position_ls.x, max(abs_position_ls.y, abs_position_ls.z));
    let zw = -major_axis_magnitude * custom_data.xy + custom_data.zw;
    let depth = zw.x / zw.y;
    return sample_shadow_cubemap(frag_ls * flip_z, distance_to_light, depth, light_id);
}

// The spot light's rotation (columns right, up, forward) exactly as its view matrix is built.
fn spot_light_rotation(fwd: vec3<f32>) -> mat3x3<f32> {
    let sign = select(-1.0, 1.0, fwd.z >= 0.0);
    let a = -1.0 / (fwd.z + sign);
    let b = fwd.x * fwd.y * a;
    let up_dir = vec3<f32>(1.0 + sign * fwd.x * fwd.x * a, sign * b, -sign * fwd.x);
    let right_dir = vec3<f32>(-b, -sign - fwd.y * fwd.y * a, fwd.y);
    return mat3x3<f32>(right_dir, up_dir, fwd);
}

// The spot cone's factor at the light-to-sample offset q (in the light's frame) with 1 / |q|.
fn spot_cone(q: vec3<f32>, inverse_distance: f32, cone_scale: f32, cone_offset: f32) -> f32 {
    return saturate(q.z * inverse_distance * cone_scale + cone_offset);
}

// Whether a spot march's step at q adds exactly nothing whatever its shadow (in [0, 1]): the
// march's light factor is attenuation * (cone * cone * shadow), zero for every shadow when
// attenuation * (cone * cone) is (rounding cannot lift a product of smaller magnitude off zero).
fn spot_step_unlit(q: vec3<f32>, cone_scale: f32, cone_offset: f32, inverse_square_range: f32) -> bool {
    let distance_squared = dot(q, q);
    let cone = spot_cone(q, inverseSqrt(distance_squared), cone_scale, cone_offset);
    return getDistanceAttenuation(distance_squared, inverse_square_range) * (cone * cone) == 0.0;
}

// The transmittance a march of `steps` equal steps ends with, stopping once it falls below
// 0.001 at the start of a step.
fn march_transmittance(step_transmittance: f32, steps: u32) -> f32 {
    var k = f32(steps);
    if step_transmittance < 1.0 {
        k = min(k, floor(log(0.001) / log(step_transmittance)) + 1.0);
    }
    return power(step_transmittance, k);
}

// x^k for whole k >= 0, with x^0 = 1 also for x = 0.
fn power(x: f32, k: f32) -> f32 {
    return select(pow(x, k), 1.0, k == 0.0);
}

// The part [x, y] of the ray origin + direction * t (direction of unit length) within `radius`
// of `centre`; x > y when the ray misses.
fn sphere_interval(origin: vec3<f32>, direction: vec3<f32>, centre: vec3<f32>, radius: f32) -> vec2<f32> {
    let v = origin - centre;
    let b = dot(direction, v);
    let disc = b * b - (dot(v, v) - radius * radius);
    if disc < 0.0 {
        return vec2<f32>(1.0, 0.0);
    }
    let r = sqrt(disc);
    return vec2<f32>(-b - r, -b + r);
}

// An interval of the ray holding every point that lies inside the cone from `apex` along
// `axis` (unit) with the cosine `cos_outer` of its half angle; wide or grazing cases give a
// larger one.
fn cone_interval(origin: vec3<f32>, direction: vec3<f32>, apex: vec3<f32>, axis: vec3<f32>, cos_outer: f32) -> vec2<f32> {
    let v = origin - apex;
    let dv = dot(axis, v);
    let dd = dot(axis, direction);
    // In front of the apex: dv + dd t >= 0.
    var front = vec2<f32>(-1e30, 1e30);
    if dd > 1e-6 {
        front.x = -dv / dd;
    } else if dd < -1e-6 {
        front.y = -dv / dd;
    } else if dv < 0.0 {
        return vec2<f32>(1.0, 0.0);
    }
    if cos_outer < 0.01 {
        return front;
    }
    let c2 = cos_outer * cos_outer;
    let a = dd * dd - c2;
    let b = 2.0 * (dd * dv - c2 * dot(direction, v));
    let c = dv * dv - c2 * dot(v, v);
    if abs(a) < 1e-4 {
        return front;
    }
    let disc = b * b - 4.0 * a * c;
    if disc < 0.0 {
        if a > 0.0 {
            return front;
        }
        return vec2<f32>(1.0, 0.0);
    }
    let r = sqrt(disc);
    let t1 = (-b - r) / (2.0 * a);
    let t2 = (-b + r) / (2.0 * a);
    let near = min(t1, t2);
    let far = max(t1, t2);
    if a < 0.0 {
        // A ray shallower than the cone is inside between its two crossings.
        return vec2<f32>(max(near, front.x), min(far, front.y));
    }
    // A steeper ray is inside beyond the crossing on the front nappe.
    if dd > 0.0 {
        return vec2<f32>(max(far, front.x), front.y);
    }
    return vec2<f32>(front.x, min(near, front.y));
}

// The forms of view_transformations' functions for matrices the fragment holds, whichever way
// they came.
fn ndc_of_frag_coord(frag_coord: vec4<f32>, viewport: vec4<f32>) -> vec3<f32> {
    let uv = (frag_coord.xy - viewport.xy) / viewport.zw;
    return vec3(uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0), frag_coord.z);
}

fn position_ndc_to(from_clip: mat4x4<f32>, ndc_pos: vec3<f32>) -> vec3<f32> {
    let pos = from_clip * vec4(ndc_pos, 1.0);
    return pos.xyz / pos.w;
}

fn depth_ndc_to_z(view_from_clip: mat4x4<f32>, ndc_depth: f32) -> f32 {
    let view_pos = view_from_clip * vec4(0.0, 0.0, ndc_depth, 1.0);
    return view_pos.z / view_pos.w;
}

// A point or spot light's fields that its march reads. A spot light's shadow lookup values come
// with them only as flat inputs: the form that reads the record reads those where it uses them.
struct ClusteredLight {
    id: u32,
    flags: u32,
    custom_data: vec4<f32>,
    color_range: vec4<f32>,
    position: vec3<f32>,
    depth_bias: f32,
#ifdef FLAT_LIGHT_INPUTS
    // (tan angle, shadow map near z)
    spot: vec2<f32>,
    shadow_layer: i32,
#endif
}

// What the marches of a pixel's ray share.
struct Ray {
    origin: vec3<f32>,
    direction: vec3<f32>,
    step_size: f32,
    step_transmittance: f32,
    local_tint: vec3<f32>,
    last_step: f32,
    march_end_transmittance: f32,
}

// One point or spot light's march along the ray, into the pixel's colour and transmittance.
fn march_clustered_light(light: ClusteredLight, is_spot: bool, ray: Ray, accumulated_color: ptr<function, vec3<f32>>,
                         transmittance: ptr<function, f32>) {
    let origin_world = ray.origin;
    let direction_world = ray.direction;
    let step_size = ray.step_size;
    let step_transmittance = ray.step_transmittance;
    let light_id = light.id;
    let flags = light.flags;
    let custom_data = light.custom_data;
    let color_range = light.color_range;
    let volumetric = (flags & POINT_LIGHT_FLAGS_VOLUMETRIC_BIT) != 0u;
    if volumetric {
        *transmittance = ray.march_end_transmittance;
    }
    let shadows = (flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u;
    let spot_dir = spot_direction(custom_data, flags);
    let light_position = light.position;
    let light_color = color_range.rgb * ray.local_tint;
    let inverse_square_range = color_range.w;
    let depth_bias = light.depth_bias;

    // Only steps within the light's range (and its cone) receive light; one step of margin
    // on either side keeps rounding from losing one.
    var lit = sphere_interval(origin_world, direction_world, light_position,
                              inverseSqrt(inverse_square_range));
    if is_spot {
        let cos_outer = -custom_data.w / custom_data.z;
        let cone = cone_interval(origin_world, direction_world, light_position, spot_dir, cos_outer);
        lit = vec2<f32>(max(lit.x, cone.x), min(lit.y, cone.y));
    }
    let first = max(ceil(lit.x / step_size) - 1.0, 0.0);
    let last = min(floor(lit.y / step_size) + 1.0, ray.last_step);
    // Lights that do not march are skipped by a branch rather than an early return, which
    // would pass over the callers' exit test at the end of their loop body.
    if volumetric & (step_size > 0.0) & (first <= last) {
        var t = power(step_transmittance, first);
        // One loop per kind of light: lavapipe runs both sides of a branch, so a branch inside
        // the loop would fetch both kinds of shadow at every step.
        if is_spot {
#ifndef NO_VOLUMETRIC_SPOT_LIGHTS
            // Marched in the light's frame, where the light-to-sample offset q is linear along the
            // ray: |q| gives the distance, q.z / |q| the cone, and the spot shadow lookup (the
            // biased offset rotated into the light's frame and projected) reduces to q.xy / q.z
            // and a depth, with no per-step rotation or second normalisation.
            let rotation = spot_light_rotation(-spot_dir);
            let q0 = (light_position - origin_world) * rotation;
            let dq = (direction_world * step_size) * rotation;
            let bias = depth_bias;
#ifdef FLAT_LIGHT_INPUTS
            let uv_scale = vec2<f32>(-0.5, 0.5) / light.spot.x;
            let near_z = light.spot.y;
            let shadow_index = light.shadow_layer;
#else
            let record = &view_bindings::clusterable_objects.data[light_id];
            let uv_scale = vec2<f32>(-0.5, 0.5) / (*record).spot_light_tan_angle;
            let near_z = (*record).shadow_map_near_z;
            let shadow_index = i32(light_id) + view_bindings::lights.spot_light_shadowmap_offset;
#endif
            let cone_scale = custom_data.z;
            let cone_offset = custom_data.w;
            // The steps of margin at either end mostly fall outside the cone or the range, where
            // a step adds exactly nothing: such an end step is left out (the first passes its
            // transmittance on), found by the same arithmetic as the march's.
            var s = first;
            var end = last;
            if spot_step_unlit(q0 - dq * first, cone_scale, cone_offset, inverse_square_range) {
                t *= step_transmittance;
                s += 1.0;
            }
            if spot_step_unlit(q0 - dq * last, cone_scale, cone_offset, inverse_square_range) {
                end -= 1.0;
            }
            // One exit test, on a float counter (whole numbers below 2^24, so exact: unsigned
            // conversions and compares take several instructions each on x86, a signed
            // conversion one at every step); the shadow is selected rather than branched on, as
            // lavapipe would run the fetch under a mask anyway.
            if (s <= end) & !(t < 0.001) {
            loop {
                let q = q0 - dq * s;
                let distance_squared = dot(q, q);
                let inverse_distance = inverseSqrt(distance_squared);
                let cone = spot_cone(q, inverse_distance, cone_scale, cone_offset);
                let shadow_uv = q.xy * (uv_scale / q.z) + vec2<f32>(0.5, 0.5);
                let depth = near_z / (q.z - bias * q.z * inverse_distance);
                let shadow = select(1.0, sample_shadow_map(shadow_uv, depth, shadow_index, SPOT_SHADOW_TEXEL_SIZE), shadows);
                let light_factor = getDistanceAttenuation(distance_squared, inverse_square_range) * (cone * cone * shadow);
                t *= step_transmittance;
                *accumulated_color += light_color * (light_factor * t);
                s += 1.0;
                if !((s <= end) & !(t < 0.001)) {
                    break;
                }
            }
            }
#endif
        } else {
#ifndef NO_VOLUMETRIC_POINT_LIGHTS
            let end = i32(last);
            var s = i32(first);
            if !(t < 0.001) {
            loop {
                let sample_world = origin_world + direction_world * (f32(s) * step_size);
                let to_light = light_position - sample_world;
                var light_factor = getDistanceAttenuation(dot(to_light, to_light), inverse_square_range);
                light_factor *= select(1.0, fetch_point_shadow_without_normal(
                    light_id, light_position, depth_bias, custom_data, vec4<f32>(sample_world, 1.0)), shadows);
                t *= step_transmittance;
                *accumulated_color += light_color * (light_factor * t);
                s += 1;
                if !((s <= end) & !(t < 0.001)) {
                    break;
                }
            }
            }
#endif
        }
    }
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    let position = in.clip_position;
    // The view's and the volume's values, each read once, from whichever side holds them.
#ifdef FLAT_VIEW_INPUTS
    let viewport = in.viewport;
    let view_from_clip = mat4x4<f32>(in.view_from_clip_0, in.view_from_clip_1, in.view_from_clip_2, in.view_from_clip_3);
    let world_from_clip =
        mat4x4<f32>(in.world_from_clip_0, in.world_from_clip_1, in.world_from_clip_2, in.world_from_clip_3);
    let world_from_view = affine(in.world_from_view_0, in.world_from_view_1, in.world_from_view_2);
    let uvw_from_world = affine(in.uvw_from_world_0, in.uvw_from_world_1, in.uvw_from_world_2);
    // Only its z row is read.
    let z = in.view_z_from_world;
    let view_from_world = mat4x4<f32>(vec4(0.0, 0.0, z.x, 0.0), vec4(0.0, 0.0, z.y, 0.0), vec4(0.0, 0.0, z.z, 0.0),
                                      vec4(0.0, 0.0, z.w, 0.0));
    let camera_position = in.camera_position.xyz;
    let is_orthographic = in.camera_position.w == 1.0;
    let exposure = in.density_radius_jitter_exposure.w;
    let frame_count = in.counts.y;
    let absorption = in.coefficients.x;
    let scattering = in.coefficients.y;
    let ambient_intensity = in.coefficients.z;
    let light_intensity = in.coefficients.w;
    let density_factor = in.density_radius_jitter_exposure.x;
    let bounding_radius = in.density_radius_jitter_exposure.y;
    let jitter_strength = in.density_radius_jitter_exposure.z;
    let ambient_color = in.ambient_color_asymmetry.xyz;
    let scattering_asymmetry = in.ambient_color_asymmetry.w;
    let fog_color = in.fog_color.xyz;
    let light_tint = in.light_tint.xyz;
    let density_texture_offset = in.density_texture_offset.xyz;
    let step_count = in.counts.x;
    let cluster_dimensions = in.cluster_dimensions;
    let cluster_factors = in.cluster_factors;
#else
    let view = &view_bindings::view;
    let viewport = (*view).viewport;
    let view_from_clip = (*view).view_from_clip;
    let world_from_clip = (*view).world_from_clip;
    let world_from_view = (*view).world_from_view;
    let uvw_from_world = volumetric_fog.uvw_from_world;
    let view_from_world = (*view).view_from_world;
    let camera_position = (*view).world_position;
    let is_orthographic = (*view).clip_from_view[3].w == 1.0;
    let exposure = (*view).exposure;
    let frame_count = view_bindings::globals.frame_count;
    let absorption = volumetric_fog.absorption;
    let scattering = volumetric_fog.scattering;
    let ambient_intensity = volumetric_fog.ambient_intensity;
    let light_intensity = volumetric_fog.light_intensity;
    let density_factor = volumetric_fog.density_factor;
    let bounding_radius = volumetric_fog.bounding_radius;
    let jitter_strength = volumetric_fog.jitter_strength;
    let ambient_color = volumetric_fog.ambient_color;
    let scattering_asymmetry = volumetric_fog.scattering_asymmetry;
    let fog_color = volumetric_fog.fog_color;
    let light_tint = volumetric_fog.light_tint;
    let density_texture_offset = volumetric_fog.density_texture_offset;
    let step_count = volumetric_fog.step_count;
    let cluster_dimensions = view_bindings::lights.cluster_dimensions;
    let cluster_factors = view_bindings::lights.cluster_factors;
#endif
    let extinction = absorption + scattering;

    // Where the scene's geometry bounds the ray.
    let scene_depth_ndc = textureLoad(depth_texture, vec2<i32>(position.xy), 0);
    let scene_depth_view =
        -position_ndc_to(view_from_clip, ndc_of_frag_coord(vec4<f32>(position.xy, scene_depth_ndc, 1.0), viewport)).z;

    let view_start_pos = position_ndc_to(view_from_clip, ndc_of_frag_coord(position, viewport));

    // Where the ray from the camera through the start leaves the box, found in the box's
    // texture space where the box is the unit cube: a back face seen at a slant (a side face
    // of a box straight ahead) ends the ray as well as one that faces the camera.
    let start_world = (world_from_view * vec4(view_start_pos, 1.0)).xyz;
    let ray_world = start_world - camera_position;
    let uvw_from_world_3 = mat3x3<f32>(uvw_from_world[0].xyz, uvw_from_world[1].xyz, uvw_from_world[2].xyz);
    let start_uvw = (uvw_from_world * vec4<f32>(start_world, 1.0)).xyz;
    let inv_ray_uvw = 1.0 / (uvw_from_world_3 * ray_world);
    let t0 = -start_uvw * inv_ray_uvw;
    let t1 = (vec3<f32>(1.0) - start_uvw) * inv_ray_uvw;
    let t_far = max(min(min(max(t0.x, t1.x), max(t0.y, t1.y)), max(t0.z, t1.z)), 0.0);
    var end_depth_view = -(view_from_world * vec4(start_world + ray_world * t_far, 1.0)).z;
    let start_depth_view = -depth_ndc_to_z(view_from_clip, position.z);
    // Geometry in front of the box hides it: no fog over it.
    if scene_depth_view < start_depth_view {
        return vec4<f32>(0.0);
    }
    end_depth_view = min(end_depth_view, scene_depth_view);
    let ray_length = abs(end_depth_view - start_depth_view);
    let step_size = ray_length / f32(step_count);

    let direction_ndc = vec3<f32>(ndc_of_frag_coord(position, viewport).xy, 1.0);
    let direction_view = normalize(position_ndc_to(view_from_clip, direction_ndc));
    let direction_world = normalize(position_ndc_to(world_from_clip, direction_ndc) - camera_position);
    var origin_world = start_world;
    origin_world += direction_world * (interleaved_gradient_noise(position.xy, frame_count) * jitter_strength);

    var accumulated_color = exp(-ray_length * extinction) * ambient_color * ambient_intensity;
    var transmittance = 1.0;

    let scattered_tint = fog_color * light_tint * scattering * step_size * light_intensity;

    // Kinds of light the view has none of are compiled out: lavapipe would run a masked first
    // pass of their loops for every pixel.
#ifndef NO_VOLUMETRIC_DIRECTIONAL_LIGHTS
#ifdef DENSITY_TEXTURE
    let origin_uvw = (uvw_from_world * vec4<f32>(origin_world, 1.0)).xyz;
    let step_uvw = uvw_from_world_3 * (direction_world * step_size);
#endif

    let directional_light_count = view_bindings::lights.n_directional_lights;
    let directional_steps = i32(min(step_count, 2147483647u));
    var light_index = 0u;
    if light_index < directional_light_count {
    loop {
        let light = &view_bindings::lights.directional_lights[light_index];
        if ((*light).flags & DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT) == 0u {
            break;
        }
        let depth_offset = (*light).shadow_depth_bias * (*light).direction_to_light.xyz;
        let phase = henyey_greenstein(scattering_asymmetry, dot(normalize((*light).direction_to_light.xyz), direction_world));
        let light_color = (*light).color.rgb * phase;
        transmittance = 1.0;
        var s = 0;
        if 0 < directional_steps {
        loop {
            let along = f32(s) * step_size;
            let sample_world = origin_world + direction_world * along;
            let sample_view_z = (direction_view * along).z;
            var density = density_factor;
#ifdef DENSITY_TEXTURE
            let uvw = origin_uvw + step_uvw * f32(s);
            if all(uvw >= vec3<f32>(0.0)) && all(uvw <= vec3<f32>(1.0)) {
                density *= textureSampleLevel(
                    density_texture, density_sampler, uvw + density_texture_offset, 0.0).r;
            } else {
                density = 0.0;
            }
#endif
            transmittance *= exp(-step_size * density * extinction);
            let cascade = get_cascade_index(light_index, sample_view_z);
            let light_local = world_to_directional_light_local(light_index, cascade, vec4<f32>(sample_world + depth_offset, 1.0));
            let shadow = select(0.0, sample_shadow_map_hardware(
                light_local.xy, light_local.z, i32((*light).depth_texture_base_index + cascade)), light_local.w != 0.0);
            if shadow != 0.0 {
                let attenuation = exp(-density * bounding_radius * extinction);
                accumulated_color += light_color * scattered_tint * (attenuation * density *
                    exposure * shadow * transmittance);
            }
            s += 1;
            if !((s < directional_steps) & !(transmittance < 0.001)) {
                break;
            }
        }
        }
        light_index += 1u;
        if !(light_index < directional_light_count) {
            break;
        }
    }
    }
#endif

#ifndef NO_VOLUMETRIC_CLUSTERED_LIGHTS
    let cluster_index = fragment_cluster_index_of(position.xy, view_start_pos.z, is_orthographic, viewport,
                                                  cluster_dimensions, cluster_factors);
    let ranges = unpack_offset_and_counts(cluster_index);
    let first_spot = ranges.x + ranges.y;
    // Lights of a kind that has no volumetric one are not visited: each visit loads the
    // light's fields for every lane.
#ifdef NO_VOLUMETRIC_SPOT_LIGHTS
    let object_end = first_spot;
#else
    let object_end = first_spot + ranges.z;
#endif
    // Point and spot lights take the volume's density as is, so every step attenuates alike:
    // the march of a light can start at the first step that it lights, with the transmittance
    // the steps before it would have left, and the last march's transmittance is known ahead.
    let density = density_factor;
    let step_transmittance = exp(-step_size * density * extinction);
    let local_tint = scattered_tint * (exp(-density * bounding_radius * extinction) * density * 0.1);
    let last_step = f32(step_count) - 1.0;
    let march_end_transmittance = march_transmittance(step_transmittance, step_count);
    let ray = Ray(origin_world, direction_world, step_size, step_transmittance, local_tint, last_step,
                  march_end_transmittance);
#ifdef NO_VOLUMETRIC_POINT_LIGHTS
    var i = first_spot;
#else
    var i = ranges.x;
#endif
#ifdef FLAT_LIGHT_INPUTS
    // The one volumetric light is marched once if its cluster lists it; the other lights it
    // lists add nothing, and their records are not read.
    let light = ClusteredLight(u32(in.light_indices.y), bitcast<u32>(in.light_indices.x), in.light_custom_data,
                               in.light_color_range, in.light_position_bias.xyz, in.light_position_bias.w,
                               in.light_spot, in.light_indices.z);
    var listed = false;
    if i < object_end {
    loop {
        listed = listed | (get_clusterable_object_id(i) == light.id);
        i += 1u;
        if !(i < object_end) {
            break;
        }
    }
    }
    if listed {
        // The key leaves the view's volumetric lights of one kind.
#ifdef NO_VOLUMETRIC_POINT_LIGHTS
        let is_spot = true;
#else
        let is_spot = false;
#endif
        march_clustered_light(light, is_spot, ray, &accumulated_color, &transmittance);
    }
#else
    // Loops test their end at the end of the body, behind a test before the first trip:
    // lavapipe checks its lanes only at the end of a trip, and a test at the top (where a
    // continuing block's test also lands) adds a last trip under a mask with every lane off.
    if i < object_end {
    loop {
        let light_id = get_clusterable_object_id(i);
        let light = &view_bindings::clusterable_objects.data[light_id];
        // Each field is read once, whole: lavapipe loads a storage value for each lane in turn,
        // once for every load the shader makes.
        let record = ClusteredLight(light_id, (*light).flags, (*light).light_custom_data,
                                    (*light).color_inverse_square_range, (*light).position_radius.xyz,
                                    (*light).shadow_depth_bias);
#ifdef NO_VOLUMETRIC_POINT_LIGHTS
        let is_spot = true;
#else ifdef NO_VOLUMETRIC_SPOT_LIGHTS
        let is_spot = false;
#else
        let is_spot = i >= first_spot;
#endif
        march_clustered_light(record, is_spot, ray, &accumulated_color, &transmittance);
        i += 1u;
        if !(i < object_end) {
            break;
        }
    }
    }
#endif
#endif

    return vec4<f32>(accumulated_color, 1.0 - transmittance);
}
