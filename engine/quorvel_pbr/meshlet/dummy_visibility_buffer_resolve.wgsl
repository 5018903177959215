#define_import_path quorvel_pbr::meshlet_visibility_buffer_resolve

// Left empty: imports that stand behind the meshlet definition resolve to it.
