// Enhanced subpixel morphological anti-aliasing, single-sample mode, in three passes chosen by
// one pass definition: luma edge detection, blending weight calculation (orthogonal line
// searches against the area table, plus diagonal lines and corner rounding in the high and
// ultra presets) and neighbourhood blending. One preset definition sets the tuning.
#ifdef QUAD_SWAP
enable subgroups;
#endif

struct SmaaInfo {
    rt_metrics: vec4<f32>,
}

struct VertexVaryings {
    clip_coord: vec2<f32>,
    tex_coord: vec2<f32>,
}

struct EdgeDetectionVaryings {
    @builtin(position) position: vec4<f32>,
    @location(0) offset_0: vec4<f32>,
    @location(1) offset_1: vec4<f32>,
    @location(2) offset_2: vec4<f32>,
    @location(3) tex_coord: vec2<f32>,
}

struct BlendingWeightCalculationVaryings {
    @builtin(position) position: vec4<f32>,
    @location(0) offset_0: vec4<f32>,
    @location(1) offset_1: vec4<f32>,
    @location(2) offset_2: vec4<f32>,
    @location(3) tex_coord: vec2<f32>,
}

struct NeighborhoodBlendingVaryings {
    @builtin(position) position: vec4<f32>,
    @location(0) offset: vec4<f32>,
    @location(1) tex_coord: vec2<f32>,
}

@group(0) @binding(0) var color_texture: texture_2d<f32>;
@group(0) @binding(1) var<uniform> smaa_info: SmaaInfo;

#ifdef SMAA_EDGE_DETECTION
@group(1) @binding(0) var color_sampler: sampler;
#endif

#ifdef SMAA_BLENDING_WEIGHT_CALCULATION
@group(1) @binding(0) var edges_texture: texture_2d<f32>;
@group(1) @binding(1) var edges_sampler: sampler;
@group(1) @binding(2) var search_texture: texture_2d<f32>;
@group(1) @binding(3) var area_texture: texture_2d<f32>;
#endif

#ifdef SMAA_NEIGHBORHOOD_BLENDING
@group(1) @binding(0) var blend_texture: texture_2d<f32>;
@group(1) @binding(1) var blend_sampler: sampler;
#endif

#ifdef SMAA_PRESET_LOW
const SMAA_THRESHOLD: f32 = 0.15;
const SMAA_MAX_SEARCH_STEPS: u32 = 4u;
#else ifdef SMAA_PRESET_MEDIUM
const SMAA_THRESHOLD: f32 = 0.1;
const SMAA_MAX_SEARCH_STEPS: u32 = 8u;
#else ifdef SMAA_PRESET_HIGH
const SMAA_THRESHOLD: f32 = 0.1;
const SMAA_MAX_SEARCH_STEPS: u32 = 16u;
const SMAA_MAX_SEARCH_STEPS_DIAG: u32 = 8u;
const SMAA_CORNER_ROUNDING: u32 = 25u;
#else ifdef SMAA_PRESET_ULTRA
const SMAA_THRESHOLD: f32 = 0.05;
const SMAA_MAX_SEARCH_STEPS: u32 = 32u;
const SMAA_MAX_SEARCH_STEPS_DIAG: u32 = 16u;
const SMAA_CORNER_ROUNDING: u32 = 25u;
#else
const SMAA_THRESHOLD: f32 = 0.1;
const SMAA_MAX_SEARCH_STEPS: u32 = 16u;
const SMAA_MAX_SEARCH_STEPS_DIAG: u32 = 8u;
const SMAA_CORNER_ROUNDING: u32 = 25u;
#endif

const SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR: f32 = 2.0;
const SMAA_AREATEX_MAX_DISTANCE: f32 = 16.0;
const SMAA_AREATEX_MAX_DISTANCE_DIAG: f32 = 20.0;
const SMAA_AREATEX_PIXEL_SIZE: vec2<f32> = vec2<f32>(1.0 / 160.0, 1.0 / 560.0);
const SMAA_AREATEX_SUBTEX_SIZE: f32 = 1.0 / 7.0;
const SMAA_SEARCHTEX_SIZE: vec2<f32> = vec2<f32>(66.0, 33.0);
const SMAA_SEARCHTEX_PACKED_SIZE: vec2<f32> = vec2<f32>(64.0, 16.0);

#ifdef SMAA_PRESET_LOW
#else ifdef SMAA_PRESET_MEDIUM
#else
const SMAA_CORNER_ROUNDING_NORM: f32 = f32(SMAA_CORNER_ROUNDING) / 100.0;
#endif

// One triangle over the whole target: texture coordinate (0, 0) at the top left, (1, 1) at
// the bottom right.
fn calculate_vertex_varyings(vertex_index: u32) -> VertexVaryings {
    let tex_coord = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    let clip_coord = tex_coord * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0);
    return VertexVaryings(clip_coord, tex_coord);
}

#ifdef SMAA_EDGE_DETECTION

@vertex
fn edge_detection_vertex_main(@builtin(vertex_index) vertex_index: u32) -> EdgeDetectionVaryings {
    let varyings = calculate_vertex_varyings(vertex_index);
    let r = smaa_info.rt_metrics;
    let t = varyings.tex_coord;
    var out: EdgeDetectionVaryings;
    out.position = vec4<f32>(varyings.clip_coord, 0.0, 1.0);
    out.offset_0 = r.xyxy * vec4<f32>(-1.0, 0.0, 0.0, -1.0) + t.xyxy;
    out.offset_1 = r.xyxy * vec4<f32>(1.0, 0.0, 0.0, 1.0) + t.xyxy;
    out.offset_2 = r.xyxy * vec4<f32>(-2.0, 0.0, 0.0, -2.0) + t.xyxy;
    out.tex_coord = t;
    return out;
}

// The luma of the texel `offset` whole texels from `pixel`. Every read of this pass falls on a
// texel's centre, where a filtered read is the texel itself, so it is read directly (clamped
// like the sampler), which a CPU rasteriser does faster.
fn luma_at(pixel: vec2<i32>, offset: vec2<i32>, last: vec2<i32>) -> f32 {
    let rgb = textureLoad(color_texture, clamp(pixel + offset, vec2<i32>(0), last), 0).rgb;
    return dot(rgb, vec3<f32>(0.2126, 0.7152, 0.0722));
}

// Two values' bits as 16-bit halves, each held exactly in a float, so that fine derivatives
// (exact differences within a 2x2 quad) hand a partner the values themselves, unrounded.
fn split_bits(v: vec2<f32>) -> vec4<f32> {
    // Signed integers: their conversions to and from floats are single instructions on x86.
    let b = bitcast<vec2<i32>>(v);
    return vec4<f32>(vec2<f32>((b >> vec2<u32>(16u)) & vec2<i32>(0xffff)), vec2<f32>(b & vec2<i32>(0xffff)));
}

fn join_bits(h: vec4<f32>) -> vec2<f32> {
    let b = vec4<i32>(h);
    return bitcast<vec2<f32>>((b.xy << vec2<u32>(16u)) | b.zw);
}

// The two values of the horizontal or the vertical partner in the quad; `toward` is 1.0 in
// the quad's even column (row), -1.0 in its odd one. Where quad operations exist one swap
// moves them, far cheaper on lavapipe than the halves.
fn partner_x(v: vec2<f32>, toward: f32) -> vec2<f32> {
#ifdef QUAD_SWAP
    return quadSwapX(v);
#else
    let h = split_bits(v);
    return join_bits(h + toward * dpdxFine(h));
#endif
}

fn partner_y(v: vec2<f32>, toward: f32) -> vec2<f32> {
#ifdef QUAD_SWAP
    return quadSwapY(v);
#else
    let h = split_bits(v);
    return join_bits(h + toward * dpdyFine(h));
#endif
}

@fragment
fn luma_edge_detection_fragment_main(in: EdgeDetectionVaryings) -> @location(0) vec4<f32> {
    let threshold = vec2<f32>(SMAA_THRESHOLD);
    let last = vec2<i32>(textureDimensions(color_texture)) - vec2<i32>(1);
    let pixel = vec2<i32>(in.position.xy);
    // Each 2x2 quad reads the lumas its pixels need once and shares them through fine
    // derivatives: two reads a pixel before the discard instead of three, two after it instead
    // of four. Before it a pixel reads its own luma and one more: the left one in the even
    // column, the top one in the odd column's even row, and in the odd column's odd row the
    // top of the quad's top-left pixel, which reaches it across the diagonal.
    let odd = (pixel & vec2<i32>(1)) == vec2<i32>(1);
    let toward = select(vec2<f32>(1.0), vec2<f32>(-1.0), odd);
    let L = luma_at(pixel, vec2<i32>(0, 0), last);
    let extra_offset = select(vec2<i32>(-1, 0), select(vec2<i32>(0, -1), vec2<i32>(-1, -2), odd.y), odd.x);
    let extra = luma_at(pixel, extra_offset, last);
    let across_x = partner_x(vec2<f32>(L, extra), toward.x);
    let across_y = partner_y(vec2<f32>(L, across_x.y), toward.y);
    let L_left = select(extra, across_x.x, odd.x);
    let L_top = select(select(across_y.y, extra, odd.x), across_y.x, odd.y);
    let delta_near = abs(L - vec2<f32>(L_left, L_top));
    var edges = step(threshold, delta_near);
    if edges.x + edges.y == 0.0 {
        discard;
    }
    // The right (odd column) or left-left (even) luma and the bottom (odd row) or top-top
    // (even); the others are the partners' own and near lumas.
    let far = vec2<f32>(luma_at(pixel, select(vec2<i32>(-2, 0), vec2<i32>(1, 0), odd.x), last),
                        luma_at(pixel, select(vec2<i32>(0, -2), vec2<i32>(0, 1), odd.y), last));
    let near_x = partner_x(vec2<f32>(L_left, 0.0), toward.x).x;
    let near_y = partner_y(vec2<f32>(L_top, 0.0), toward.y).x;
    let L_right = select(across_x.x, far.x, odd.x);
    let L_bottom = select(across_y.x, far.y, odd.y);
    var max_delta = max(delta_near, abs(L - vec2<f32>(L_right, L_bottom)));
    let L_leftleft = select(far.x, near_x, odd.x);
    let L_toptop = select(far.y, near_y, odd.y);
    max_delta = max(max_delta, abs(vec2<f32>(L_left, L_top) - vec2<f32>(L_leftleft, L_toptop)));
    let final_delta = max(max_delta.x, max_delta.y);
    // An edge next to a much stronger one is the stronger one's shadow.
    edges *= step(vec2<f32>(final_delta), SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR * delta_near);
    return vec4<f32>(edges, 0.0, 1.0);
}

#endif

#ifdef SMAA_BLENDING_WEIGHT_CALCULATION

@vertex
fn blending_weight_calculation_vertex_main(@builtin(vertex_index) vertex_index: u32)
        -> BlendingWeightCalculationVaryings {
    let varyings = calculate_vertex_varyings(vertex_index);
    let r = smaa_info.rt_metrics;
    let t = varyings.tex_coord;
    var out: BlendingWeightCalculationVaryings;
    out.position = vec4<f32>(varyings.clip_coord, 0.0, 1.0);
    out.offset_0 = r.xyxy * vec4<f32>(-0.25, -0.125, 1.25, -0.125) + t.xyxy;
    out.offset_1 = r.xyxy * vec4<f32>(-0.125, -0.25, -0.125, 1.25) + t.xyxy;
    // The far ends of the left, right, up and down searches.
    out.offset_2 = r.xxyy * vec4<f32>(-2.0, 2.0, -2.0, 2.0) * f32(SMAA_MAX_SEARCH_STEPS) +
        vec4<f32>(out.offset_0.xz, out.offset_1.yw);
    out.tex_coord = t;
    return out;
}

fn edges_at(coord: vec2<f32>) -> vec2<f32> {
    return textureSampleLevel(edges_texture, edges_sampler, coord, 0.0).rg;
}

// The edges `dx`, `dy` whole pixels from `coord`.
fn edges_near(coord: vec2<f32>, dx: f32, dy: f32) -> vec2<f32> {
    return edges_at(coord + vec2<f32>(dx, dy) * smaa_info.rt_metrics.xy);
}

#ifdef SMAA_PRESET_LOW
#else ifdef SMAA_PRESET_MEDIUM
#else

// One bilinear read of two diagonal neighbours leaves their edges in distinguishable mixtures.
fn decode_diag_bilinear_access_2(e: vec2<f32>) -> vec2<f32> {
    return round(vec2<f32>(e.r * abs(5.0 * e.r - 5.0 * 0.75), e.g));
}

fn decode_diag_bilinear_access_4(e: vec4<f32>) -> vec4<f32> {
    return round(vec4<f32>(e.r * abs(5.0 * e.r - 5.0 * 0.75), e.g, e.b * abs(5.0 * e.b - 5.0 * 0.75), e.a));
}

// Steps along a diagonal until the line ends or the step limit; returns (steps, last mean)
// and hands back the last edges read.
fn search_diag_1(tex_coord: vec2<f32>, dir: vec2<f32>, e: ptr<function, vec2<f32>>) -> vec2<f32> {
    var coord = vec4<f32>(tex_coord, -1.0, 1.0);
    let t = vec3<f32>(smaa_info.rt_metrics.xy, 1.0);
    while coord.z < f32(SMAA_MAX_SEARCH_STEPS_DIAG - 1u) && coord.w > 0.9 {
        let moved = t * vec3<f32>(dir, 1.0) + coord.xyz;
        coord = vec4<f32>(moved, coord.w);
        *e = edges_at(coord.xy);
        coord.w = dot(*e, vec2<f32>(0.5));
    }
    return coord.zw;
}

fn search_diag_2(tex_coord: vec2<f32>, dir: vec2<f32>, e: ptr<function, vec2<f32>>) -> vec2<f32> {
    var coord = vec4<f32>(tex_coord, -1.0, 1.0);
    coord.x += 0.25 * smaa_info.rt_metrics.x;
    let t = vec3<f32>(smaa_info.rt_metrics.xy, 1.0);
    while coord.z < f32(SMAA_MAX_SEARCH_STEPS_DIAG - 1u) && coord.w > 0.9 {
        let moved = t * vec3<f32>(dir, 1.0) + coord.xyz;
        coord = vec4<f32>(moved, coord.w);
        *e = decode_diag_bilinear_access_2(edges_at(coord.xy));
        coord.w = dot(*e, vec2<f32>(0.5));
    }
    return coord.zw;
}

fn area_diag(dist: vec2<f32>, e: vec2<f32>) -> vec2<f32> {
    var tex_coord = vec2<f32>(SMAA_AREATEX_MAX_DISTANCE_DIAG) * e + dist;
    tex_coord = SMAA_AREATEX_PIXEL_SIZE * tex_coord + 0.5 * SMAA_AREATEX_PIXEL_SIZE;
    // The diagonal patterns fill the right half of the table.
    tex_coord.x += 0.5;
    return textureSampleLevel(area_texture, edges_sampler, tex_coord, 0.0).rg;
}

fn calculate_diag_weights(tex_coord: vec2<f32>, e: vec2<f32>) -> vec2<f32> {
    let r = smaa_info.rt_metrics;
    var weights = vec2<f32>(0.0);
    var d = vec4<f32>(0.0);
    var end = vec2<f32>(0.0);

    // The first diagonal, down-left to up-right.
    if e.r > 0.0 {
        let found = search_diag_1(tex_coord, vec2<f32>(-1.0, 1.0), &end);
        d.x = found.x + f32(end.y > 0.9);
        d.z = found.y;
    }
    let found_1 = search_diag_1(tex_coord, vec2<f32>(1.0, -1.0), &end);
    d.y = found_1.x;
    d.w = found_1.y;

    if d.x + d.y > 2.0 {
        let coords = vec4<f32>(-d.x + 0.25, d.x, d.y, -d.y - 0.25) * r.xyxy + tex_coord.xyxy;
        let c1 = edges_near(coords.xy, -1.0, 0.0);
        let c2 = edges_near(coords.zw, 1.0, 0.0);
        let decoded = decode_diag_bilinear_access_4(vec4<f32>(c1, c2));
        // 2 * green + decoded red on each side.
        var cc = vec2<f32>(2.0) * decoded.yw + decoded.xz;
        // A side whose line did not end within the limit keeps its crossing edge out.
        cc = select(cc, vec2<f32>(0.0), d.zw >= vec2<f32>(0.9));
        weights += area_diag(d.xy, cc);
    }

    // The second diagonal, up-left to down-right.
    let found_2 = search_diag_2(tex_coord, vec2<f32>(-1.0, -1.0), &end);
    d.x = found_2.x;
    d.z = found_2.y;
    if edges_near(tex_coord, 1.0, 0.0).r > 0.0 {
        let found_3 = search_diag_2(tex_coord, vec2<f32>(1.0, 1.0), &end);
        d.y = found_3.x + f32(end.y > 0.9);
        d.w = found_3.y;
    } else {
        d.y = 0.0;
        d.w = 0.0;
    }

    if d.x + d.y > 2.0 {
        let coords = vec4<f32>(-d.x, -d.x, d.y, d.y) * r.xyxy + tex_coord.xyxy;
        let c = vec4<f32>(edges_near(coords.xy, -1.0, 0.0).g, edges_near(coords.xy, 0.0, -1.0).r,
                          edges_near(coords.zw, 1.0, 0.0).gr);
        var cc = vec2<f32>(2.0) * c.xz + c.yw;
        cc = select(cc, vec2<f32>(0.0), d.zw >= vec2<f32>(0.9));
        weights += area_diag(d.xy, cc).gr;
    }
    return weights;
}

#endif

// How many pixels of a line end the two edges of one bilinear read still cover.
fn search_length(e: vec2<f32>, offset: f32) -> f32 {
    var scale = SMAA_SEARCHTEX_SIZE * vec2<f32>(0.5, -1.0);
    var bias = SMAA_SEARCHTEX_SIZE * vec2<f32>(offset, 1.0);
    scale += vec2<f32>(-1.0, 1.0);
    bias += vec2<f32>(0.5, -0.5);
    scale *= 1.0 / SMAA_SEARCHTEX_PACKED_SIZE;
    bias *= 1.0 / SMAA_SEARCHTEX_PACKED_SIZE;
    return textureSampleLevel(search_texture, edges_sampler, scale * e + bias, 0.0).r;
}

// The edge across a line's end: a left edge for a horizontal line, a top edge for a vertical.
fn crossing(e: vec2<f32>, vertical: bool) -> f32 {
    return select(e.r, e.g, vertical);
}

// Searches along a horizontal line (`vertical` false: left, or right when `forward`) or a
// vertical one (up, or down), returning the end's x or y. A vertical line's edges are read with
// their two channels swapped, so both run the same steps.
fn search_line(start: vec2<f32>, end: f32, vertical: bool, forward: bool) -> f32 {
    var tex_coord = start;
    var e = vec2<f32>(0.0, 1.0);
    let stride = select(vec2<f32>(-2.0, 0.0), vec2<f32>(0.0, -2.0), vertical) * select(1.0, -1.0, forward);
    loop {
        let along = select(tex_coord.x, tex_coord.y, vertical);
        if !(select(along > end, along < end, forward) && e.g > 0.8281 && e.r == 0.0) {
            break;
        }
        let read = edges_at(tex_coord);
        e = select(read, read.gr, vertical);
        tex_coord = stride * smaa_info.rt_metrics.xy + tex_coord;
    }
    let offset = -(255.0 / 127.0) * search_length(e, select(0.0, 0.5, forward)) + 3.25;
    let pixel_size = select(smaa_info.rt_metrics.x, smaa_info.rt_metrics.y, vertical);
    return select(pixel_size, -pixel_size, forward) * offset + select(tex_coord.x, tex_coord.y, vertical);
}

// The coverage of an orthogonal line's pattern, indexed by the square roots of the distances
// to its ends and by the crossing edges there.
fn area(dist: vec2<f32>, e1: f32, e2: f32) -> vec2<f32> {
    var tex_coord = vec2<f32>(SMAA_AREATEX_MAX_DISTANCE) * round(4.0 * vec2<f32>(e1, e2)) + dist;
    tex_coord = SMAA_AREATEX_PIXEL_SIZE * tex_coord + 0.5 * SMAA_AREATEX_PIXEL_SIZE;
    return textureSampleLevel(area_texture, edges_sampler, tex_coord, 0.0).rg;
}

// `ends` holds the left (top) end in .xy and the right (bottom) end in .zw. A vertical line
// reads the crossing edges at the offsets of a horizontal one with x and y swapped.
fn detect_corner_pattern(weights: vec2<f32>, ends: vec4<f32>, d: vec2<f32>, vertical: bool) -> vec2<f32> {
#ifdef SMAA_PRESET_LOW
    return weights;
#else ifdef SMAA_PRESET_MEDIUM
    return weights;
#else
    let left_right = step(d.xy, d.yx);
    var rounding = (1.0 - SMAA_CORNER_ROUNDING_NORM) * left_right;
    rounding /= left_right.x + left_right.y;
    let o1 = select(vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vertical);
    let o2 = vec2<f32>(1.0, 1.0);
    let o3 = select(vec2<f32>(0.0, -2.0), vec2<f32>(-2.0, 0.0), vertical);
    let o4 = select(vec2<f32>(1.0, -2.0), vec2<f32>(-2.0, 1.0), vertical);
    var factor = vec2<f32>(1.0);
    factor.x -= rounding.x * crossing(edges_near(ends.xy, o1.x, o1.y), vertical);
    factor.x -= rounding.y * crossing(edges_near(ends.zw, o2.x, o2.y), vertical);
    factor.y -= rounding.x * crossing(edges_near(ends.xy, o3.x, o3.y), vertical);
    factor.y -= rounding.y * crossing(edges_near(ends.zw, o4.x, o4.y), vertical);
    return weights * saturate(factor);
#endif
}

@fragment
fn blending_weight_calculation_fragment_main(in: BlendingWeightCalculationVaryings) -> @location(0) vec4<f32> {
    let r = smaa_info.rt_metrics;
    let pixel = in.position.xy;
    var weights = vec4<f32>(0.0);
    var e = edges_at(in.tex_coord);

    // An edge at the pixel's top: a horizontal line.
    if e.g > 0.0 {
#ifdef SMAA_PRESET_LOW
#else ifdef SMAA_PRESET_MEDIUM
#else
        // Diagonals win: such a pixel gets no orthogonal weights.
        let diag = calculate_diag_weights(in.tex_coord, e);
        if diag.x + diag.y != 0.0 {
            return vec4<f32>(diag, 0.0, 0.0);
        }
#endif
    }

    // The horizontal line (an edge at the top) and then the vertical one (an edge at the left),
    // as the passes of a loop: a CPU rasteriser runs both sides of a branch for a block of
    // pixels, but a loop's later pass only while a pixel of the block needs it, so a block whose
    // pixels have lines of one kind searches once.
    var vertical = !(e.g > 0.0);
    loop {
        let lo = search_line(select(in.offset_0.xy, in.offset_1.xy, vertical), select(in.offset_2.x, in.offset_2.z, vertical),
                             vertical, false);
        let hi = search_line(select(in.offset_0.zw, in.offset_1.zw, vertical), select(in.offset_2.y, in.offset_2.w, vertical),
                             vertical, true);
        let across = select(in.offset_1.y, in.offset_0.x, vertical);
        let e1 = crossing(edges_at(select(vec2<f32>(lo, across), vec2<f32>(across, lo), vertical)), vertical);
        let e2 = crossing(edges_near(select(vec2<f32>(hi, across), vec2<f32>(across, hi), vertical),
                                     select(1.0, 0.0, vertical), select(0.0, 1.0, vertical)), vertical);
        let d = abs(round(select(r.z, r.w, vertical) * vec2<f32>(lo, hi) - select(pixel.x, pixel.y, vertical)));
        let found = area(sqrt(d), e1, e2);
        let ends = select(vec4<f32>(lo, in.tex_coord.y, hi, in.tex_coord.y), vec4<f32>(in.tex_coord.x, lo, in.tex_coord.x, hi),
                          vertical);
        let line_weights = detect_corner_pattern(found, ends, d, vertical);
        if !vertical {
            weights = vec4<f32>(line_weights, weights.zw);
        } else if e.r > 0.0 {
            weights = vec4<f32>(weights.xy, line_weights);
        }
        if vertical || !(e.r > 0.0) {
            break;
        }
        vertical = true;
    }
    return weights;
}

#endif

#ifdef SMAA_NEIGHBORHOOD_BLENDING

@vertex
fn neighborhood_blending_vertex_main(@builtin(vertex_index) vertex_index: u32) -> NeighborhoodBlendingVaryings {
    let varyings = calculate_vertex_varyings(vertex_index);
    let r = smaa_info.rt_metrics;
    let t = varyings.tex_coord;
    var out: NeighborhoodBlendingVaryings;
    out.position = vec4<f32>(varyings.clip_coord, 0.0, 1.0);
    out.offset = r.xyxy * vec4<f32>(1.0, 0.0, 0.0, 1.0) + t.xyxy;
    out.tex_coord = t;
    return out;
}

@fragment
fn neighborhood_blending_fragment_main(in: NeighborhoodBlendingVaryings) -> @location(0) vec4<f32> {
    let r = smaa_info.rt_metrics;
    let t = in.tex_coord;
    // The weights are read at texel centres, where a filtered read is the texel itself, so the
    // texels are read directly (clamped like the sampler), which a CPU rasteriser does faster.
    let last = vec2<i32>(textureDimensions(blend_texture)) - vec2<i32>(1);
    let texel = clamp(vec2<i32>(in.position.xy), vec2<i32>(0), last);
    let here = textureLoad(blend_texture, texel, 0);
    // Right neighbour's left line, bottom neighbour's top line, this pixel's own two.
    let a = vec4<f32>(textureLoad(blend_texture, min(texel + vec2<i32>(1, 0), last), 0).a,
                      textureLoad(blend_texture, min(texel + vec2<i32>(0, 1), last), 0).g, here.b, here.r);
    // A pixel without weights keeps its colour, read by the first of the two reads below rather
    // than by a read of its own: a CPU rasteriser runs both sides of a branch in a block of
    // pixels, so the two paths would cost three reads for every pixel. The reads are the passes
    // of a loop, as it runs a loop's later passes only while a pixel of the block needs them:
    // a block without weights makes the first read alone.
    let unweighted = a.x + a.y + a.z + a.w < 1e-5;
    let horizontal = max(a.x, a.z) > max(a.y, a.w);
    var offsets = vec4<f32>(0.0, a.y, 0.0, a.w);
    var blend_weights = a.yw;
    if horizontal {
        offsets = vec4<f32>(a.x, 0.0, a.z, 0.0);
        blend_weights = a.xz;
    }
    blend_weights /= blend_weights.x + blend_weights.y;
    let coords = select(offsets * vec4<f32>(r.xy, -r.xy) + t.xyxy, t.xyxy, unweighted);
    var color_1 = vec4<f32>(0.0);
    var color_2 = vec4<f32>(0.0);
    let reads = select(2, 1, unweighted);
    var read = 0;
    loop {
        let color = textureSampleLevel(color_texture, blend_sampler, select(coords.zw, coords.xy, read == 0), 0.0);
        if read == 0 {
            color_1 = color;
        } else {
            color_2 = color;
        }
        read = read + 1;
        if read >= reads {
            break;
        }
    }
    return select(blend_weights.x * color_1 + blend_weights.y * color_2, color_1, unweighted);
}

#endif
