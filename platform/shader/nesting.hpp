// The nesting budget every stage shares. Lowering, validation, uniformity, both writers,
// layout_of and DerivedModule recurse over blocks, expressions and types; the front end
// refuses deeper text and the validator deeper modules (however they were made), so each
// recursive stage stays inside wgsl::kStackNeeded. The limits are counts rather than
// measures, so a module is taken or refused the same way on every build and thread.
#pragma once

namespace shader::nesting {

// The front end, in the text: braces in a function, its body included (each `else if` link
// counts as one, since the IR nests it in the else block before it); expression depth as
// lowering counts it; twice that while parsing, so the WGSL writer's parenthesised form of any
// accepted module (`-(x)`, `((a + b) + c)`) parses again.
inline constexpr int kBraces = 128;
inline constexpr int kExpression = 400;
inline constexpr int kParse = 2 * kExpression;

// The IR, as the validator measures it. Blocks: a function's body is 1, each block a
// statement holds one more; the front end's `for` takes three per brace, so what it makes
// stays well below. An expression's depth is 1 above its deepest operand; lowering adds a
// load or a conversion to a node at most. Composites: a vector or matrix is 1, an array 1
// above its element, a struct 1 above its deepest member (SPIR-V's and WGSL's 255).
inline constexpr int kBlocks = 4 * kBraces;
inline constexpr int kExpressionIr = kParse;
inline constexpr int kComposite = 255;

}  // namespace shader::nesting
