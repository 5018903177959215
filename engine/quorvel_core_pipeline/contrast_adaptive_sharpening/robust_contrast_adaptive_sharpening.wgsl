// Robust contrast-adaptive sharpening (after AMD FidelityFX RCAS): a five-tap cross whose
// negative lobe is as strong as the ring allows without clipping, scaled by the sharpness.
#ifdef QUAD_SWAP
enable subgroups;
#endif
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput

struct CASUniforms {
    sharpness: f32,
};

@group(0) @binding(0) var screenTexture: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var<uniform> uniforms: CASUniforms;

// The largest weight a negative lobe may take.
const FSR_RCAS_LIMIT: f32 = 0.1875;
// The peak and minus four times the peak of the upper limiter.
const peakC: vec2<f32> = vec2<f32>(10.0, -40.0);

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
#ifdef QUAD_SWAP
    // The inner neighbours are the quad partners' centres, so only the outer ones are fetched.
    // A partner past the picture's edge stands where the clamp gives this pixel's own centre.
    let e = textureSample(screenTexture, samp, in.uv);
    let size = textureDimensions(screenTexture);
    let pixel = vec2<u32>(in.position.xy);
    let odd = (pixel & vec2<u32>(1u)) == vec2<u32>(1u);
    let outward = select(vec2<f32>(-1.0), vec2<f32>(1.0), odd) / vec2<f32>(size);
    let outerX = textureSample(screenTexture, samp, in.uv + vec2<f32>(outward.x, 0.0)).rgb;
    let outerY = textureSample(screenTexture, samp, in.uv + vec2<f32>(0.0, outward.y)).rgb;
    let lone = !odd & (pixel + vec2<u32>(1u) >= size);
    let innerX = select(quadSwapX(e.rgb), e.rgb, lone.x);
    let innerY = select(quadSwapY(e.rgb), e.rgb, lone.y);
    let b = select(outerY, innerY, odd.y);
    let h = select(innerY, outerY, odd.y);
    let d = select(outerX, innerX, odd.x);
    let f = select(innerX, outerX, odd.x);
#else
    let b = textureSample(screenTexture, samp, in.uv, vec2<i32>(0, -1)).rgb;
    let d = textureSample(screenTexture, samp, in.uv, vec2<i32>(-1, 0)).rgb;
    let e = textureSample(screenTexture, samp, in.uv);
    let f = textureSample(screenTexture, samp, in.uv, vec2<i32>(1, 0)).rgb;
    let h = textureSample(screenTexture, samp, in.uv, vec2<i32>(0, 1)).rgb;
#endif

    let mn4 = min(min(b, d), min(f, h));
    let mx4 = max(max(b, d), max(f, h));

    // Both limiters are minus a quarter of a quotient, so the lesser quotient is taken and
    // scaled once: a power of two rounds alike wherever it is applied, which keeps the bits of
    // max(-mn4 / (4 mx4), (10 - mx4) / (4 mn4 - 40)). A zero divisor (a black ring) limits
    // nothing.
    let limitMin = select(mn4 / mx4, vec3<f32>(0.0), mx4 == vec3<f32>(0.0));
    let limitMax = (peakC.x - mx4) / (peakC.x - mn4);
    let limit = min(limitMin, limitMax);
    let lobeLimit = min(FSR_RCAS_LIMIT * 4.0, max(0.0, min(limit.r, min(limit.g, limit.b))));
    var lobe = lobeLimit * (-0.25 * uniforms.sharpness);

#ifdef RCAS_DENOISE
    // Twice the luma of each tap.
    let bL = b.b * 0.5 + (b.r * 0.5 + b.g);
    let dL = d.b * 0.5 + (d.r * 0.5 + d.g);
    let eL = e.b * 0.5 + (e.r * 0.5 + e.g);
    let fL = f.b * 0.5 + (f.r * 0.5 + f.g);
    let hL = h.b * 0.5 + (h.r * 0.5 + h.g);
    let ring = max(max(bL, dL), max(fL, hL)) - min(min(bL, dL), min(fL, hL));
    var noise = abs(0.25 * bL + 0.25 * dL + 0.25 * fL + 0.25 * hL - eL);
    noise = select(saturate(noise / ring), 0.0, ring == 0.0);
    lobe = lobe * (-0.5 * noise + 1.0);
#endif

    let color = (lobe * b + lobe * d + lobe * f + lobe * h + e.rgb) / (4.0 * lobe + 1.0);
    return vec4<f32>(color, e.a);
}
