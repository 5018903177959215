"""One-change mutants of a WGSL program, each reproducible from (seed, program name, index).

Each mutator makes one edit aimed at a class of rules: operators and their overloads, built-in
functions' overloads, constructors and literal types, const-expression arguments, the grammar,
scopes and names, and entry-point interfaces; mutate_classes adds a piece written for one class
of rules the one-token edits seldom reach. A mutator that finds nothing to change returns None.
"""
import random

import mutate_classes
from wgsl_tokens import KEYWORDS, RESERVED, line_breaks, line_of, strip_blanks, tokenize

BINARY_OPS = "+ - * / % & | ^ << >> && || == != < > <= >=".split()
ASSIGN_OPS = "= += -= *= /= %= &= |= ^= <<= >>=".split()
UNARY_OPS = "- ! ~ & *".split()
LITERALS = (
    "1 1u 1i 1.0 1.0f 1f 1h 0.5 true false -1 0 0u 40 -40 1e40 0x7fffffff 0x80000000 4294967295u "
    "2147483648 -2147483648i 3.4028235e38 1e-50 0.0 65504h 256 1024 16384 1.5 0x1p4 -0.0"
).split()
TYPES = (
    "f32 i32 u32 bool f16 vec2 vec3 vec4 vec2f vec3f vec4f vec2i vec3u vec4h vec2<f32> vec3<i32> "
    "vec4<u32> vec2<bool> mat2x2 mat3x3 mat4x4 mat2x3 mat4x3 mat2x2f mat3x3f mat4x4f mat3x4<f32> "
    "array array<f32,4> array<i32> atomic<u32> atomic<i32> ptr<function,f32> sampler sampler_comparison "
    "texture_2d<f32> texture_2d_array<f32> texture_3d<f32> texture_cube<f32> texture_depth_2d "
    "texture_storage_2d<rgba8unorm,write> texture_multisampled_2d<f32>"
).split()
TYPE_WORDS = frozenset(t.split("<")[0] for t in TYPES)
BUILTIN_FUNCTIONS = (
    "abs min max clamp mix step smoothstep dot cross length distance normalize floor ceil round "
    "fract sqrt inverseSqrt pow exp exp2 log log2 sin cos tan atan2 select all any arrayLength "
    "countOneBits reverseBits firstLeadingBit extractBits insertBits dpdx dpdy fwidth textureSample "
    "textureSampleLevel textureLoad textureStore textureDimensions atomicAdd atomicLoad atomicStore "
    "pack4x8snorm unpack4x8unorm bitcast transpose determinant modf frexp ldexp saturate sign trunc "
    "fma faceForward reflect refract workgroupBarrier storageBarrier workgroupUniformLoad dot4U8Packed"
).split()
BUILTIN_SET = frozenset(BUILTIN_FUNCTIONS)
ATTR_NUMBERS = "0 1 2 3 7 15 16 31 32 40 -1 1u 1.0 64 256 1024 65536 0x7fffffff".split()
BUILTIN_VALUES = (
    "position vertex_index instance_index front_facing frag_depth sample_index sample_mask "
    "local_invocation_id local_invocation_index global_invocation_id workgroup_id num_workgroups "
    "subgroup_size subgroup_invocation_id clip_distances primitive_index"
).split()
INTERPOLATION = "flat linear perspective center centroid sample first either".split()
ADDRESS_SPACES = "function private workgroup uniform storage handle push_constant".split()
ACCESS_MODES = "read write read_write".split()
STAGES = "vertex fragment compute".split()
DECL_WORDS = "let var const override".split()
STATEMENTS = [
    "return;", "discard;", "continuing {}", "break;", "continue;", "break if true;", "loop {}",
    "let x = 1;", "var x: i32;", "_ = 1;", "workgroupBarrier();", "const_assert true;",
    "if true { return; }", "for (;;) {}", "while false {}", "switch 1 { default {} }", "{}", ";",
    "return 1;", "let _ = 0;", "x = 1;",
]
ATTRIBUTES = [
    "@invariant", "@must_use", "@const", "@location(0)", "@builtin(position)", "@interpolate(flat)",
    "@size(16)", "@align(16)", "@id(0)", "@diagnostic(off, derivative_uniformity)", "@group(0)",
    "@binding(0)", "@workgroup_size(1)", "@vertex", "@fragment", "@compute", "@blend_src(0)",
]
PREDECLARED = "f32 i32 vec2 array ptr sampler read write function private uniform storage min dot".split()


def _replace(text, tok, new):
    return text[: tok.start] + new + text[tok.end :]


def _insert(text, at, new):
    return text[:at] + new + text[at:]


def _depths(toks):
    """Brace depth before each token."""
    out = []
    d = 0
    for t in toks:
        out.append(d)
        if t.text == "{":
            d += 1
        elif t.text == "}":
            d -= 1
    return out


def _template_brackets(toks):
    """Indices of the '<', '>' and '>>' tokens that open or close template lists."""
    out = set()
    opened = []
    for i, t in enumerate(toks):
        if t.text == "<" and i > 0 and (toks[i - 1].text in TEMPLATED or toks[i - 1].text.startswith("texture_")):
            opened.append(i)
            out.add(i)
        elif t.text in (">", ">>") and opened:
            out.add(i)
            for _ in range(len(t.text)):
                if opened:
                    opened.pop()
        elif t.text in (";", "{", "}", "=", "(") and opened and t.text != "(":
            opened.clear()
    return out


TEMPLATED = TYPE_WORDS | {"var", "ptr", "array", "atomic", "bitcast", "vec2", "vec3", "vec4", "texture_storage_2d"}


def op_replace(rng, text, toks):
    brackets = _template_brackets(toks)
    cands = [t for i, t in enumerate(toks)
             if t.kind == "op" and (t.text in BINARY_OPS or t.text in ASSIGN_OPS) and i not in brackets]
    if not cands:
        return None
    t = rng.choice(cands)
    pool = ASSIGN_OPS if t.text in ASSIGN_OPS else BINARY_OPS + UNARY_OPS[:3]
    new = rng.choice([o for o in pool if o != t.text])
    return _replace(text, t, f" {new} "), f"operator {t.text} -> {new}"


def literal_replace(rng, text, toks):
    cands = [t for t in toks if t.kind == "number" or t.text in ("true", "false")]
    if not cands:
        return None
    t = rng.choice(cands)
    new = rng.choice([x for x in LITERALS if x != t.text])
    return _replace(text, t, new), f"literal {t.text} -> {new}"


def delete_token(rng, text, toks):
    if not toks:
        return None
    t = rng.choice(toks)
    return _replace(text, t, " "), f"delete '{t.text}'"


def _statements(toks):
    """(first, last) token indices of each statement ending in ';' inside a function body (the
    ';' of a for header excluded)."""
    out = []
    depth = parens = 0
    start = None
    for i, t in enumerate(toks):
        if t.text in ("{", "}"):
            depth += 1 if t.text == "{" else -1
            start = None
        elif t.text in ("(", ")"):
            parens += 1 if t.text == "(" else -1
        elif t.text == ";":
            if start is not None and depth > 0 and parens == 0:
                out.append((start, i))
            start = None
        elif start is None and depth > 0 and parens == 0:
            start = i
    return out


def duplicate_statement(rng, text, toks):
    stmts = _statements(toks)
    if not stmts:
        return None
    a, b = rng.choice(stmts)
    piece = text[toks[a].start : toks[b].end]
    return _insert(text, toks[b].end, " " + piece), f"duplicate '{piece[:40]}'"


def swap_identifiers(rng, text, toks):
    idents = [t for t in toks if t.kind == "ident"]
    for _ in range(8):
        if len(idents) < 2:
            return None
        a, b = rng.sample(idents, 2)
        if a.text != b.text:
            first, second = (a, b) if a.start < b.start else (b, a)
            out = text[: first.start] + second.text + text[first.end : second.start] + first.text + text[second.end :]
            return out, f"swap '{first.text}' and '{second.text}'"
    return None


def type_replace(rng, text, toks):
    cands = [t for t in toks if t.kind == "ident" and t.text in TYPE_WORDS]
    if not cands:
        return None
    t = rng.choice(cands)
    new = rng.choice([x for x in TYPES if x != t.text])
    return _replace(text, t, new), f"type {t.text} -> {new}"


def builtin_replace(rng, text, toks):
    cands = [t for i, t in enumerate(toks[:-1]) if t.text in BUILTIN_SET and toks[i + 1].text == "("]
    if not cands:
        return None
    t = rng.choice(cands)
    new = rng.choice([x for x in BUILTIN_FUNCTIONS if x != t.text])
    return _replace(text, t, new), f"built-in {t.text} -> {new}"


def attribute_value(rng, text, toks):
    cands = []
    for i, t in enumerate(toks):
        if t.text == "@" and i + 3 < len(toks) and toks[i + 2].text == "(":
            name, arg = toks[i + 1].text, toks[i + 3]
            if name in ("group", "binding", "location", "id", "size", "align", "workgroup_size", "blend_src"):
                cands.append((arg, ATTR_NUMBERS, name))
            elif name == "builtin":
                cands.append((arg, BUILTIN_VALUES, name))
            elif name == "interpolate":
                cands.append((arg, INTERPOLATION, name))
        if t.text == "@" and i + 1 < len(toks) and toks[i + 1].text in STAGES:
            cands.append((toks[i + 1], STAGES, "stage"))
        if t.text == "var" and i + 2 < len(toks) and toks[i + 1].text == "<":
            cands.append((toks[i + 2], ADDRESS_SPACES, "address space"))
        if t.kind == "ident" and t.text in ACCESS_MODES and i > 0 and toks[i - 1].text == ",":
            cands.append((t, ACCESS_MODES, "access mode"))
    if not cands:
        return None
    tok, pool, what = rng.choice(cands)
    new = rng.choice([x for x in pool if x != tok.text])
    return _replace(text, tok, new), f"{what} {tok.text} -> {new}"


def delete_attribute(rng, text, toks):
    cands = []
    for i, t in enumerate(toks):
        if t.text == "@" and i + 1 < len(toks):
            end = i + 1
            if end + 1 < len(toks) and toks[end + 1].text == "(":
                depth = 0
                for j in range(end + 1, len(toks)):
                    depth += toks[j].text == "("
                    depth -= toks[j].text == ")"
                    if depth == 0:
                        end = j
                        break
            cands.append((t.start, toks[end].end))
    if not cands:
        return None
    a, b = rng.choice(cands)
    return text[:a] + " " + text[b:], f"delete attribute {text[a:b]}"


def insert_attribute(rng, text, toks):
    # Before a declaration, a parameter or a member: after '(' or ',' or at a line's start.
    cands = [t for i, t in enumerate(toks) if t.text in ("fn", "var", "let", "const", "override", "struct")]
    cands += [toks[i + 1] for i, t in enumerate(toks[:-1]) if t.text in ("(", ",") and toks[i + 1].kind == "ident"]
    if not cands:
        return None
    t = rng.choice(cands)
    new = rng.choice(ATTRIBUTES)
    return _insert(text, t.start, new + " "), f"insert {new} before '{t.text}'"


def insert_statement(rng, text, toks):
    depth = _depths(toks)
    cands = [t.end for i, t in enumerate(toks) if t.text in ("{", ";") and depth[i] >= (1 if t.text == ";" else 0)]
    cands = [c for c in cands if c]
    if not cands:
        return None
    at = rng.choice(cands)
    new = rng.choice(STATEMENTS)
    line = line_of(text, at)
    return _insert(text, at, " " + new), f"insert '{new}' on line {line}"


def keyword_replace(rng, text, toks):
    cands = [t for t in toks if t.kind == "ident" or t.text in DECL_WORDS]
    if not cands:
        return None
    t = rng.choice(cands)
    if t.text in DECL_WORDS:
        pool = DECL_WORDS
    else:
        pool = rng.choice([sorted(KEYWORDS), RESERVED, PREDECLARED])
    new = rng.choice([x for x in pool if x != t.text])
    return _replace(text, t, new), f"name {t.text} -> {new}"


def delete_line(rng, text, toks):
    # WGSL's lines, so a line a lone CR or U+2028 ends is one line here too; its break stays.
    breaks = line_breaks(text)
    spans = list(zip([0] + [e for _, e in breaks], [s for s, _ in breaks] + [len(text)]))
    cands = [i for i, (s, e) in enumerate(spans) if strip_blanks(text[s:e])]
    if len(cands) < 2:
        return None
    i = rng.choice(cands)
    s, e = spans[i]
    removed = strip_blanks(text[s:e])
    return text[:s] + text[e:], f"delete line {i + 1} '{removed[:40]}'"


def _calls(toks):
    """(name index, [(first, last) token indices of each argument], closing index) of each call."""
    out = []
    for i, t in enumerate(toks[:-1]):
        if t.kind != "ident" or toks[i + 1].text != "(":
            continue
        depth = 0
        args = []
        start = i + 2
        for j in range(i + 1, len(toks)):
            x = toks[j].text
            if x in ("(", "[", "{"):
                depth += 1
            elif x in (")", "]", "}"):
                depth -= 1
                if depth == 0:
                    if j > start:
                        args.append((start, j - 1))
                    out.append((i, args, j))
                    break
            elif x == "," and depth == 1:
                args.append((start, j - 1))
                start = j + 1
            elif x == ";":
                break
    return out


def argument_count(rng, text, toks):
    """One argument fewer or one more, for built-in and constructor overloads."""
    calls = [c for c in _calls(toks) if c[1]]
    if not calls:
        return None
    name, args, close = rng.choice(calls)
    a, b = rng.choice(args)
    arg = text[toks[a].start : toks[b].end]
    if rng.random() < 0.5:
        # The argument and the comma beside it go.
        k = args.index((a, b))
        if len(args) == 1:
            cut = (toks[a].start, toks[b].end)
        elif k + 1 < len(args):
            cut = (toks[a].start, toks[args[k + 1][0]].start)
        else:
            cut = (toks[args[k - 1][1]].end, toks[b].end)
        return text[: cut[0]] + text[cut[1] :], f"drop argument '{arg[:30]}' of {toks[name].text}"
    at = toks[close].start
    return text[:at] + ", " + arg + text[at:], f"repeat argument '{arg[:30]}' of {toks[name].text}"


RUNTIME = "oracle_rt"


def literal_to_runtime(rng, text, toks):
    """A literal inside a function made a value only known when the shader runs, for the
    places that take const-expressions only."""
    depth = 0
    cands = []
    for t in toks:
        if t.text == "{":
            depth += 1
        elif t.text == "}":
            depth -= 1
        elif depth > 0 and t.kind == "number":
            cands.append(t)
    if not cands:
        return None
    t = rng.choice(cands)
    x = t.text.lower()
    hexa = x.startswith("0x")
    floating = ("." in x or "p" in x) if hexa else ("." in x or "e" in x or x[-1] in "fh")
    if x[-1] == "u":
        new = f"u32({RUNTIME})"
    elif floating:
        new = f"f32({RUNTIME})"
    else:
        new = RUNTIME
    out = _replace(text, t, new)
    return f"var<private> {RUNTIME}: i32 = 1;\n" + out, f"literal {t.text} -> {new} (a private variable)"


# (mutator, weight): the edits that most often keep a program parseable come more often.
MUTATORS = [
    (op_replace, 3), (literal_replace, 4), (delete_token, 2), (duplicate_statement, 2),
    (swap_identifiers, 2), (type_replace, 3), (builtin_replace, 3), (attribute_value, 3),
    (delete_attribute, 1), (insert_attribute, 1), (insert_statement, 2), (keyword_replace, 2),
    (delete_line, 1), (argument_count, 2), (literal_to_runtime, 2),
] + mutate_classes.MUTATORS


def mutants(seed, name, text, count):
    """Up to count distinct one-change mutants of text: [(code, description)], the same for
    the same seed, name and text."""
    rng = random.Random(f"{seed}:{name}")
    toks = tokenize(text)
    funcs = [m for m, _ in MUTATORS]
    weights = [w for _, w in MUTATORS]
    out = []
    seen = {text}
    tries = 0
    while len(out) < count and tries < count * 10:
        tries += 1
        mutator = rng.choices(funcs, weights)[0]
        made = mutator(rng, text, toks)
        if made is None or made[0] in seen:
            continue
        seen.add(made[0])
        out.append(made)
    return out
