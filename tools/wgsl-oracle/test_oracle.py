"""What the oracle is made of: reading programs out of C++ sources, tokens, mutants, reduction,
verdicts and their grouping. Neither shader-tool nor Dawn is run here."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mutate  # noqa: E402
import oracle  # noqa: E402
import reduce  # noqa: E402
import sources  # noqa: E402
import judges  # noqa: E402
import mutate_classes  # noqa: E402
from judges import Dawn, Ours, first_error  # noqa: E402
from wgsl_tokens import (entry_points, join_pieces, line_of, overrides, pieces, split_blanks, split_lines,  # noqa: E402
                         strip_blanks, strip_comments, tokenize)


def needs_tool(present, reason):
    """Skips a test class for a missing tool, as the C++ tests' QUORVEL_SKIP_MISSING does: under
    CI (CI=true) the set-up should have provided it, so its tests fail instead."""
    if present:
        return lambda cls: cls
    if os.environ.get("CI") == "true":
        def failing(cls):
            def setUp(self):
                self.fail(f"missing under CI (CI=true), so this fails instead of skipping: {reason}")
            cls.setUp = setUp
            return cls
        return failing
    return unittest.skip(f"missing: {reason}")


class CppLiterals(unittest.TestCase):
    def test_literals_as_the_compiler_reads_them(self):
        cases = [
            ("adjacent, comments between", 'f("fn a" /* "x" */ "() {}"\n  // y\n  "!");', ["fn a() {}!"]),
            ("escapes", r'"a\n\t\"b\\\x41\101\0"', ['a\n\t"b\\AA\0']),
            ("raw with a delimiter", 'R"wgsl(x )" y)wgsl"', ['x )" y']),
            ("raw then plain joined", 'R"(a\n)" "b"', ["a\nb"]),
            ("prefixed", 'u8"abc" L"d"', ["abcd"]),
            ("character literal holding a quote", "c = '\"'; s = \"z\";", ["z"]),
            ("quote in a comment", '// "no"\n/* "no" */ "yes"', ["yes"]),
            ("digit separators", 'int n = 1\'000\'000; "s"', ["s"]),
            ("apart by code", '"a", "b"', ["a", "b"]),
            ("identifier ending in R", 'fooR + "q"', ["q"]),
            # A long run of blanks before code between two literals once took exponential time.
            ("apart by code after many blanks", '"a"' + " \n" * 40 + 'x "b"', ["a", "b"]),
            ("a comment left open between", '"a" /* "b"', ["a"]),
        ]
        for name, src, want in cases:
            with self.subTest(name):
                self.assertEqual([t for _, t in sources.cpp_string_literals(src)], want)

    def test_line_of_each_literal(self):
        got = sources.cpp_string_literals('x\n\n"a"\n  "b"\n;\n"c"')
        self.assertEqual(got, [(3, "ab"), (6, "c")])

    def test_what_counts_as_a_program(self):
        cases = [
            ("fn f() {}", True, False),
            ("expected ';' after fn", False, False),
            ("#import a::b\nfn f() {}", True, True),
            ("fn f() { a::b(); }", True, True),
            ("  #define X\nfn f() {}", True, True),
            ("fn f() { let x = 1 /* # not a directive */; }", True, False),
        ]
        for text, program, skipped in cases:
            with self.subTest(text):
                self.assertEqual(sources.looks_like_program(text), program)
                self.assertEqual(sources.skipped(text), skipped)


class Tokens(unittest.TestCase):
    def test_kinds_and_texts(self):
        toks = tokenize("let x=0x1p4+1e-3f*.5-1u; a>>=b; /* a /* nested */ c */ // d\nfn")
        self.assertEqual([t.text for t in toks],
                         ["let", "x", "=", "0x1p4", "+", "1e-3f", "*", ".5", "-", "1u", ";", "a", ">>=", "b", ";", "fn"])
        self.assertEqual([t.kind for t in toks][:4], ["keyword", "ident", "op", "number"])

    def test_any_text_tokenizes(self):
        for text in ["\u0663\u0664 x", "\x00\xff@@", "/* open", "0x", "1e", "\"'`$"]:
            with self.subTest(repr(text)):
                toks = tokenize(text)
                self.assertEqual(join_pieces(pieces(text), range(len(pieces(text)))), text)
                self.assertTrue(all(t.text for t in toks))

    def test_pieces_rebuild_the_text(self):
        text = "  fn f() {\n  // c\n  return; }\n"
        ps = pieces(text)
        self.assertEqual(join_pieces(ps, range(len(ps))), text)
        # Dropping 'f' must not glue 'fn' to '('; dropping '(' must not glue names.
        words = [p[1] for p in ps]
        keep = [i for i, w in enumerate(words) if w != "return"]
        self.assertNotIn("return", join_pieces(ps, keep))
        ps2 = pieces("a+b")
        self.assertEqual(join_pieces(ps2, [0, 2, 3]), "a b")

    def test_identifiers_are_xid_start_then_xid_continue(self):
        cases = [
            ("\u00e9t\u00e9", [("ident", "\u00e9t\u00e9")]),
            ("a\u0663 _\u0301", [("ident", "a\u0663"), ("ident", "_\u0301")]),
            ("a\u20acb", [("ident", "a"), ("other", "\u20ac"), ("ident", "b")]),  # a symbol
            ("\u0301a", [("other", "\u0301"), ("ident", "a")]),  # a combining mark first
            ("a\u00a0b", [("ident", "a"), ("other", "\u00a0"), ("ident", "b")]),  # no WGSL blank
            ("a\u2028b\u0085c\u200ed", [("ident", "a"), ("ident", "b"), ("ident", "c"), ("ident", "d")]),
        ]
        for text, want in cases:
            with self.subTest(repr(text)):
                self.assertEqual([(t.kind, t.text) for t in tokenize(text)], want)

    def test_line_comments_end_at_every_line_break(self):
        for brk in ["\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029"]:
            with self.subTest(repr(brk)):
                self.assertEqual([t.text for t in tokenize("// c" + brk + "fn", comments=True)], ["// c", "fn"])
                self.assertEqual(strip_comments("a // c" + brk + "b"), "a  " + brk + "b")
        # U+200E is blank but breaks no line; U+001C breaks a Python line but no WGSL one.
        for other in ["\u200e", "\x1c"]:
            with self.subTest(repr(other)):
                self.assertEqual([t.kind for t in tokenize("// c" + other + "fn", comments=True)], ["comment"])

    def test_lines_and_blanks_are_wgsl_ones(self):
        text = "a\rb\r\nc\u2028d\x1ce\u00a0f"
        self.assertEqual(split_lines(text), ["a", "b", "c", "d\x1ce\u00a0f"])
        self.assertEqual("".join(split_lines(text, keepends=True)), text)
        self.assertEqual([line_of(text, text.index(c)) for c in "abcdf"], [1, 2, 3, 4, 4])
        self.assertEqual(strip_blanks("\u200e\u0085 x\u00a0\u2029"), "x\u00a0")
        self.assertEqual(split_blanks("a\u200fb\u00a0c\x1cd"), ["a", "b\u00a0c\x1cd"])

    def test_strip_comments(self):
        self.assertEqual(strip_comments("a /* x /* y */ z */ b // c\nd").split(), ["a", "b", "d"])

    def test_entry_points(self):
        text = ("@compute @workgroup_size(8, 1) fn main() {}\n@vertex\nfn vs() -> @builtin(position) vec4f {}\n"
                "fn helper() {}\n@fragment fn fs() {}")
        self.assertEqual(entry_points(text), [("compute", "main"), ("vertex", "vs"), ("fragment", "fs")])

    def test_overrides_and_the_keys_pipelines_name_them_by(self):
        text = ("@id(7) override gain: f32 = 2.0;\noverride count: u32;\n@id( 3u ) override on: bool;\n"
                "override scaled = gain * 2.0;\nfn f() { let override_like = 1; }\nstruct S { a: f32 }\n"
                "@must_use @id(9)\noverride late: i32;")
        self.assertEqual(overrides(text), [("7", "f32", True), ("count", "u32", False), ("3", "bool", False),
                                           ("scaled", "", True), ("9", "i32", False)])


PROGRAM = """struct S { a: f32, b: vec4<f32> }
@group(0) @binding(0) var<storage, read_write> out: array<f32, 4>;
fn helper(x: f32) -> f32 { return min(x, 1.0) * 2.0; }
@compute @workgroup_size(1) fn main() {
  var s: S;
  for (var i = 0u; i < 4u; i++) { out[i] = helper(f32(i)) + s.a; }
  let v = vec3<f32>(1.0) >> vec3<u32>(1u);
}
"""


class Mutants(unittest.TestCase):
    def test_reproducible_from_the_seed(self):
        a = mutate.mutants(1, "p.wgsl", PROGRAM, 40)
        self.assertEqual(a, mutate.mutants(1, "p.wgsl", PROGRAM, 40))
        self.assertNotEqual(a, mutate.mutants(2, "p.wgsl", PROGRAM, 40))
        self.assertNotEqual(a, mutate.mutants(1, "q.wgsl", PROGRAM, 40))
        codes = [c for c, _ in a]
        self.assertEqual(len(codes), 40)
        self.assertEqual(len(set(codes)), 40)
        self.assertNotIn(PROGRAM, codes)

    def test_every_mutator_finds_something_to_change(self):
        toks = tokenize(PROGRAM)
        for m, _ in mutate.MUTATORS:
            with self.subTest(m.__name__):
                import random

                made = m(random.Random(3), PROGRAM, toks)
                self.assertIsNotNone(made)
                self.assertNotEqual(made[0], PROGRAM)

    def test_lines_are_those_wgsl_breaks(self):
        import random

        # Each line ends at a lone CR: deleting one keeps its break and the other line.
        text = "const a = 1;\rconst b = 2;\u2028const c = 3;"
        seen = set()
        for seed in range(12):
            made = mutate.delete_line(random.Random(seed), text, tokenize(text))
            self.assertIsNotNone(made)
            seen.add(made[0])
        self.assertEqual(seen, {"\rconst b = 2;\u2028const c = 3;", "const a = 1;\r\u2028const c = 3;",
                                "const a = 1;\rconst b = 2;\u2028"})
        text = "\r\u2029fn f() {}"
        made = mutate.insert_statement(random.Random(0), text, tokenize(text))
        self.assertIn("on line 3", made[1])

    def test_a_piece_goes_after_the_directives_and_where_it_is_asked(self):
        import random

        text = "enable f16;\ndiagnostic(off, derivative_uniformity);\nfn f() { let a = 1; }\nstruct S { a: f32 }\n"
        toks = tokenize(text)
        cases = [
            ("body", "fn f() { oracle(); let a = 1; }"),
            ("compute", "@compute @workgroup_size(1) fn oracle_cs() { oracle(); }"),
            ("fragment", "@fragment fn oracle_fs() { oracle(); }"),
            ("vertex", "@vertex fn oracle_vs() -> @builtin(position) vec4<f32> { oracle(); return vec4<f32>(); }"),
        ]
        for where, want in cases:
            with self.subTest(where):
                got = mutate_classes.add_piece(random.Random(1), text, toks, "var<private> oracle_a: i32;",
                                               "oracle();", where, "enable subgroups;")
                self.assertTrue(got.startswith("enable subgroups;\nenable f16;\ndiagnostic(off, derivative_uniformity);"
                                               "\nvar<private> oracle_a: i32;\n"), got)
                self.assertIn(want, got)
                self.assertEqual(got.count("oracle();"), 1)
        # A text without functions gets the statement in an entry point of its own.
        self.assertIn("fn oracle_cs() { x(); }", mutate_classes.add_piece(random.Random(1), "const c = 1;",
                                                                         tokenize("const c = 1;"), "", "x();", "body"))

    def test_texture_calls_cover_the_table(self):
        shapes = {t[0]: t for t in mutate_classes.TEXTURES}
        for builtin in mutate_classes.TEXTURE_BUILTINS:
            for shape in mutate_classes.TEXTURES:
                with self.subTest(f"{builtin} on {shape[0]}"):
                    self.assertTrue(mutate_classes.texture_call(builtin, *shape).startswith(builtin.split()[0] + "("))
        cases = [
            ("textureSampleGrad", "texture_cube_array<f32>",
             "textureSampleGrad(oracle_t, oracle_s, vec3f(0.5), 0i, vec3f(0.1), vec3f(0.1))"),
            ("textureSampleGrad", "texture_1d<f32>", "textureSampleGrad(oracle_t, oracle_s, 0.5, 0.0, 0.0)"),
            ("textureLoad", "texture_storage_2d<r32float, read>", "textureLoad(oracle_t, vec2i(0))"),
            ("textureLoad", "texture_2d_array<f32>", "textureLoad(oracle_t, vec2i(0), 0i, 0i)"),
            ("textureSampleLevel", "texture_depth_2d", "textureSampleLevel(oracle_t, oracle_s, vec2f(0.5), 0i)"),
            ("textureGather", "texture_2d<f32>", "textureGather(0, oracle_t, oracle_s, vec2f(0.5))"),
            ("textureGather", "texture_depth_cube", "textureGather(oracle_t, oracle_s, vec3f(0.5))"),
        ]
        for builtin, ty, want in cases:
            with self.subTest(want):
                self.assertEqual(mutate_classes.texture_call(builtin, *shapes[ty]), want)

    def test_template_brackets_are_no_operators(self):
        toks = tokenize(PROGRAM)
        brackets = {toks[i].text for i in mutate._template_brackets(toks)}
        ops = [toks[i] for i in range(len(toks)) if toks[i].text in (">>", "<", ">") and i not in mutate._template_brackets(toks)]
        self.assertEqual(brackets, {"<", ">"})
        # The comparison in the for header and the shift stay operators.
        self.assertEqual(sorted(t.text for t in ops), ["<", ">>"])

    def test_statements_leave_out_for_headers(self):
        toks = tokenize(PROGRAM)
        stmts = [PROGRAM[toks[a].start : toks[b].end] for a, b in mutate._statements(toks)]
        self.assertIn("var s: S;", stmts)
        self.assertIn("out[i] = helper(f32(i)) + s.a;", stmts)
        self.assertFalse(any(s.startswith("for") or s.startswith("var i") for s in stmts))


class Reduction(unittest.TestCase):
    def test_keeps_only_what_the_property_needs(self):
        # A stand-in disagreement: braces balanced and a call of helper left with a literal.
        def holds(t):
            return t.count("{") == t.count("}") and "helper(" in t and "2.0" in t

        got = reduce.reduce_program(PROGRAM, holds)
        self.assertTrue(holds(got))
        self.assertLessEqual(len(tokenize(got)), len(tokenize("helper( 2.0")) + 2)

    def test_ddmin_is_one_minimal(self):
        need = {3, 17, 18}
        got = reduce.ddmin(list(range(40)), lambda xs: need <= set(xs), reduce.Budget(10000))
        self.assertEqual(sorted(got), sorted(need))

    def test_stops_at_the_budget(self):
        calls = []

        def holds(xs):
            calls.append(1)
            return True

        reduce.ddmin(list(range(1000)), holds, reduce.Budget(5))
        self.assertLessEqual(len(calls), 5)

    def test_stops_at_the_time_budget(self):
        now = [0.0]
        budget = reduce.Budget(1000, seconds=5, clock=lambda: now[0])
        calls = []

        def holds(xs):
            calls.append(1)
            now[0] += 1
            return False

        reduce.ddmin(list(range(100)), holds, budget)
        self.assertEqual(len(calls), 5)

    def test_declarations(self):
        parts = reduce.declarations("struct S { a: f32 }\nvar<private> x: f32;\nfn f() { let a = 1; }\n")
        self.assertEqual([p.strip()[:6] for p in parts], ["struct", "var<pr", "fn f()", ""])


def ours(ok, error="", **more):
    return dict(ok=ok, error=error, **more)


IFACE = "entry compute main workgroup_size 1,1,1\n  resource @group(0) @binding(0) <uniform> vec4<f32>\n"


def pipe(entry="main", spv=True, error="", val=None):
    p = {"stage": "compute", "entry": entry, "spv": {"ok": spv, **({"error": error} if error else {})}}
    if val is not None:
        p["spirv_val"] = val
    return p


class Verdicts(unittest.TestCase):
    def test_kinds(self):
        good = {"interface": IFACE, "wgsl": {"ok": True, "interface": IFACE},
                "pipelines": [pipe(val={"ok": True})]}
        dawn_ok = {"ok": True, "errors": [], "pipeline": [{"entry": "main", "ok": True}]}
        dawn_no = {"ok": True, "errors": [], "pipeline": [{"entry": "main", "ok": False, "error": "too big"}]}
        cases = [
            ("agree valid", ours(True, **good), dawn_ok, ("agree", "")),
            ("agree invalid", ours(False, "x"), {"ok": False, "errors": ["1:2 y"]}, ("agree", "")),
            ("accepted here", ours(True), {"ok": False, "errors": ["3:4 bad thing"]}, ("accepted-here", "bad thing")),
            ("refused here", ours(False, "no"), {"ok": True, "errors": []}, ("refused-here", "no")),
            ("crash", ours(False, "killed by signal 6", crash=True), {"ok": True, "errors": []},
             ("crash-here", "killed by signal 6")),
            ("writer crash", ours(True, pipelines=[{"entry": "main", "spv": {"ok": False, "crash": True, "error": "sig"}}]),
             dawn_ok, ("crash-here", "spv: sig")),
            ("spirv-val", ours(True, pipelines=[pipe(val={"ok": False, "error": "line 3: id"})]), dawn_ok,
             ("spirv-invalid", "line 3: id")),
            ("spirv-val refuses a module of a program Dawn refuses",
             ours(True, pipelines=[pipe(val={"ok": False, "error": "nesting"})]), {"ok": False, "errors": ["1:1 limit"]},
             ("spirv-invalid", "nesting")),
            ("both refuse the pipeline", ours(True, pipelines=[pipe(spv=False, error="division by zero")]), dawn_no,
             ("agree", "")),
            ("our writer refuses a pipeline Dawn makes", ours(True, pipelines=[pipe(spv=False, error="f16")]), dawn_ok,
             ("pipeline-refused-here", "f16 (compute pipeline)")),
            ("Dawn refuses a pipeline our writer writes", ours(True, pipelines=[pipe(val={"ok": True})]), dawn_no,
             ("pipeline-accepted-here", "too big")),
            ("the right entry point's pipeline", ours(True, pipelines=[pipe("a", val={"ok": True}),
                                                                       pipe("b", spv=False, error="nope")]),
             {"ok": True, "errors": [], "pipeline": [{"entry": "a", "ok": True}, {"entry": "b", "ok": False, "error": "x"}]},
             ("agree", "")),
            ("without Dawn's pipelines only spirv-val counts", ours(True, pipelines=[pipe(spv=False, error="f16")]),
             {"ok": True, "errors": []}, ("agree", "")),
            ("dawn crash", ours(True), {"ok": False, "crash": True, "errors": ["Dawn crashed"]},
             ("dawn-crash", "Dawn crashed")),
            ("WGSL writer refuses", ours(True, wgsl={"ok": False, "error": "cannot spell"}), {"ok": True, "errors": []},
             ("wgsl-refused", "cannot spell")),
            ("written WGSL refused", ours(True, wgsl={"ok": True}),
             {"ok": True, "errors": [], "rewritten": {"ok": False, "errors": ["2:3 division by zero"]}},
             ("rewritten-refused", "division by zero")),
            ("written WGSL loses a binding", ours(True, interface=IFACE,
                                                  wgsl={"ok": True, "interface": IFACE.splitlines()[0] + "\n"}),
             {"ok": True, "errors": []},
             ("rewritten-differs", "-resource @group(0) @binding(0) <uniform> vec4<f32>")),
            ("written WGSL has another interface", ours(True, interface=IFACE,
                                                        wgsl={"ok": True, "interface": IFACE.replace("1,1,1", "2,1,1")}),
             {"ok": True, "errors": []},
             ("rewritten-differs", "-entry compute main workgroup_size 1,1,1 +entry compute main workgroup_size 2,1,1")),
            ("our front end refuses the written WGSL", ours(True, interface=IFACE,
                                                            wgsl={"ok": True, "interface": "refused: bad name"}),
             {"ok": True, "errors": []}, ("rewritten-differs", "our front end refuses the written text: bad name")),
        ]
        for name, o, d, want in cases:
            with self.subTest(name):
                self.assertEqual(oracle.classify(o, d), want)

    def test_interface_differences(self):
        a = "entry vertex v\n  in @location(0) vec4<f32>\n  out @builtin(position) vec4<f32>\n"
        cases = [
            (a, a, ""),
            (a, a + "  resource @group(0) @binding(1) <handle> sampler\n", "+resource @group(0) @binding(1) <handle> sampler"),
            (a, a.replace("location(0)", "location(1)"), "-in @location(0) vec4<f32> +in @location(1) vec4<f32>"),
            (a + "entry fragment f\n", a, "-entry fragment f"),
        ]
        for before, after, want in cases:
            with self.subTest(want):
                self.assertEqual(oracle.interface_difference(before, after), want)

    def test_pipelines_from_the_interface(self):
        text = ("entry vertex vs\n  in @location(0) vec4<f32>\n  in @location(3) u32\n  out @builtin(position) vec4<f32>\n"
                "entry fragment fs\n  in @builtin(position) vec4<f32>\n  in @location(1) interpolation flat vec2<i32>\n"
                "  in @location(2) interpolation linear sampling centroid f16\n  out @builtin(frag_depth) f32\n"
                "  out @location(0) @blend_src(1) vec4<f32>\n  out @location(0) @blend_src(0) vec4<f32>\n"
                "entry compute cs workgroup_size 1,1,1\n")
        vs, fs, cs = judges.pipelines(text, {"k": 1})
        self.assertEqual(vs, {"stage": "vertex", "entry": "vs", "constants": {"k": 1},
                              "inputs": [{"location": 0, "kind": "f"}, {"location": 3, "kind": "u"}], "outputs": []})
        self.assertEqual(fs["outputs"], [{"location": 0, "kind": "f", "blend_src": 1},
                                         {"location": 0, "kind": "f", "blend_src": 0}])
        self.assertTrue(fs["depth"])
        self.assertEqual(fs["partner"],
                         "enable f16;\nstruct O { @builtin(position) p: vec4<f32>, @location(1u) @interpolate(flat) "
                         "v1: vec2<i32>, @location(2u) @interpolate(linear, centroid) v2: f16 }\n"
                         "@vertex fn main() -> O { return O(); }\n")
        self.assertEqual(cs, {"stage": "compute", "entry": "cs", "constants": {"k": 1}, "inputs": [], "outputs": []})
        self.assertEqual(judges.interface_entries(text), [("vertex", "vs"), ("fragment", "fs"), ("compute", "cs")])

    def test_override_values(self):
        text = "override a: u32;\noverride b: f32 = 1.0;\n@id(4) override c: bool;\noverride d: i32;"
        got = oracle.override_values(7, text)
        self.assertEqual(sorted(got), ["4", "a", "d"])
        self.assertIn(got["4"], (0, 1))
        self.assertEqual(got, oracle.override_values(7, text))
        # The same override keeps its value in a smaller text, so that reductions keep it.
        self.assertEqual(oracle.override_values(7, "override d: i32;"), {"d": got["d"]})
        seen = {oracle.override_values(seed, text)["a"] for seed in range(40)}
        self.assertGreater(len(seen), 3)

    def test_group_keys(self):
        self.assertEqual(oracle.normalize("array count (60000) must be less than 65536"),
                         "array count (N) must be less than N")
        self.assertEqual(oracle.normalize("no overload for 'min(f32, i32)' at 1.5e3"), "no overload for '_' at N")
        self.assertEqual(oracle.normalize("line 12: ID %23 and %main"), "line N: ID %_ and %_")
        self.assertEqual(oracle.normalize("an array's count in 'f'"), "an array's count in '_'")
        # A written text's other interface: grouped by the kind of fact, not its type.
        cases = [
            ("-resource @group(3) @binding(0) <handle> texture 2d depth", "-resource @group(N) @binding(N) <handle>"),
            ("-resource @group(0) @binding(1) <storage, read> array<u32, runtime, stride 4>",
             "-resource @group(N) @binding(N) <storage, read>"),
            ("-in @location(0) interpolation flat u32 +in @location(1) interpolation flat u32",
             "-in @location(N) +in @location(N)"),
            ("-entry compute main workgroup_size 1,1,1 +entry compute main workgroup_size 2,1,1",
             "-entry compute main workgroup_size N,N,N +entry compute main workgroup_size N,N,N"),
        ]
        for message, key in cases:
            with self.subTest(message):
                self.assertEqual(oracle.group_key("rewritten-differs", message), key)
        self.assertEqual(oracle.group_key("accepted-here", "x in @location(0) y"), "x in @location(N) y")

    def test_first_error_of_each_tool(self):
        rendered = ("error: no definition in scope for identifier: 'y'\n  ┌─ a.wgsl:1:24\n  │\n"
                    "1 │ fn f() -> f32 { return y; }\n")
        self.assertEqual(first_error(rendered), "no definition in scope for identifier: 'y'")
        self.assertEqual(first_error("\x1b[1;31merror\x1b[0m: coloured\n"), "coloured")
        wrapped = ("error: Function [1] 'f' is invalid\n  ┌─ a.wgsl:1:1\n  │ Function [1] 'f' is invalid\n  │\n"
                   "  = Return and discard are not allowed in a continuing block\n\nerror: later\n  = other\n")
        self.assertEqual(first_error(wrapped),
                         "Function [1] 'f' is invalid: Return and discard are not allowed in a continuing block")
        self.assertEqual(first_error("a.wgsl: spv back error: f16 is not supported\n"), "f16 is not supported")
        self.assertEqual(first_error("error: line 0: Invalid SPIR-V header.\n"), "line 0: Invalid SPIR-V header.")

    def test_report_lines_stay_text(self):
        self.assertEqual(oracle.printable("a\x00b\tc\u200ed"), "a\\x00b\tc\\u200ed")

    def test_known_differences(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "k.txt")
            with open(path, "w") as f:
                f.write("# comment\n\naccepted-here ^array count .* less than 65536$ :: Dawn's cap\n")
            known = oracle.load_known(path)
            self.assertEqual(oracle.known_reason(known, "accepted-here", "array count (9) must be less than 65536"),
                             "Dawn's cap")
            self.assertIsNone(oracle.known_reason(known, "refused-here", "array count (9) must be less than 65536"))
            for bad in ("accepted-here no reason\n", "sideways x :: y\n"):
                with open(path, "w") as f:
                    f.write(bad)
                with self.assertRaises(SystemExit):
                    oracle.load_known(path)

    def test_a_failing_report_ends_with_its_unknown_groups(self):
        groups = [{"id": "refused-here-001", "kind": "refused-here", "count": 2, "key": "why N", "known": None},
                  {"id": "accepted-here-002", "kind": "accepted-here", "count": 5, "key": "cap", "known": "Dawn's"},
                  {"id": "dawn-crash-003", "kind": "dawn-crash", "count": 1, "key": "crash", "known": None}]
        self.assertEqual(oracle.unknown_tail(groups),
                         ["\nwgsl-oracle: 1 group not in the known list:", "  [refused-here-001] x2  why N"])
        self.assertEqual(oracle.unknown_tail(groups[1:]), [])

    def test_the_tree_list_parses(self):
        self.assertTrue(oracle.load_known(os.path.join(oracle.HERE, "known-differences.txt")))

    def test_override_errors_are_known_for_render_pipelines_only(self):
        known = oracle.load_known(os.path.join(oracle.HERE, "known-differences.txt"))
        message = "an expression in 'fs' is invalid with the override 'o': integer division by zero"
        for stage, listed in (("fragment", True), ("vertex", True), ("compute", False)):
            with self.subTest(stage):
                reason = oracle.known_reason(known, "pipeline-refused-here", f"{message} ({stage} pipeline)")
                self.assertEqual(reason is not None, listed)


# Stand-ins for Dawn's script and shader-tool, so the plumbing around them (restarts, lines that
# are no answer, crashes, the spirv-val step) is tested without either.
FAKE_DAWN = r"""
import readline from 'node:readline';
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  const { name, code, pipelines } = JSON.parse(line);
  if (code.includes('die')) process.exit(3);
  process.stdout.write('warning:\n  something Dawn logs by itself\n');
  const ok = !code.includes('bad');
  const out = { name, ok, errors: ok ? [] : ['1:2 bad thing'] };
  // A pipeline is refused when the program needs the constant o to be 3 and it is not.
  if (pipelines) out.pipeline = pipelines.map((p) => (code.includes('needs_o') && (p.constants || {}).o !== 3
    ? { entry: p.entry, ok: false, error: 'no value for o' } : { entry: p.entry, ok: true }));
  process.stdout.write(JSON.stringify(out) + '\n');
}
"""

FAKE_TOOL = """#!/bin/sh
# validate|interface [--capabilities L] FILE | spv FILE [--override K=V]... [--stage S --entry E] -o OUT | wgsl FILE
cmd=$1; shift
[ "$1" = --capabilities ] && shift 2
while [ "$1" = --override ]; do overrides="$overrides $2"; shift 2; done
f=$1
if grep -q abort "$f"; then kill -ABRT $$; fi
if grep -q refuse "$f"; then echo "error: refused here" >&2; echo "  = because" >&2; exit 1; fi
if [ "$cmd" = interface ]; then
  if grep -q '@compute' "$f"; then echo "entry compute main workgroup_size 1,1,1"; fi
  if grep -q 'binding' "$f"; then echo "  resource @group(0) @binding(0) <uniform> f32"; fi
fi
if [ "$cmd" = wgsl ]; then
  if grep -q nowgsl "$f"; then echo "$f: wgsl back error: cannot spell" >&2; exit 1; fi
  # The writer drops the binding of a program that asks for it.
  if grep -q dropbinding "$f"; then sed 's/binding//g' "$f"; else cat "$f"; fi
fi
if [ "$cmd" = spv ]; then
  out=$(eval echo \${$#})
  if grep -q nospv "$f"; then echo "$f: spv back error: cannot write" >&2; exit 1; fi
  if grep -q needs_o "$f"; then
    case "$overrides" in *o=3*) ;; *) echo "$f: spv back error: the override 'o' has no value" >&2; exit 1;; esac
  fi
  if grep -q badspv "$f"; then printf 'x' > "$out"; else printf 'ok' > "$out"; fi
fi
exit 0
"""

FAKE_SPIRV_VAL = """#!/bin/sh
# --target-env vulkan1.3 FILE
if [ "$(cat "$3")" = x ]; then echo "error: line 0: Invalid SPIR-V header." >&2; exit 1; fi
exit 0
"""


@needs_tool(shutil.which("node"), "node is not installed")
class DawnProcess(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.script = os.path.join(self.dir, "fake.mjs")
        with open(self.script, "w") as f:
            f.write(FAKE_DAWN)
        self.dawn = Dawn(self.script, timeout=10)

    def tearDown(self):
        self.dawn.close()
        shutil.rmtree(self.dir)

    def test_answers_past_its_own_logging(self):
        self.assertEqual(self.dawn.judge("fn f() {}"), {"ok": True, "errors": []})
        self.assertEqual(self.dawn.judge("bad"), {"ok": False, "errors": ["1:2 bad thing"]})
        got = self.dawn.judge("fn main() {}", [{"stage": "compute", "entry": "main"}])
        self.assertEqual(got["pipeline"], [{"entry": "main", "ok": True}])

    def test_a_crash_is_a_verdict_and_the_next_program_gets_a_new_process(self):
        self.assertTrue(self.dawn.judge("fn f() {}")["ok"])
        crashed = self.dawn.judge("die")
        self.assertTrue(crashed["crash"])
        self.assertFalse(crashed["ok"])
        self.assertEqual(self.dawn.judge("fn g() {}"), {"ok": True, "errors": []})


class OursProcess(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        tool = self._script("shader-tool", FAKE_TOOL)
        val = self._script("spirv-val", FAKE_SPIRV_VAL)
        self.ours = Ours(tool, val, "multisampled_shading", self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def _script(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
        return path

    def test_verdicts(self):
        entry = "@compute @workgroup_size(1) fn main() {}\n"
        iface = "entry compute main workgroup_size 1,1,1\n"
        written = {"ok": True, "text": entry, "interface": iface}
        pipeline = {"stage": "compute", "entry": "main", "spv": {"ok": True}, "spirv_val": {"ok": True}}
        cases = [
            ("accepted, SPIR-V valid", entry, {}, {"ok": True, "interface": iface, "wgsl": written, "pipelines": [pipeline]}),
            ("no entry point, no SPIR-V", "fn f() {}", {},
             {"ok": True, "interface": "", "wgsl": {"ok": True, "text": "fn f() {}", "interface": ""}, "pipelines": []}),
            ("refused", "// refuse\n" + entry, {}, {"ok": False, "error": "refused here"}),
            ("writer refuses", "// nospv\n" + entry, {},
             {"ok": True, "interface": iface, "wgsl": dict(written, text="// nospv\n" + entry),
              "pipelines": [{"stage": "compute", "entry": "main", "spv": {"ok": False, "error": "cannot write"}}]}),
            ("the pipeline's override values reach the writer", "// needs_o\n" + entry, {"o": 3},
             {"ok": True, "interface": iface, "wgsl": dict(written, text="// needs_o\n" + entry),
              "pipelines": [pipeline]}),
            ("WGSL writer refuses", "// nowgsl\n" + entry, {},
             {"ok": True, "interface": iface, "wgsl": {"ok": False, "error": "cannot spell"}, "pipelines": [pipeline]}),
            ("spirv-val refuses", "// badspv\n" + entry, {},
             {"ok": True, "interface": iface, "wgsl": dict(written, text="// badspv\n" + entry),
              "pipelines": [dict(pipeline, spirv_val={"ok": False, "error": "line 0: Invalid SPIR-V header."})]}),
        ]
        for name, code, constants, want in cases:
            with self.subTest(name):
                self.assertEqual(self.ours.judge(code, constants=constants), want)
        crashed = self.ours.judge("// abort\n" + entry)
        self.assertTrue(crashed["crash"])
        self.assertIn("signal 6", crashed["error"])
        # Every file in flight is gone afterwards.
        self.assertEqual(sorted(os.listdir(self.dir)), ["shader-tool", "spirv-val"])

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_both_judges_compared(self):
        script = os.path.join(self.dir, "fake.mjs")
        with open(script, "w") as f:
            f.write(FAKE_DAWN)
        # A seed that gives o the value the fake writer and the fake Dawn want, then one that does not.
        good = next(s for s in range(100) if oracle.override_values(s, "override o: u32;")["o"] == 3)
        bad = next(s for s in range(100) if oracle.override_values(s, "override o: u32;")["o"] != 3)
        judge = oracle.Judge(self.ours, script, True, seed=good)
        try:
            entry = "@compute @workgroup_size(1) fn main() {}\n"
            cases = [
                ("agree", entry, ("agree", "")),
                ("a binding the writer drops", "// binding dropbinding\n" + entry,
                 ("rewritten-differs", "-resource @group(0) @binding(0) <uniform> f32")),
                ("an override without a value gets one for both", "override o: u32;\n// needs_o\n" + entry,
                 ("agree", "")),
            ]
            for name, code, want in cases:
                with self.subTest(name):
                    o, d = judge.both(code)
                    self.assertEqual(oracle.classify(o, d), want)
            # Without the value 3 for o, both refuse the pipeline: that is agreement too.
            judge.seed = bad
            self.assertEqual(oracle.classify(*judge.both("override o: u32;\n// needs_o\n" + entry)), ("agree", ""))
            self.assertEqual(oracle.classify(*judge.both("// needs_o\n" + entry)), ("agree", ""))
        finally:
            judge.close()


if __name__ == "__main__":
    unittest.main()
