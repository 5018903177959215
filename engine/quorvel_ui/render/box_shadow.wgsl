#import quorvel_render::view::View
#import quorvel_render::globals::Globals

const PI: f32 = 3.14159265358979323846;
const SAMPLES: i32 = i32(#SHADOW_SAMPLES);

@group(0) @binding(0) var<uniform> view: View;

struct BoxShadowVertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) point: vec2<f32>,
    @location(1) color: vec4<f32>,
    @location(2) @interpolate(flat) size: vec2<f32>,
    @location(3) @interpolate(flat) radius: vec4<f32>,
    @location(4) @interpolate(flat) blur: f32,
}

fn gaussian(x: f32, sigma: f32) -> f32 {
    return exp(-(x * x) / (2. * sigma * sigma)) / (sqrt(2. * PI) * sigma);
}

// A fourth-degree approximation of the error function, per component.
fn erf(p: vec2<f32>) -> vec2<f32> {
    let s = sign(p);
    let a = abs(p);
    var result = 1. + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    result = result * result;
    return s - s / (result * result);
}

// The radius of the corner of the quadrant `point` lies in (top left, top right, bottom
// right, bottom left; y grows downwards).
fn selectCorner(p: vec2<f32>, c: vec4<f32>) -> f32 {
    if p.x < 0. {
        if p.y < 0. {
            return c.x;
        }
        return c.w;
    }
    if p.y < 0. {
        return c.y;
    }
    return c.z;
}

// The horizontal Gaussian integral of one row of the rounded box.
fn horizontalRoundedBoxShadow(x: f32, y: f32, blur: f32, corner: f32, half_size: vec2<f32>) -> f32 {
    let d = min(half_size.y - corner - abs(y), 0.);
    let c = half_size.x - corner + sqrt(max(0., corner * corner - d * d));
    let integral = 0.5 + 0.5 * erf((x + vec2(-c, c)) * (sqrt(0.5) / blur));
    return integral.y - integral.x;
}

// A rounded box blurred by a Gaussian: exact across, the midpoint rule down.
fn roundedBoxShadow(lower: vec2<f32>, upper: vec2<f32>, point: vec2<f32>, blur: f32, corners: vec4<f32>) -> f32 {
    let center = (lower + upper) * 0.5;
    let half_size = (upper - lower) * 0.5;
    let p = point - center;
    let low = p.y - half_size.y;
    let high = p.y + half_size.y;
    let start = clamp(-3. * blur, low, high);
    let end = clamp(3. * blur, low, high);
    let step = (end - start) / f32(SAMPLES);
    var y = start + step * 0.5;
    var value: f32 = 0.0;
    for (var i = 0; i < SAMPLES; i++) {
        value += horizontalRoundedBoxShadow(p.x, p.y - y, blur, selectCorner(p, corners), half_size) * gaussian(y, blur) * step;
        y += step;
    }
    return value;
}

@vertex
fn vertex(
    @location(0) vertex_position: vec3<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) vertex_color: vec4<f32>,
    @location(3) size: vec2<f32>,
    @location(4) radius: vec4<f32>,
    @location(5) blur: f32,
    @location(6) bounds: vec2<f32>,
) -> BoxShadowVertexOutput {
    var out: BoxShadowVertexOutput;
    out.position = view.clip_from_world * vec4(vertex_position, 1.0);
    out.point = (uv.xy - 0.5) * bounds;
    out.color = vertex_color;
    out.size = size;
    out.radius = radius;
    out.blur = blur;
    return out;
}

@fragment
fn fragment(in: BoxShadowVertexOutput) -> @location(0) vec4<f32> {
    let g = in.color.a * roundedBoxShadow(-0.5 * in.size, 0.5 * in.size, in.point, max(in.blur, 0.01), in.radius);
    return vec4(in.color.rgb, g);
}
