#define_import_path quorvel_core_pipeline::tonemapping

#import quorvel_render::view::ColorGrading
#import quorvel_render::color_operations::{hsv_to_rgb, rgb_to_hsv}
#import quorvel_render::maths::{PI_2, powsafe}
#import quorvel_core_pipeline::tonemapping_lut_bindings::{dt_lut_texture, dt_lut_sampler}

// Half width of the crossfade around each midtone boundary.
const LEVEL_MARGIN: f32 = 0.1;
const LEVEL_MARGIN_DIV: f32 = 0.5 / 0.1;

fn sample_current_lut(p: vec3<f32>) -> vec3<f32> {
    // Only the table methods reference the table bindings.
#ifdef TONEMAP_METHOD_AGX
    return textureSampleLevel(dt_lut_texture, dt_lut_sampler, p, 0.0).rgb;
#else ifdef TONEMAP_METHOD_TONY_MC_MAPFACE
    return textureSampleLevel(dt_lut_texture, dt_lut_sampler, p, 0.0).rgb;
#else ifdef TONEMAP_METHOD_BLENDER_FILMIC
    return textureSampleLevel(dt_lut_texture, dt_lut_sampler, p, 0.0).rgb;
#else
    return vec3<f32>(1.0, 0.0, 1.0);
#endif
}

fn tonemapping_luminance(v: vec3<f32>) -> f32 {
    return dot(v, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn rgb_to_ycbcr(col: vec3<f32>) -> vec3<f32> {
    let m = mat3x3<f32>(
        0.2126, -0.1146, 0.5,
        0.7152, -0.3854, -0.4542,
        0.0722, 0.5, -0.0458
    );
    return m * col;
}

fn ycbcr_to_rgb(col: vec3<f32>) -> vec3<f32> {
    let m = mat3x3<f32>(
        1.0, 1.0, 1.0,
        0.0, -0.1873, 1.8556,
        1.5748, -0.4681, 0.0
    );
    return max(vec3<f32>(0.0), m * col);
}

fn tonemap_curve(v: f32) -> f32 {
    return 1.0 - exp(-v);
}

fn tonemap_curve3_(v: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(tonemap_curve(v.r), tonemap_curve(v.g), tonemap_curve(v.b));
}

fn somewhat_boring_display_transform(col: vec3<f32>) -> vec3<f32> {
    var boring_color = col;
    let ycbcr = rgb_to_ycbcr(boring_color);

    let bt = tonemap_curve(length(ycbcr.yz) * 2.4);
    var desat = max((bt - 0.7) * 0.8, 0.0);
    desat *= desat;

    let desat_col = mix(boring_color.rgb, ycbcr.xxx, desat);

    let tm_luma = tonemap_curve(ycbcr.x);
    let tm0 = boring_color.rgb * max(0.0, tm_luma / max(1e-5, tonemapping_luminance(boring_color.rgb)));
    let final_mult = 0.97;
    let tm1 = tonemap_curve3_(desat_col);

    boring_color = mix(tm0, tm1, bt * bt);

    return boring_color * final_mult;
}

fn RRTAndODTFit(v: vec3<f32>) -> vec3<f32> {
    let a = v * (v + 0.0245786) - 0.000090537;
    let b = v * (0.983729 * v + 0.4329510) + 0.238081;
    return a / b;
}

fn ACESFitted(color: vec3<f32>) -> vec3<f32> {
    var fitted_color = color;

    let rgb_to_rrt = mat3x3<f32>(
        vec3<f32>(0.59719, 0.35458, 0.04823),
        vec3<f32>(0.07600, 0.90834, 0.01566),
        vec3<f32>(0.02840, 0.13383, 0.83777)
    );
    let odt_to_rgb = mat3x3<f32>(
        vec3<f32>(1.60475, -0.53108, -0.07367),
        vec3<f32>(-0.10208, 1.10813, -0.00605),
        vec3<f32>(-0.00327, -0.07276, 1.07602)
    );

    // The matrices are written by rows, so the vector multiplies from the left.
    fitted_color = fitted_color * rgb_to_rrt;
    fitted_color = RRTAndODTFit(fitted_color);
    fitted_color = fitted_color * odt_to_rgb;

    return saturate(fitted_color);
}

fn convertOpenDomainToNormalizedLog2_(color: vec3<f32>, minimum_ev: f32, maximum_ev: f32) -> vec3<f32> {
    let in_midgray = 0.18;

    var normalized_color = max(vec3<f32>(0.0), color);
    // Avoids log2 of zero.
    normalized_color = select(normalized_color, normalized_color + 0.00001525878, normalized_color < vec3<f32>(0.00003051757));
    normalized_color = clamp(log2(normalized_color / in_midgray), vec3<f32>(minimum_ev), vec3<f32>(maximum_ev));

    let total_exposure = maximum_ev - minimum_ev;
    return (normalized_color - minimum_ev) / total_exposure;
}

fn convertNormalizedLog2ToOpenDomain(color: vec3<f32>, minimum_ev: f32, maximum_ev: f32) -> vec3<f32> {
    let in_midgray = 0.18;
    let total_exposure = maximum_ev - minimum_ev;
    return in_midgray * exp2(color * total_exposure + minimum_ev);
}

fn applyAgXLog(Image: vec3<f32>) -> vec3<f32> {
    var prepared_image = max(vec3<f32>(0.0), Image);
    let r = dot(prepared_image, vec3<f32>(0.84247906, 0.0784336, 0.07922375));
    let g = dot(prepared_image, vec3<f32>(0.04232824, 0.87846864, 0.07916613));
    let b = dot(prepared_image, vec3<f32>(0.04237565, 0.0784336, 0.87914297));
    prepared_image = vec3<f32>(r, g, b);

    prepared_image = convertOpenDomainToNormalizedLog2_(prepared_image, -10.0, 6.5);

    prepared_image = clamp(prepared_image, vec3<f32>(0.0), vec3<f32>(1.0));
    return prepared_image;
}

fn applyLUT3D(Image: vec3<f32>, block_size: f32) -> vec3<f32> {
    return sample_current_lut(Image * ((block_size - 1.0) / block_size) + 0.5 / block_size).rgb;
}

const TONY_MC_MAPFACE_LUT_DIMS: f32 = 48.0;

fn sample_tony_mc_mapface_lut(stimulus: vec3<f32>) -> vec3<f32> {
    var uv = (stimulus / (stimulus + 1.0)) * (f32(TONY_MC_MAPFACE_LUT_DIMS - 1.0) / f32(TONY_MC_MAPFACE_LUT_DIMS))
        + 0.5 / f32(TONY_MC_MAPFACE_LUT_DIMS);
    return sample_current_lut(saturate(uv)).rgb;
}

fn sample_blender_filmic_lut(stimulus: vec3<f32>) -> vec3<f32> {
    let block_size = 64.0;
    let normalized = saturate(convertOpenDomainToNormalizedLog2_(stimulus, -11.0, 12.0));
    return applyLUT3D(normalized, block_size);
}

fn saturation(color: vec3<f32>, saturationAmount: f32) -> vec3<f32> {
    let luma = tonemapping_luminance(color);
    return mix(vec3<f32>(luma), color, vec3<f32>(saturationAmount));
}

fn tonemapping_reinhard(color: vec3<f32>) -> vec3<f32> {
    return color / (1.0 + color);
}

fn tonemapping_reinhard_extended(color: vec3<f32>, max_white: f32) -> vec3<f32> {
    let numerator = color * (1.0 + (color / vec3<f32>(max_white * max_white)));
    return numerator / (1.0 + color);
}

fn tonemapping_change_luminance(c_in: vec3<f32>, l_out: f32) -> vec3<f32> {
    let l_in = tonemapping_luminance(c_in);
    return c_in * (l_out / l_in);
}

fn tonemapping_reinhard_luminance(color: vec3<f32>) -> vec3<f32> {
    let l_old = tonemapping_luminance(color);
    let l_new = l_old / (1.0 + l_old);
    return tonemapping_change_luminance(color, l_new);
}

fn rgb_to_srgb_simple(color: vec3<f32>) -> vec3<f32> {
    return pow(color, vec3<f32>(1.0 / 2.2));
}

fn screen_space_dither(frag_coord: vec2<f32>) -> vec3<f32> {
    var dither = vec3<f32>(dot(vec2<f32>(171.0, 231.0), frag_coord)).xxx;
    dither = fract(dither.rgb / vec3<f32>(103.0, 71.0, 97.0));
    return (dither - 0.5) / 255.0;
}

fn sectional_color_grading(in: vec3<f32>, color_grading: ColorGrading) -> vec3<f32> {
    var color = in;

    let level = (color.r + color.g + color.b) / 3.0;

    var levels = vec3<f32>(0.0);
    let midtone_range = color_grading.midtone_range;
    if (level < midtone_range.x - LEVEL_MARGIN) {
        levels.x = 1.0;
    } else if (level < midtone_range.x + LEVEL_MARGIN) {
        levels.y = ((level - midtone_range.x) * LEVEL_MARGIN_DIV) + 0.5;
        levels.x = 1.0 - levels.y;
    } else if (level < midtone_range.y - LEVEL_MARGIN) {
        levels.y = 1.0;
    } else if (level < midtone_range.y + LEVEL_MARGIN) {
        levels.z = ((level - midtone_range.y) * LEVEL_MARGIN_DIV) + 0.5;
        levels.y = 1.0 - levels.z;
    } else {
        levels.z = 1.0;
    }

    let contrast = dot(levels, color_grading.contrast);
    let saturation_amount = dot(levels, color_grading.saturation);
    let gamma = dot(levels, color_grading.gamma);
    let gain = dot(levels, color_grading.gain);
    let lift = dot(levels, color_grading.lift);

    color = saturation(color, saturation_amount);
    color = (color - 0.5) * contrast + 0.5;
    // ASC CDL slope, offset and power.
    color = powsafe(color * gain + lift, 1.0 / gamma);

    color = color * exp2(color_grading.exposure);
    color = max(color, vec3<f32>(0.0));
    return color;
}

fn tone_mapping(in: vec4<f32>, in_color_grading: ColorGrading) -> vec4<f32> {
    var color = max(in.rgb, vec3<f32>(0.0));
    var color_grading = in_color_grading;

#ifdef HUE_ROTATE
    var hsv = rgb_to_hsv(color);
    hsv.r = (hsv.r + color_grading.hue) % PI_2;
    color = hsv_to_rgb(hsv);
#endif

#ifdef WHITE_BALANCE
    color = max(color_grading.balance * color, vec3<f32>(0.0));
#endif

#ifdef SECTIONAL_COLOR_GRADING
    color = sectional_color_grading(color, color_grading);
#else
    color = color * exp2(color_grading.exposure);
#endif

#ifdef TONEMAP_METHOD_NONE
    color = color;
#else ifdef TONEMAP_METHOD_REINHARD
    color = tonemapping_reinhard(color.rgb);
#else ifdef TONEMAP_METHOD_REINHARD_LUMINANCE
    color = tonemapping_reinhard_luminance(color.rgb);
#else ifdef TONEMAP_METHOD_ACES_FITTED
    color = ACESFitted(color.rgb);
#else ifdef TONEMAP_METHOD_AGX
    color = applyAgXLog(color);
    color = applyLUT3D(color, 32.0);
#else ifdef TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM
    color = somewhat_boring_display_transform(color.rgb);
#else ifdef TONEMAP_METHOD_TONY_MC_MAPFACE
    color = sample_tony_mc_mapface_lut(color);
#else ifdef TONEMAP_METHOD_BLENDER_FILMIC
    color = sample_blender_filmic_lut(color.rgb);
#endif

    color = saturation(color, color_grading.post_saturation);

    return vec4<f32>(color, in.a);
}

// The input is taken as already tonemapped; only its overall luminance is restored.
fn approximate_inverse_tone_mapping(in: vec4<f32>, color_grading: ColorGrading) -> vec4<f32> {
    let out = tone_mapping(in, color_grading);
    let approximate_ratio = length(in.rgb) / length(out.rgb);
    return vec4<f32>(in.rgb * approximate_ratio, in.a);
}
