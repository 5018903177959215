#define_import_path quorvel_pbr::mesh_bindings

#import quorvel_pbr::mesh_types::Mesh

#ifdef PER_OBJECT_BUFFER_BATCH_SIZE
// Devices without storage buffers in the vertex stage: one uniform window per batch, reached by
// a dynamic offset.
@group(1) @binding(0) var<uniform> mesh: array<Mesh, #{PER_OBJECT_BUFFER_BATCH_SIZE}u>;
#else
@group(1) @binding(0) var<storage> mesh: array<Mesh>;
#endif
