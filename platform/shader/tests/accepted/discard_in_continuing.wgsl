// discard demotes the invocation and goes on, so a continuing block may hold it.
@group(0) @binding(0) var<storage, read_write> out: array<u32, 4>;

@fragment
fn main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    var i = 0u;
    loop {
        out[i] = i;
        continuing {
            if p.x < 1.0 {
                discard;
            }
            i++;
            break if i >= 4u;
        }
    }
    return vec4<f32>(1.0);
}
