#!/bin/sh
# Prints a compute shader with $1 private variables, each stored by its entry point.
awk -v n="$1" 'BEGIN {
  for (i = 0; i < n; i++) printf "var<private> p%d: i32;\n", i
  print "@compute @workgroup_size(1) fn main() {"
  for (i = 0; i < n; i++) printf "p%d = 1;\n", i
  print "}"
}'
