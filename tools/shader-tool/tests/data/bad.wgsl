fn f() -> f32 { return y; }
