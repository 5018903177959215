#define_import_path quorvel_sprite::mesh2d_view_types

#import quorvel_render::view
#import quorvel_render::globals
