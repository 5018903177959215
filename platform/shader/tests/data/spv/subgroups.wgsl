// Subgroup operations and built-ins (validated with subgroups enabled).
enable subgroups;
@group(0) @binding(0) var<storage, read_write> out: array<vec4<u32>>;

@compute @workgroup_size(64)
fn main(@builtin(subgroup_invocation_id) sid: u32, @builtin(subgroup_size) size: u32,
        @builtin(local_invocation_index) li: u32) {
    let f = f32(sid);
    let ballot = subgroupBallot(sid < 4u) + subgroupBallot(true);
    let sums = vec4<u32>(subgroupAdd(sid), subgroupExclusiveAdd(sid), subgroupInclusiveMul(sid + 1u), subgroupMax(sid));
    let bits = vec4<u32>(subgroupAnd(sid), subgroupOr(sid), subgroupXor(sid), u32(subgroupMin(i32(sid))));
    let votes = vec4<u32>(u32(subgroupAll(sid < size)), u32(subgroupAny(sid == 0u)), u32(subgroupAdd(f)), u32(subgroupMul(f)));
    let moves = vec4<u32>(subgroupBroadcastFirst(sid), subgroupBroadcast(sid, 1u), subgroupShuffle(sid, 0u), subgroupShuffleXor(sid, 1u))
        + vec4<u32>(subgroupShuffleUp(sid, 1u), subgroupShuffleDown(sid, 1u), quadBroadcast(sid, 2u), quadSwapX(sid))
        + vec4<u32>(quadSwapY(sid), quadSwapDiagonal(sid), 0u, 0u);
    subgroupBarrier();
    out[li] = ballot + sums + bits + votes + moves;
}
