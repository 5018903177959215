#define X 3
#define Y
#version 450
let v = #X + #{Y};
#import a::b c, d
