// Barriers the uniformity analysis must take: after uniform returns, after loops and switches
// left under non-uniform conditions, under values that calls keep uniform.
struct U { n: u32 }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> rw: array<u32>;
var<workgroup> flag: u32;

fn same(x: u32) -> u32 { return x; }
fn store_one(p: ptr<function, u32>) { *p = 1u; }
fn wait(p: ptr<function, u32>) { if *p == 0u { workgroupBarrier(); } }

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: vec3<u32>) {
    if u.n == 0u { return; }
    workgroupBarrier();
    var k = 0u;
    loop {
        if k == i { break; }
        k++;
        if k > 8u { break; }
    }
    storageBarrier();
    switch u.n {
        case 1u, 2u: {
            if g.x == 0u { break; }
            workgroupBarrier();
        }
        case 3u: {
            if i == 0u { break; }
        }
        default: {}
    }
    workgroupBarrier();
    var j = 0u;
    loop {
        workgroupBarrier();
        continuing {
            j++;
            break if j > u.n;
        }
    }
    if same(g.x) == 0u { workgroupBarrier(); }
    var x = i;
    store_one(&x);
    if x == 0u { workgroupBarrier(); }
    var y = g.y;
    wait(&y);
    let f = workgroupUniformLoad(&flag);
    if f == 1u { workgroupBarrier(); }
    if i == 0u {
        return;
        workgroupBarrier();
    }
    rw[i] = k + x;
}
