fn f() {
  var x = array<i32, 600000000>()[0];
  loop { if x > 3 { break; } x = x--1; }
}
