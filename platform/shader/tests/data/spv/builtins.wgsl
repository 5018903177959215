// Built-in functions and conversions.
struct Out {
    f: array<vec4<f32>, 16>,
    u: array<vec4<u32>, 8>,
    i: array<vec4<i32>, 8>,
    m: mat3x3<f32>,
}

@group(0) @binding(0) var<storage, read_write> out: Out;
@group(0) @binding(1) var<uniform> x: vec4<f32>;

@compute @workgroup_size(1)
fn main() {
    let v = x;
    let s = x.x;
    let u = bitcast<vec4<u32>>(v);
    let iv = vec4<i32>(v);
    out.f[0] = vec4<f32>(abs(s), min(s, 1.0), max(s, 2.0), clamp(s, 0.0, 1.0));
    out.f[1] = vec4<f32>(saturate(s), cos(s), cosh(s), sin(s)) + vec4<f32>(sinh(s), tan(s), tanh(s), acos(s));
    out.f[2] = vec4<f32>(asin(s), atan(s), atan2(s, 2.0), asinh(s)) + vec4<f32>(acosh(s + 2.0), atanh(s * 0.5), radians(s), degrees(s));
    out.f[3] = vec4<f32>(ceil(s), floor(s), round(s), fract(s)) + vec4<f32>(trunc(s), exp(s), exp2(s), log(s + 1.0));
    let mf = modf(v);
    let fr = frexp(s);
    let fr4 = frexp(v);
    out.f[4] = mf.fract + mf.whole + vec4<f32>(fr.fract, f32(fr.exp), f32(fr4.exp.y), ldexp(s, 3));
    out.f[5] = vec4<f32>(log2(s + 1.0), pow(s, 2.0), dot(v, v), length(v)) + vec4<f32>(cross(v.xyz, v.zyx), distance(v, v.wzyx));
    out.f[6] = normalize(v) + faceForward(v, v, v) + reflect(v, v.yxwz) + refract(v, v.yxwz, 0.5);
    out.f[7] = sign(v) + fma(v, v, v) + mix(v, v.wzyx, 0.25) + mix(v, v.wzyx, v) + step(v, vec4<f32>(0.5));
    out.f[8] = smoothstep(vec4<f32>(0.0), vec4<f32>(1.0), v) + sqrt(abs(v)) + inverseSqrt(abs(v) + 1.0) + quantizeToF16(v);
    out.f[9] = unpack4x8snorm(u.x) + unpack4x8unorm(u.y) + vec4<f32>(unpack2x16snorm(u.z), unpack2x16unorm(u.w)) + vec4<f32>(unpack2x16float(u.x), 0.0, 0.0);
    out.f[10] = vec4<f32>(sin(v.xy), exp(v.zw)) + vec4<f32>(f32(any(v > vec4<f32>(1.0)) || all(v < vec4<f32>(2.0))));
    let m = mat3x3<f32>(v.xyz, v.yzx, v.zxy);
    out.m = transpose(m) * determinant(m) + m * m - m;
    out.f[11] = vec4<f32>(m * v.xyz, 1.0) + vec4<f32>(v.xyz * m, 0.0);
    out.u[0] = vec4<u32>(countTrailingZeros(u.x), countLeadingZeros(u.y), countOneBits(u.z), reverseBits(u.w));
    out.u[1] = vec4<u32>(extractBits(u.x, 3u, 5u), insertBits(u.y, u.z, 4u, 8u), firstTrailingBit(u.z), firstLeadingBit(u.w));
    out.u[2] = vec4<u32>(pack4x8snorm(v), pack4x8unorm(v), pack2x16snorm(v.xy), pack2x16unorm(v.zw));
    out.u[3] = vec4<u32>(pack2x16float(v.xy), pack4xI8(iv), pack4xU8(u), pack4xI8Clamp(iv)) + vec4<u32>(pack4xU8Clamp(u));
    out.u[4] = unpack4xU8(u.x) + bitcast<vec4<u32>>(unpack4xI8(u.y)) + vec4<u32>(dot4U8Packed(u.x, u.y), u32(dot4I8Packed(u.z, u.w)), 0u, 0u);
    out.u[5] = u / (u.x + 1u) % vec4<u32>(7u) + (u << vec4<u32>(31u)) + (u >> vec4<u32>(2u)) + (u & ~u) + (u | u) + (u ^ u);
    out.u[6] = vec4<u32>(dot(u, u), min(u.x, 3u), max(u.y, 3u), clamp(u.z, 1u, 9u)) + vec4<u32>(abs(u.w));
    out.i[0] = vec4<i32>(countTrailingZeros(iv.x), countLeadingZeros(iv.y), countOneBits(iv.z), reverseBits(iv.w));
    out.i[1] = vec4<i32>(extractBits(iv.x, 1u, 31u), insertBits(iv.y, iv.z, u.x + 40u, 8u), firstTrailingBit(iv.z), firstLeadingBit(iv.w));
    out.i[2] = abs(iv) + sign(iv) + min(iv, vec4<i32>(1)) + max(iv, vec4<i32>(-1)) + clamp(iv, vec4<i32>(-2), vec4<i32>(2)) + -iv;
    out.i[3] = iv / (iv - iv) + iv % vec4<i32>(-1) + (iv >> vec4<u32>(1u)) + vec4<i32>(dot(iv, iv)) + vec4<i32>(vec4<bool>(iv));
    out.i[4] = vec4<i32>(u) + bitcast<vec4<i32>>(v) + vec4<i32>(select(0, 1, s > 0.5), i32(u32(s)), i32(true), i32(s != 0.0));
    out.f[12] = vec4<f32>(f32(iv.x), f32(u.y), f32(true), bitcast<f32>(u.z)) + vec4<f32>(vec2<f32>(1.0, 2.0) % vec2<f32>(0.75), 1.0 % -0.75, s);
}
