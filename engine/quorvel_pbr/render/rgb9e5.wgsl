#define_import_path quorvel_pbr::rgb9e5

const RGB9E5_EXPONENT_BITS: u32 = 5u;
const RGB9E5_MANTISSA_BITS: i32 = 9;
const RGB9E5_EXP_BIAS: i32 = 15;
const RGB9E5_MAX_VALID_BIASED_EXP: u32 = 31u;
const MAX_RGB9E5_EXP: i32 = 16;
const RGB9E5_MANTISSA_VALUES: i32 = 512;
const MAX_RGB9E5_MANTISSA: i32 = 511;
// 511/512 * 2^16
const MAX_RGB9E5_: f32 = 65408.0;

// The unbiased exponent of the float's bits; -127 for zero.
fn floor_log2_(x: f32) -> i32 {
    let f = bitcast<u32>(x);
    let biasedexponent = (f & 0x7F800000u) >> 23u;
    return i32(biasedexponent) - 127;
}

fn vec3_to_rgb9e5_(rgb_in: vec3<f32>) -> u32 {
    let rgb = clamp(rgb_in, vec3<f32>(0.0), vec3<f32>(MAX_RGB9E5_));

    let maxrgb = max(rgb.r, max(rgb.g, rgb.b));
    var exp_shared = max(-RGB9E5_EXP_BIAS - 1, floor_log2_(maxrgb)) + 1 + RGB9E5_EXP_BIAS;
    var denom = exp2(f32(exp_shared - RGB9E5_EXP_BIAS - RGB9E5_MANTISSA_BITS));

    let maxm = i32(floor(maxrgb / denom + 0.5));
    if maxm == RGB9E5_MANTISSA_VALUES {
        denom *= 2.0;
        exp_shared += 1;
    }

    let n = vec3<u32>(floor(rgb / denom + 0.5));

    return (u32(exp_shared) << 27u) | (n.b << 18u) | (n.g << 9u) | (n.r << 0u);
}

// The module's own bit extraction, in place of the built-in one.
fn extract_bits(value: u32, offset: u32, bits: u32) -> u32 {
    let mask = (1u << bits) - 1u;
    return (value >> offset) & mask;
}

fn rgb9e5_to_vec3_(v: u32) -> vec3<f32> {
    let exponent = i32(extract_bits(v, 27u, RGB9E5_EXPONENT_BITS)) - RGB9E5_EXP_BIAS - RGB9E5_MANTISSA_BITS;
    let scale = exp2(f32(exponent));

    return vec3<f32>(
        f32(extract_bits(v, 0u, 9u)),
        f32(extract_bits(v, 9u, 9u)),
        f32(extract_bits(v, 18u, 9u))
    ) * scale;
}
