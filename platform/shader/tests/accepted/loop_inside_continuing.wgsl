// A loop nested in a continuing block: its break and continue leave the inner loop.
@group(0) @binding(0) var<storage, read_write> out: array<u32, 8>;
@compute @workgroup_size(1) fn main() {
    var i = 0u;
    loop {
        if i >= 4u { break; }
        continuing {
            var j = 0u;
            loop {
                if j > 2u { break; }
                if j == 1u { j += 2u; continue; }
                out[i] += j;
                continuing { j += 1u; }
            }
            for (var k = 0u; k < 2u; k++) {
                if k == 1u { break; }
            }
            i += 1u;
        }
    }
}
