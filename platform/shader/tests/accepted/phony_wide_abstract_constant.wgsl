// Abstract constants beyond 32 bits stay abstract where nothing needs a concrete type.
const b = (1 << 30u) << 10u;
const big = 1e300;
const wide = array(1 << 40, 2);
@group(0) @binding(0) var<storage, read_write> out: array<i32, 2>;
@compute @workgroup_size(1) fn main() {
    _ = b;
    _ = big;
    const local = b * 4;
    _ = local;
    out[0] = b >> 20u;
    out[1] = i32(big / 1e299) + wide[1];
}
