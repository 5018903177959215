// Fast approximate anti-aliasing in one full-screen pass, after the FXAA 3.11 quality
// algorithm: find the local edge, walk along it to both ends, and resample the pixel across
// the edge by how far it sits from the nearer end.
#ifdef QUAD_SWAP
enable subgroups;
#endif
#import quorvel_core_pipeline::fullscreen_vertex_shader::{FullscreenVertexOutput, stored_as_half}

@group(0) @binding(0) var screenTexture: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;

#ifdef EDGE_THRESH_LOW
const EDGE_THRESHOLD_MAX: f32 = 0.250;
#endif
#ifdef EDGE_THRESH_MEDIUM
const EDGE_THRESHOLD_MAX: f32 = 0.166;
#endif
#ifdef EDGE_THRESH_HIGH
const EDGE_THRESHOLD_MAX: f32 = 0.125;
#endif
#ifdef EDGE_THRESH_ULTRA
const EDGE_THRESHOLD_MAX: f32 = 0.063;
#endif
#ifdef EDGE_THRESH_EXTREME
const EDGE_THRESHOLD_MAX: f32 = 0.031;
#endif

#ifdef EDGE_THRESH_MIN_LOW
const EDGE_THRESHOLD_MIN: f32 = 0.0833;
#endif
#ifdef EDGE_THRESH_MIN_MEDIUM
const EDGE_THRESHOLD_MIN: f32 = 0.0625;
#endif
#ifdef EDGE_THRESH_MIN_HIGH
const EDGE_THRESHOLD_MIN: f32 = 0.0312;
#endif
#ifdef EDGE_THRESH_MIN_ULTRA
const EDGE_THRESHOLD_MIN: f32 = 0.0156;
#endif
#ifdef EDGE_THRESH_MIN_EXTREME
const EDGE_THRESHOLD_MIN: f32 = 0.0078;
#endif

const ITERATIONS: i32 = 12;
const SUBPIXEL_QUALITY: f32 = 0.75;

fn QUALITY(q: i32) -> f32 {
    return select(select(select(select(1.0, 1.5, q == 5), 2.0, q >= 6), 4.0, q == 10), 8.0, q == 11);
}


fn rgb2luma(rgb: vec3<f32>) -> f32 {
    return sqrt(dot(rgb, vec3<f32>(0.299, 0.587, 0.114)));
}

// A neighbour at a whole texel's offset. The sample point is that texel's centre, where a
// filtered sample is the texel itself, so the texel is read directly (clamped like the
// sampler), which a CPU rasteriser does somewhat faster than a filtered sample.
fn neighbour(texel: vec2<i32>, offset: vec2<i32>, last: vec2<i32>) -> vec3<f32> {
    return textureLoad(screenTexture, clamp(texel + offset, vec2<i32>(0), last), 0).rgb;
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let size = vec2<i32>(textureDimensions(screenTexture));
    let resolution = vec2<f32>(size);
    let inverseScreenSize = vec2<f32>(1.0 / resolution.x, 1.0 / resolution.y);
    let texCoord = in.position.xy * inverseScreenSize;
    let texel = clamp(vec2<i32>(in.position.xy), vec2<i32>(0), size - vec2<i32>(1));
    let last = size - vec2<i32>(1);

    let centerSample = textureLoad(screenTexture, texel, 0);
    let colorCenter = centerSample.rgb;

    // The 3x3 lumas are shared within each 2x2 quad: every pixel reads itself and its three
    // neighbours away from the quad, and takes the other five from its partners through fine
    // derivatives, so a quad reads its 4x4 neighbourhood once instead of nine reads a pixel.
    let odd = (vec2<i32>(in.position.xy) & vec2<i32>(1)) == vec2<i32>(1);
    let away = select(vec2<i32>(-1), vec2<i32>(1), odd);
    let lumaCenter = rgb2luma(colorCenter);
    let lumaAwayX = rgb2luma(neighbour(texel, vec2<i32>(away.x, 0), last));
    let lumaAwayY = rgb2luma(neighbour(texel, vec2<i32>(0, away.y), last));
    let lumaAwayXY = rgb2luma(neighbour(texel, away, last));
#ifdef QUAD_SWAP
    // Swaps hand over the partners' values exactly, for a few instructions each on lavapipe.
    let lumaPartnerX = quadSwapX(lumaCenter);
    let lumaPartnerXAwayY = quadSwapX(lumaAwayY);
    let lumaPartnerY = quadSwapY(lumaCenter);
    let lumaPartnerYAwayX = quadSwapY(lumaAwayX);
    let lumaPartnerXY = quadSwapDiagonal(lumaCenter);
#else
    // The partner's value is this one plus or minus the difference across the quad.
    let towardX = select(1.0, -1.0, odd.x);
    let towardY = select(1.0, -1.0, odd.y);
    let lumaPartnerX = lumaCenter + towardX * dpdxFine(lumaCenter);
    let lumaPartnerXAwayY = lumaAwayY + towardX * dpdxFine(lumaAwayY);
    let lumaPartnerY = lumaCenter + towardY * dpdyFine(lumaCenter);
    let lumaPartnerYAwayX = lumaAwayX + towardY * dpdyFine(lumaAwayX);
    let lumaPartnerXY = lumaPartnerX + towardY * dpdyFine(lumaPartnerX);
#endif

    // Down and left are the lower coordinates, away from the quad in its even row and column.
    let lumaLeft = select(lumaAwayX, lumaPartnerX, odd.x);
    let lumaRight = select(lumaPartnerX, lumaAwayX, odd.x);
    let lumaDown = select(lumaAwayY, lumaPartnerY, odd.y);
    let lumaUp = select(lumaPartnerY, lumaAwayY, odd.y);
    // Corners are only ever added in pairs along a side, and a sum is the same whichever term
    // comes first, so each side's pair is added once and then placed: the corners of the row
    // and column away from the quad, and of the partners' row and column.
    let awayRowCorners = lumaAwayXY + lumaPartnerXAwayY;
    let partnerRowCorners = lumaPartnerYAwayX + lumaPartnerXY;
    let awayColumnCorners = lumaAwayXY + lumaPartnerYAwayX;
    let partnerColumnCorners = lumaPartnerXAwayY + lumaPartnerXY;

    let lumaMin = min(lumaCenter, min(min(lumaDown, lumaUp), min(lumaLeft, lumaRight)));
    let lumaMax = max(lumaCenter, max(max(lumaDown, lumaUp), max(lumaLeft, lumaRight)));
    let lumaRange = lumaMax - lumaMin;

    // Flat or dark neighbourhoods are left as they are. A CPU rasteriser runs both sides of a
    // branch for a whole block of pixels, so the edge work below is done for these too and its
    // result dropped at the end; only its reads are kept to one (see the walk).
    let flat = lumaRange < max(EDGE_THRESHOLD_MIN, lumaMax * EDGE_THRESHOLD_MAX);

    let lumaDownUp = lumaDown + lumaUp;
    let lumaLeftRight = lumaLeft + lumaRight;
    let lumaLeftCorners = select(awayColumnCorners, partnerColumnCorners, odd.x);
    let lumaRightCorners = select(partnerColumnCorners, awayColumnCorners, odd.x);
    let lumaDownCorners = select(awayRowCorners, partnerRowCorners, odd.y);
    let lumaUpCorners = select(partnerRowCorners, awayRowCorners, odd.y);

    let edgeHorizontal = abs(-2.0 * lumaLeft + lumaLeftCorners) + abs(-2.0 * lumaCenter + lumaDownUp) * 2.0 +
        abs(-2.0 * lumaRight + lumaRightCorners);
    let edgeVertical = abs(-2.0 * lumaUp + lumaUpCorners) + abs(-2.0 * lumaCenter + lumaLeftRight) * 2.0 +
        abs(-2.0 * lumaDown + lumaDownCorners);
    let isHorizontal = edgeHorizontal >= edgeVertical;

    let luma1 = select(lumaLeft, lumaDown, isHorizontal);
    let luma2 = select(lumaRight, lumaUp, isHorizontal);
    let gradient1 = luma1 - lumaCenter;
    let gradient2 = luma2 - lumaCenter;
    let is1Steepest = abs(gradient1) >= abs(gradient2);
    let gradientScaled = 0.25 * max(abs(gradient1), abs(gradient2));

    var stepLength = select(inverseScreenSize.x, inverseScreenSize.y, isHorizontal);
    var lumaLocalAverage = 0.0;
    if is1Steepest {
        stepLength = -stepLength;
        lumaLocalAverage = 0.5 * (luma1 + lumaCenter);
    } else {
        lumaLocalAverage = 0.5 * (luma2 + lumaCenter);
    }

    // The walk and the final read move along one axis each, so they are tracked as scalars.
    let alongCentre = select(texCoord.y, texCoord.x, isHorizontal);
    let acrossCentre = select(texCoord.x, texCoord.y, isHorizontal);
    let acrossWalk = acrossCentre + stepLength * 0.5;
    let alongStep = select(inverseScreenSize.y, inverseScreenSize.x, isHorizontal);

    var along1 = alongCentre - alongStep;
    var along2 = alongCentre + alongStep;
    var acrossFinal = acrossCentre;
    // Each end's luma only counts through its sign against the centre's, so that is kept.
    let isLumaCenterSmaller = lumaCenter < lumaLocalAverage;
    var correctVariation1 = false;
    var correctVariation2 = false;
    var finalColor = vec3<f32>(0.0);
    // One filtered read a pass, in turn: the steps of end 1 until it is found or the walk's
    // limit, then those of end 2, then the final read. Each end's walk is the same as if both
    // were stepped together. A CPU rasteriser runs a loop's first pass for a whole block of
    // pixels whatever they need, and further passes only while one of them needs one, so a
    // block with no edge pays one read here rather than both ends' first reads and the final.
    var phase = select(0, 3, flat);
    var i = 1;
    loop {
        let along = select(select(alongCentre, along2, phase == 1), along1, phase == 0);
        let across = select(acrossFinal, acrossWalk, phase < 2);
        let uv = select(vec2<f32>(across, along), vec2<f32>(along, across), isHorizontal);
        let sampled = textureSampleLevel(screenTexture, samp, uv, 0.0).rgb;
        let lumaEnd = rgb2luma(sampled) - lumaLocalAverage;
        let reached = abs(lumaEnd) >= gradientScaled;
        // Selects rather than branches: the rasteriser runs every branch for the whole block
        // anyway, and a select costs less than the masks a branch keeps.
        let step = alongStep * QUALITY(i);
        along1 = select(along1, along1 - step, phase == 0 && !reached);
        along2 = select(along2, along2 + step, phase == 1 && !reached);
        let correctVariationEnd = (lumaEnd < 0.0) != isLumaCenterSmaller;
        correctVariation1 = select(correctVariation1, correctVariationEnd, phase == 0);
        correctVariation2 = select(correctVariation2, correctVariationEnd, phase == 1);
        // A pixel's last pass is its final read; a flat pixel's colour is not taken from here.
        finalColor = sampled;
        let advance = phase < 2 && (reached || i + 1 == ITERATIONS);
        i = select(i + 1, 1, advance);
        phase = select(select(phase, phase + 1, advance), 3, phase >= 2);

        // Worked out every pass, kept only on the one that ends the walks.
        let distance1 = alongCentre - along1;
        let distance2 = along2 - alongCentre;
        let isDirection1 = distance1 < distance2;
        let distanceFinal = min(distance1, distance2);
        let edgeThickness = distance1 + distance2;

        let correctVariation = select(correctVariation2, correctVariation1, isDirection1);

        let pixelOffset = -distanceFinal / edgeThickness + 0.5;
        let lumaAverage = (1.0 / 12.0) * (2.0 * (lumaDownUp + lumaLeftRight) + lumaLeftCorners + lumaRightCorners);
        let subPixelOffset1 = clamp(abs(lumaAverage - lumaCenter) / lumaRange, 0.0, 1.0);
        let subPixelOffset2 = (-2.0 * subPixelOffset1 + 3.0) * subPixelOffset1 * subPixelOffset1;
        let subPixelOffsetFinal = subPixelOffset2 * subPixelOffset2 * SUBPIXEL_QUALITY;
        let finalOffset = max(select(0.0, pixelOffset, correctVariation), subPixelOffsetFinal);
        acrossFinal = select(acrossFinal, acrossFinal + finalOffset * stepLength, phase == 2);
        if phase == 3 {
            break;
        }
    }

    let color = select(vec4<f32>(finalColor, centerSample.a), centerSample, flat);
#ifdef HALF_TOWARD_ZERO
    return stored_as_half(color);
#else
    return color;
#endif
}
