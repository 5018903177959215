// a--b and a- -b are a minus and a negation; --b is two negations.
const_assert 3--2 == 5 && 3- -2 == 5 && --2 == 2;
@group(0) @binding(0) var<storage, read_write> o: i32;
@compute @workgroup_size(1) fn main() {
  var a = 3;
  let b = 2;
  a--;
  o = a--b + a- -b + --b;
}
