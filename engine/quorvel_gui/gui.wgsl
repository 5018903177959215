struct GuiTransform {
    scale: vec2<f32>,
    translate: vec2<f32>,
};
@group(0) @binding(0) var<uniform> transform: GuiTransform;
@group(1) @binding(0) var gui_texture: texture_2d<f32>;
@group(1) @binding(1) var gui_sampler: sampler;

struct VertexInput {
    @location(0) position: vec2<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) color: vec4<f32>,
};
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
};

@vertex
fn vertex(in: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(in.position * transform.scale + transform.translate, 0.0, 1.0);
    out.uv = in.uv;
    out.color = in.color;
    return out;
}

#ifdef SRGB_TARGET
fn linear_from_srgb(c: vec3<f32>) -> vec3<f32> {
    let low = c / 12.92;
    let high = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
    return select(high, low, c <= vec3<f32>(0.04045));
}
#endif

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    var color = in.color * textureSample(gui_texture, gui_sampler, in.uv);
#ifdef SRGB_TARGET
    if (color.a > 0.0) {
        color = vec4<f32>(linear_from_srgb(color.rgb / color.a) * color.a, color.a);
    }
#endif
    return color;
}
