#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer In { uint v[]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[]; } dst;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < src.v.length()) dst.v[i] = src.v[i] * 2u + 1u;
}
