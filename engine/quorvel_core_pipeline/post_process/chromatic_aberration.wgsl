#define_import_path quorvel_core_pipeline::post_processing::chromatic_aberration
#ifdef QUAD_SWAP
enable subgroups;
#endif

// Colour fringes towards the screen's edges: the picture is averaged along the line from each
// pixel towards the centre, each channel weighted by that channel of a lookup texture, so the
// texture moves where along the streak each channel comes from without darkening the picture.

struct ChromaticAberrationSettings {
    intensity: f32,
    max_samples: u32,
    unused_a: u32,
    unused_b: u32,
}

@group(0) @binding(0) var chromatic_aberration_source_texture: texture_2d<f32>;
@group(0) @binding(1) var chromatic_aberration_source_sampler: sampler;
@group(0) @binding(2) var chromatic_aberration_lut_texture: texture_2d<f32>;
@group(0) @binding(3) var chromatic_aberration_lut_sampler: sampler;
@group(0) @binding(4) var<uniform> chromatic_aberration_settings: ChromaticAberrationSettings;

// Below this a channel's tints carry no weight to divide by.
const CHROMATIC_ABERRATION_TINT_EPSILON: f32 = 1.0e-6;

fn chromatic_aberration(start_pos: vec2<f32>) -> vec3<f32> {
    let end_pos = start_pos + chromatic_aberration_settings.intensity * (vec2<f32>(0.5) - start_pos);
    let source_size = vec2<f32>(textureDimensions(chromatic_aberration_source_texture, 0));
    let streak_length = length((end_pos - start_pos) * source_size);
    let sample_count = min(u32(ceil(streak_length)), chromatic_aberration_settings.max_samples);

    // The pixel's centre is a texel's centre, where the filtered read is that texel.
    let own = textureLoad(chromatic_aberration_source_texture, vec2<i32>(start_pos * source_size), 0).rgb;
    // 0 or 1 samples keep the pixel's own colour: one sample at the start, whose tint the
    // division takes out again. A CPU driver runs the loops below once for these pixels
    // whether they need them or not, so they may as well read their colour there.
    let streaked = sample_count > 1u;
    let count = select(1u, sample_count, streaked);
    let streak = select(vec2<f32>(0.0), end_pos - start_pos, streaked);
    let count_f = f32(count);

    // The lookup texture is read from the centre of its first texel to the centre of its last,
    // so sample i's tint lies between columns k and k + 1 at k + fraction = t * (width - 1):
    // the two columns are read with loads and blended as the linear filter would, instead of a
    // filtered read per sample.
    // A read at v = 0.5 takes the middle row, or of an even height the mean of the two middle
    // rows: the division by the summed tints takes out the halves, so the streak is summed once
    // per row. A loop of one or two trips, not a branch: a CPU driver runs both sides of a
    // branch, a loop only as often as it goes round.
    let lut_size = vec2<i32>(textureDimensions(chromatic_aberration_lut_texture, 0));
    let lut_last = lut_size.x - 1;
    let lut_last_f = f32(lut_last);
    let row_a = (lut_size.y - 1) / 2;
    let row_b = lut_size.y / 2;
#ifdef QUAD_SWAP
    // The four lanes of a quad read four neighbouring columns and swap them: each window of
    // three segments between columns costs a pixel one read instead of two per segment. The
    // windows overlap by a column. A CPU driver leaves a loop only at the end of a trip, so
    // every loop here tests at its end: a test at the top would cost a whole trip more.
    let windows = (max(lut_last, 1) + 2) / 3;
    let lane = vec2<i32>(start_pos * source_size) & vec2<i32>(1);
    let odd_x = lane.x == 1;
    let odd_y = lane.y == 1;
    var color_sum = vec3<f32>(0.0);
    var tint_sum = vec3<f32>(0.0);
    var row = row_a;
    loop {
        var i = 0u;
        var t = 0.5 / count_f;
        var window = 0;
        loop {
            let first = 3 * window;
            let mine = textureLoad(chromatic_aberration_lut_texture,
                                   vec2<i32>(min(first + lane.x + 2 * lane.y, lut_last), row), 0).rgb;
            let across_x = quadSwapX(mine);
            let across_y = quadSwapY(mine);
            let across_xy = quadSwapDiagonal(mine);
            // Columns first to first + 3 come from the quad's lanes in reading order.
            let column_0 = select(select(mine, across_x, odd_x), select(across_y, across_xy, odd_x), odd_y);
            let column_1 = select(select(across_x, mine, odd_x), select(across_xy, across_y, odd_x), odd_y);
            let column_2 = select(select(across_y, across_xy, odd_x), select(mine, across_x, odd_x), odd_y);
            let column_3 = select(select(across_xy, across_y, odd_x), select(across_x, mine, odd_x), odd_y);
            let first_f = f32(first);
            let last_f = first_f + 2.0;
            // The first trip runs whether or not the window holds a sample of this pixel.
            loop {
                let position = t * lut_last_f;
                let k = floor(position);
                let inside = i < count && k <= last_f;
                let color = textureSampleLevel(chromatic_aberration_source_texture,
                                               chromatic_aberration_source_sampler, start_pos + t * streak, 0.0).rgb;
                let after_first = k > first_f;
                let after_second = k > first_f + 1.0;
                let tint_0 = select(select(column_0, column_1, after_first), column_2, after_second);
                let tint_1 = select(select(column_1, column_2, after_first), column_3, after_second);
                let tint = mix(tint_0, tint_1, vec3<f32>(position - k));
                color_sum = select(color_sum, color_sum + color * tint, inside);
                tint_sum = select(tint_sum, tint_sum + tint, inside);
                i += select(0u, 1u, inside);
                t = (f32(min(i, count - 1u)) + 0.5) / count_f;
                if (!inside || i >= count || floor(t * lut_last_f) > last_f) {
                    break;
                }
            }
            window += 1;
            if (window >= windows) {
                break;
            }
        }
        row += 1;
        if (row > row_b) {
            break;
        }
    }
#else
    // The samples between the same two columns come one after another: each run of them reads
    // its two columns once. There are min(count, width - 1) runs (one column: one run).
    let runs = min(count, u32(max(lut_last, 1)));
    var color_sum = vec3<f32>(0.0);
    var tint_sum = vec3<f32>(0.0);
    var row = row_a;
    loop {
        var i = 0u;
        // The outer loop's trip count is fixed before it starts: ending it by a break after the
        // inner loop gave wrong results where neighbouring pixels took different counts.
        for (var run = 0u; run < runs; run += 1u) {
            let k = floor((f32(i) + 0.5) / count_f * lut_last_f);
            let column = i32(k);
            let tint_0 = textureLoad(chromatic_aberration_lut_texture, vec2<i32>(min(column, lut_last), row), 0).rgb;
            let tint_1 = textureLoad(chromatic_aberration_lut_texture, vec2<i32>(min(column + 1, lut_last), row), 0).rgb;
            loop {
                // The run count is exact; past the last sample a trip would add nothing.
                let t = (f32(min(i, count - 1u)) + 0.5) / count_f;
                let color = textureSampleLevel(chromatic_aberration_source_texture,
                                               chromatic_aberration_source_sampler, start_pos + t * streak, 0.0).rgb;
                let tint = mix(tint_0, tint_1, vec3<f32>(t * lut_last_f - k)) * select(0.0, 1.0, i < count);
                color_sum += color * tint;
                tint_sum += tint;
                i += 1u;
                if (i >= count || floor((f32(i) + 0.5) / count_f * lut_last_f) != k) {
                    break;
                }
            }
        }
        row += 1;
        if (row > row_b) {
            break;
        }
    }
#endif
    // A channel the lookup texture leaves dark everywhere keeps the pixel's own value.
    let weighted = tint_sum > vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON);
    return select(own, color_sum / max(tint_sum, vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON)), weighted);
}
