#define_import_path quorvel_pbr::raymarch

// A depth-buffer ray marcher: clips a ray to the frustum, searches along it in screen space for
// the first point behind the depth buffer (shaped linear steps, bisection, an optional secant
// step) and checks the hit against an assumed surface thickness. Depths are reversed and the
// projection infinite, so 1 / ndc depth is the linear view depth divided by the near plane.

#import quorvel_pbr::mesh_view_bindings::depth_prepass_texture
#import quorvel_pbr::view_transformations::{direction_world_to_clip, ndc_to_uv, perspective_camera_near, position_world_to_ndc}

// The bias that keeps a ray running exactly on the surface in front of it, scaling the farther
// surface's depth.
const FAR_DEPTH_BIAS: f32 = 1.0 + 0.000002;
// A point's texel position from its uv scaled to the texture's size.
const DEPTH_TEXEL_OFFSET: f32 = -0.5;

@group(1) @binding(2) var depth_linear_sampler: sampler;
@group(1) @binding(3) var depth_nearest_sampler: sampler;

struct DepthRaymarchDistanceFn {
    depth_tex_size: vec2<f32>,
    march_behind_surfaces: bool,
    depth_thickness: f32,
    use_sloppy_march: bool,
    // DEPTH_TEXEL_OFFSET and FAR_DEPTH_BIAS, as values rather than literals so that
    // a caller can pass them in: lavapipe materializes a literal anew in every trip of a loop that
    // calls a texture function, and stores it again for the code after the loop.
    texel_offset: f32,
    far_bias: f32,
}

struct DistanceWithPenetration {
    distance: f32,
    valid: bool,
    penetration: f32,
}

// What the searches carry of one evaluation: the penetration needs a division that only the
// final hit's value is worth, so it is kept as the ray's depth and the nearer surface's NDC depth.
struct DepthSample {
    distance: f32,
    valid: bool,
    ray_depth: f32,
    near_ndc: f32,
}

fn depth_sample_penetration(s: DepthSample) -> f32 {
    return s.ray_depth - 1.0 / s.near_ndc;
}

fn depth_raymarch_distance_fn_sample(
    distance_fn: ptr<function, DepthRaymarchDistanceFn>,
    ray_point_cs: vec3<f32>,
) -> DepthSample {
    let uv = ndc_to_uv(ray_point_cs.xy);
    let ray_depth = 1.0 / ray_point_cs.z;
    // Both filters read the same 2 by 2 block, so one gather feeds the bilinear depth and the
    // nearest one (the texel the point falls in: the block's right or bottom one past the middle).
    let texel = uv * (*distance_fn).depth_tex_size + (*distance_fn).texel_offset;
    let f = texel - floor(texel);
    // x: bottom left, y: bottom right, z: top right, w: top left.
    let block = textureGather(depth_prepass_texture, depth_nearest_sampler, uv);
    let top = mix(block.w, block.z, f.x);
    let bottom = mix(block.x, block.y, f.x);
    let nearest_row = select(vec2<f32>(block.w, block.z), vec2<f32>(block.x, block.y), f.y >= 0.5);
    let smooth_ndc = mix(top, bottom, f.y);
    let discrete_ndc = select(nearest_row.x, nearest_row.y, f.x >= 0.5);

    // Behind both surfaces only: the blocky discrete surface would occlude falsely near the ray
    // start, the smooth one at object edges. Depths are reversed and the reciprocal keeps their
    // order, so the farther surface's scaled depth is one over the smaller NDC depth. One
    // comparison orders the two: lavapipe's min and max each also test for a NaN, which a depth
    // blended from the texture never is.
    let smooth_is_farther = smooth_ndc < discrete_ndc;
    var far_ndc = select(discrete_ndc, smooth_ndc, smooth_is_farther);
    var near_ndc = select(smooth_ndc, discrete_ndc, smooth_is_farther);
    if (*distance_fn).use_sloppy_march {
        far_ndc = discrete_ndc;
        near_ndc = discrete_ndc;
    }

    var res: DepthSample;
    res.distance = (1.0 / far_ndc) * (*distance_fn).far_bias - ray_depth;
    res.ray_depth = ray_depth;
    res.near_ndc = near_ndc;
    res.valid = true;
    if (*distance_fn).march_behind_surfaces {
        res.valid = depth_sample_penetration(res) < (*distance_fn).depth_thickness;
    }
    return res;
}

fn depth_raymarch_distance_fn_evaluate(
    distance_fn: ptr<function, DepthRaymarchDistanceFn>,
    ray_point_cs: vec3<f32>,
) -> DistanceWithPenetration {
    let s = depth_raymarch_distance_fn_sample(distance_fn, ray_point_cs);
    return DistanceWithPenetration(s.distance, s.valid, depth_sample_penetration(s));
}

// The counts and the secant switch stay values read at run time: compiled in as constants, the
// unrolled bisection costs lavapipe more instructions.
struct HybridRootFinder {
    linear_steps: u32,
    bisection_steps: u32,
    use_secant: bool,
    linear_march_exponent: f32,
    jitter: f32,
    min_t: f32,
    max_t: f32,
}

fn hybrid_root_finder_new_with_linear_steps(linear_steps: u32) -> HybridRootFinder {
    var res: HybridRootFinder;
    res.linear_steps = linear_steps;
    res.bisection_steps = 0u;
    res.use_secant = false;
    res.linear_march_exponent = 1.0;
    res.jitter = 1.0;
    res.min_t = 0.0;
    res.max_t = 1.0;
    return res;
}

// The t of the linear step after `step` whole steps.
fn hybrid_root_finder_linear_t(root_finder: ptr<function, HybridRootFinder>, step: f32, n: f32, shaped: bool) -> f32 {
    var x = (step + (*root_finder).jitter) / n;
    if shaped {
        x = pow(x, (*root_finder).linear_march_exponent);
    }
    return mix((*root_finder).min_t, (*root_finder).max_t, x);
}

// The linear search: the last candidate in front of the surface goes to `min_t` and
// `min_distance`, the first one behind it to `max_t` and `hit` (whose `valid` then says it was
// found; all but its ray depth). `shaped` applies the exponent; a literal argument leaves one form in each copy.
fn hybrid_root_finder_linear_search(
    root_finder: ptr<function, HybridRootFinder>,
    start: vec3<f32>,
    dir: vec3<f32>,
    distance_fn: ptr<function, DepthRaymarchDistanceFn>,
    shaped: bool,
    min_t: ptr<function, f32>,
    max_t: ptr<function, f32>,
    min_distance: ptr<function, f32>,
    hit: ptr<function, DepthSample>,
) {
    let n = f32((*root_finder).linear_steps);
    // Step k of n lies at ((k - 1 + jitter) / n) ^ exponent; with no jitter the last is t = 1. The
    // count runs in floats, exact for any step count a screen allows. The march always takes at
    // least two steps, so the count is tested at the end of the body: a test at the top costs
    // lavapipe one more masked trip.
    var step = 0.0;
    loop {
        let candidate_t = hybrid_root_finder_linear_t(root_finder, step, n, shaped);
        let d = depth_raymarch_distance_fn_sample(distance_fn, start + dir * candidate_t);
        if d.distance < 0.0 && d.valid {
            (*hit).distance = d.distance;
            (*hit).near_ndc = d.near_ndc;
            break;
        }
        *min_distance = d.distance;
        step += 1.0;
        if step >= n {
            break;
        }
    }
    // The interval's ends and whether a hit was found come again from the step the search stopped
    // at, worked out as in the loop, rather than carried through every trip: lavapipe stores and
    // reloads every value a trip keeps around its call of the depth gather. The hit's ray depth is
    // left to the caller.
    if step > 0.0 {
        *min_t = hybrid_root_finder_linear_t(root_finder, step - 1.0, n, shaped);
    }
    // A search that found its hit stopped before counting its last step.
    (*hit).valid = step < n;
    if (*hit).valid {
        *max_t = hybrid_root_finder_linear_t(root_finder, step, n, shaped);
    }
}

fn hybrid_root_finder_find_root(
    root_finder: ptr<function, HybridRootFinder>,
    start: vec3<f32>,
    end: vec3<f32>,
    distance_fn: ptr<function, DepthRaymarchDistanceFn>,
    hit_t: ptr<function, f32>,
    miss_t: ptr<function, f32>,
    hit_d: ptr<function, DistanceWithPenetration>,
) -> bool {
    let dir = end - start;
    var min_t = (*root_finder).min_t;
    var max_t = (*root_finder).max_t;
    // Only the distance of the front end is used later.
    var min_distance = 0.0;
    var hit = DepthSample(0.0, false, 0.0, 0.0);

    // Equal steps, the default, march without the power function. A pipeline whose exponent is
    // not 1 defines SHAPED_LINEAR_STEPS; only that one reads the exponent.
#ifdef SHAPED_LINEAR_STEPS
    hybrid_root_finder_linear_search(root_finder, start, dir, distance_fn, true, &min_t, &max_t, &min_distance, &hit);
#else
    hybrid_root_finder_linear_search(root_finder, start, dir, distance_fn, false, &min_t, &max_t, &min_distance, &hit);
#endif

    // The last point known to be in front of the surface.
    *miss_t = min_t;
    *hit_t = min_t;
    // Only a sample behind the surface is stored, and it is valid.
    if !hit.valid {
        return false;
    }

    let bisection_steps = (*root_finder).bisection_steps;
    if bisection_steps > 0u {
        // Counted down to zero: an equality test is one instruction on lavapipe, an unsigned
        // comparison three.
        var left = bisection_steps;
        loop {
            let mid_t = (min_t + max_t) * 0.5;
            let d = depth_raymarch_distance_fn_sample(distance_fn, start + dir * mid_t);
            // The hit stays valid; its ray depth follows `max_t`.
            if d.distance < 0.0 && d.valid {
                max_t = mid_t;
                hit.distance = d.distance;
                hit.near_ndc = d.near_ndc;
            } else {
                min_t = mid_t;
                min_distance = d.distance;
            }
            left -= 1u;
            if left == 0u {
                break;
            }
        }
    }

    // The hit is the sample at `max_t`, whose ray depth is worked out once here.
    hit.ray_depth = 1.0 / (start + dir * max_t).z;
    *hit_t = max_t;
    if (*root_finder).use_secant {
        let total = min_distance - hit.distance;
        let mid_t = mix(min_t, max_t, min_distance / total);
        let d = depth_raymarch_distance_fn_sample(distance_fn, start + dir * mid_t);
        if abs(d.distance) < min_distance * 0.9 && d.valid {
            *hit_t = mid_t;
            hit = d;
        }
    }
    *hit_d = DistanceWithPenetration(hit.distance, hit.valid, depth_sample_penetration(hit));
    return true;
}

struct DepthRayMarch {
    // Must not be 0.
    linear_steps: u32,
    linear_march_exponent: f32,
    bisection_steps: u32,
    use_secant: bool,
    // Offset of the first linear step in units of one step; 1 means no jitter.
    jitter: f32,
    ray_start_cs: vec3<f32>,
    ray_end_cs: vec3<f32>,
    march_behind_surfaces: bool,
    use_sloppy_march: bool,
    depth_thickness_linear_z: f32,
    depth_tex_size: vec2<f32>,
    // The view's near plane (clip_from_view[3][2]), which scales linear depths to 1 / NDC depth; a
    // caller that already holds it may set it in place of the view's.
    near: f32,
    // DEPTH_TEXEL_OFFSET and FAR_DEPTH_BIAS, which a caller may pass in (see DepthRaymarchDistanceFn).
    texel_offset: f32,
    far_bias: f32,
}

struct DepthRayMarchResult {
    hit: bool,
    // 0 at the start, 1 at the end: of the hit, or of the furthest point reached on a miss.
    hit_t: f32,
    hit_uv: vec2<f32>,
    // Linear view depth behind the surface; meaningless on a miss.
    hit_penetration: f32,
    hit_penetration_frac: f32,
}

fn depth_ray_march_new_from_depth(depth_tex_size: vec2<f32>) -> DepthRayMarch {
    var res: DepthRayMarch;
    res.near = perspective_camera_near();
    res.jitter = 1.0;
    res.linear_steps = 4u;
    res.bisection_steps = 0u;
    res.linear_march_exponent = 1.0;
    res.depth_tex_size = depth_tex_size;
    res.depth_thickness_linear_z = 1.0;
    res.march_behind_surfaces = false;
    res.use_sloppy_march = false;
    res.texel_offset = DEPTH_TEXEL_OFFSET;
    res.far_bias = FAR_DEPTH_BIAS;
    return res;
}

fn depth_ray_march_from_cs(march: ptr<function, DepthRayMarch>, v: vec3<f32>) {
    (*march).ray_start_cs = v;
}

fn depth_ray_march_to_cs_dir_impl(march: ptr<function, DepthRayMarch>, dir_cs: vec4<f32>, infinite: bool) {
    var end_cs = vec4<f32>((*march).ray_start_cs, 1.0) + dir_cs;
    // Keeps the sign of w and never divides by zero: a ray towards the camera stays one.
    end_cs /= select(-1.0, 1.0, end_cs.w >= 0.0) * max(1e-10, abs(end_cs.w));

    var delta_cs = end_cs.xyz - (*march).ray_start_cs;
    let near_edge = select(vec3<f32>(-1.0, -1.0, 0.0), vec3<f32>(1.0), delta_cs < vec3<f32>(0.0));
    let dist_to_near_edge = (near_edge - (*march).ray_start_cs) / delta_cs;
    (*march).ray_start_cs += delta_cs * max(0.0, max(dist_to_near_edge.x, dist_to_near_edge.y));

    delta_cs = end_cs.xyz - (*march).ray_start_cs;
    let far_edge = select(vec3<f32>(-1.0, -1.0, 0.0), vec3<f32>(1.0), delta_cs >= vec3<f32>(0.0));
    let dist_to_far_edge = (far_edge - (*march).ray_start_cs) / delta_cs;
    let min_dist_to_far_edge = min(min(dist_to_far_edge.x, dist_to_far_edge.y), dist_to_far_edge.z);
    if infinite {
        delta_cs *= min_dist_to_far_edge;
    } else {
        delta_cs *= min(1.0, min_dist_to_far_edge);
    }
    (*march).ray_end_cs = (*march).ray_start_cs + delta_cs;
}

fn depth_ray_march_to_cs(march: ptr<function, DepthRayMarch>, end_cs: vec3<f32>) {
    let dir = vec4<f32>(end_cs - (*march).ray_start_cs, 0.0) * sign(end_cs.z);
    depth_ray_march_to_cs_dir_impl(march, dir, false);
}

fn depth_ray_march_to_ws(march: ptr<function, DepthRayMarch>, end: vec3<f32>) {
    depth_ray_march_to_cs(march, position_world_to_ndc(end));
}

fn depth_ray_march_to_cs_dir(march: ptr<function, DepthRayMarch>, dir: vec4<f32>) {
    depth_ray_march_to_cs_dir_impl(march, dir, true);
}

fn depth_ray_march_to_ws_dir(march: ptr<function, DepthRayMarch>, dir: vec3<f32>) {
    depth_ray_march_to_cs_dir_impl(march, direction_world_to_clip(dir), true);
}

fn depth_ray_march_march(march: ptr<function, DepthRayMarch>) -> DepthRayMarchResult {
    var res = DepthRayMarchResult(false, 0.0, vec2<f32>(0.0), 0.0, 0.0);

    let ray_start_uv = ndc_to_uv((*march).ray_start_cs.xy);
    let ray_end_uv = ndc_to_uv((*march).ray_end_cs.xy);
    let ray_len_px = length((ray_end_uv - ray_start_uv) * (*march).depth_tex_size);
    // At most one step per pixel of screen length, never fewer than two.
    let step_count = max(2, min(i32((*march).linear_steps), i32(floor(ray_len_px / 1.0))));

    let linear_z_to_scaled_linear_z = 1.0 / (*march).near;
    let depth_thickness = (*march).depth_thickness_linear_z * linear_z_to_scaled_linear_z;

    var distance_fn: DepthRaymarchDistanceFn;
    distance_fn.depth_tex_size = (*march).depth_tex_size;
    distance_fn.march_behind_surfaces = (*march).march_behind_surfaces;
    distance_fn.depth_thickness = depth_thickness;
    distance_fn.use_sloppy_march = (*march).use_sloppy_march;
    distance_fn.texel_offset = (*march).texel_offset;
    distance_fn.far_bias = (*march).far_bias;

    var root_finder = hybrid_root_finder_new_with_linear_steps(u32(step_count));
    root_finder.bisection_steps = (*march).bisection_steps;
    root_finder.use_secant = (*march).use_secant;
    root_finder.linear_march_exponent = (*march).linear_march_exponent;
    root_finder.jitter = (*march).jitter;

    var hit_t = 0.0;
    var miss_t = 0.0;
    var hit_d: DistanceWithPenetration;
    let intersected = hybrid_root_finder_find_root(
        &root_finder, (*march).ray_start_cs, (*march).ray_end_cs, &distance_fn, &hit_t, &miss_t, &hit_d);

    res.hit = intersected && hit_d.penetration < depth_thickness && hit_d.distance < depth_thickness;
    if res.hit {
        res.hit_penetration = hit_d.penetration / linear_z_to_scaled_linear_z;
        res.hit_penetration_frac = hit_d.penetration / depth_thickness;
    }
    // One interpolation at the chosen end: lavapipe works out both sides of a branch.
    res.hit_t = select(miss_t, hit_t, res.hit);
    res.hit_uv = mix(ray_start_uv, ray_end_uv, res.hit_t);
    return res;
}
