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
from judges import Dawn, Ours, first_error  # noqa: E402
from wgsl_tokens import entry_points, join_pieces, pieces, strip_comments, tokenize  # noqa: E402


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

    def test_strip_comments(self):
        self.assertEqual(strip_comments("a /* x /* y */ z */ b // c\nd").split(), ["a", "b", "d"])

    def test_entry_points(self):
        text = ("@compute @workgroup_size(8, 1) fn main() {}\n@vertex\nfn vs() -> @builtin(position) vec4f {}\n"
                "fn helper() {}\n@fragment fn fs() {}")
        self.assertEqual(entry_points(text), [("compute", "main"), ("vertex", "vs"), ("fragment", "fs")])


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

    def test_declarations(self):
        parts = reduce.declarations("struct S { a: f32 }\nvar<private> x: f32;\nfn f() { let a = 1; }\n")
        self.assertEqual([p.strip()[:6] for p in parts], ["struct", "var<pr", "fn f()", ""])


def ours(ok, error="", **more):
    return dict(ok=ok, error=error, **more)


class Verdicts(unittest.TestCase):
    def test_kinds(self):
        good_spv = {"spv": {"ok": True}, "spirv_val": {"ok": True}}
        cases = [
            ("agree valid", ours(True, **good_spv), {"ok": True, "errors": []}, ("agree", "")),
            ("agree invalid", ours(False, "x"), {"ok": False, "errors": ["1:2 y"]}, ("agree", "")),
            ("accepted here", ours(True), {"ok": False, "errors": ["3:4 bad thing"]}, ("accepted-here", "bad thing")),
            ("refused here", ours(False, "no"), {"ok": True, "errors": []}, ("refused-here", "no")),
            ("crash", ours(False, "killed by signal 6", crash=True), {"ok": True, "errors": []},
             ("crash-here", "killed by signal 6")),
            ("spirv-val", ours(True, spv={"ok": True}, spirv_val={"ok": False, "error": "line 3: id"}),
             {"ok": True, "errors": []}, ("spirv-invalid", "line 3: id")),
            ("writer refuses", ours(True, spv={"ok": False, "error": "f16"}), {"ok": True, "errors": []},
             ("spv-refused", "f16")),
            ("dawn crash", ours(True), {"ok": False, "crash": True, "errors": ["Dawn crashed"]},
             ("dawn-crash", "Dawn crashed")),
            ("pipeline", ours(True, **good_spv),
             {"ok": True, "errors": [], "pipeline": [{"entry": "m", "ok": False, "error": "too big"}]},
             ("dawn-pipeline", "too big")),
            ("WGSL writer refuses", ours(True, wgsl={"ok": False, "error": "cannot spell"}), {"ok": True, "errors": []},
             ("wgsl-refused", "cannot spell")),
            ("written WGSL refused", ours(True, wgsl={"ok": True}),
             {"ok": True, "errors": [], "rewritten": {"ok": False, "errors": ["2:3 division by zero"]}},
             ("rewritten-refused", "division by zero")),
        ]
        for name, o, d, want in cases:
            with self.subTest(name):
                self.assertEqual(oracle.classify(o, d), want)

    def test_group_keys(self):
        self.assertEqual(oracle.normalize("array count (60000) must be less than 65536"),
                         "array count (N) must be less than N")
        self.assertEqual(oracle.normalize("no overload for 'min(f32, i32)' at 1.5e3"), "no overload for '_' at N")
        self.assertEqual(oracle.normalize("line 12: ID %23 and %main"), "line N: ID %_ and %_")
        self.assertEqual(oracle.normalize("an array's count in 'f'"), "an array's count in '_'")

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

    def test_the_tree_list_parses(self):
        self.assertTrue(oracle.load_known(os.path.join(oracle.HERE, "known-differences.txt")))


# Stand-ins for Dawn's script and shader-tool, so the plumbing around them (restarts, lines that
# are no answer, crashes, the spirv-val step) is tested without either.
FAKE_DAWN = r"""
import readline from 'node:readline';
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  const { name, code, compute } = JSON.parse(line);
  if (code.includes('die')) process.exit(3);
  process.stdout.write('warning:\n  something Dawn logs by itself\n');
  const ok = !code.includes('bad');
  const out = { name, ok, errors: ok ? [] : ['1:2 bad thing'] };
  if (compute) out.pipeline = compute.map((entry) => ({ entry, ok: true }));
  process.stdout.write(JSON.stringify(out) + '\n');
}
"""

FAKE_TOOL = """#!/bin/sh
# validate [--capabilities L] FILE | spv FILE -o OUT | wgsl FILE
cmd=$1; shift
[ "$1" = --capabilities ] && shift 2
f=$1
if grep -q abort "$f"; then kill -ABRT $$; fi
if grep -q refuse "$f"; then echo "error: refused here" >&2; echo "  = because" >&2; exit 1; fi
if [ "$cmd" = wgsl ]; then
  if grep -q nowgsl "$f"; then echo "$f: wgsl back error: cannot spell" >&2; exit 1; fi
  echo "// written"
fi
if [ "$cmd" = spv ]; then
  if grep -q nospv "$f"; then echo "$f: spv back error: cannot write" >&2; exit 1; fi
  if grep -q badspv "$f"; then printf 'x' > "$3"; else printf 'ok' > "$3"; fi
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
        got = self.dawn.judge("fn main() {}", ["main"])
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
        written = {"ok": True, "text": "// written\n"}
        cases = [
            ("accepted, SPIR-V valid", entry,
             {"ok": True, "wgsl": written, "spv": {"ok": True}, "spirv_val": {"ok": True}}),
            ("no entry point, no SPIR-V", "fn f() {}", {"ok": True, "wgsl": written}),
            ("refused", "// refuse\n" + entry, {"ok": False, "error": "refused here"}),
            ("writer refuses", "// nospv\n" + entry,
             {"ok": True, "wgsl": written, "spv": {"ok": False, "error": "cannot write"}}),
            ("WGSL writer refuses", "// nowgsl\n" + entry,
             {"ok": True, "wgsl": {"ok": False, "error": "cannot spell"}, "spv": {"ok": True}, "spirv_val": {"ok": True}}),
            ("spirv-val refuses", "// badspv\n" + entry,
             {"ok": True, "wgsl": written, "spv": {"ok": True},
              "spirv_val": {"ok": False, "error": "line 0: Invalid SPIR-V header."}}),
        ]
        for name, code, want in cases:
            with self.subTest(name):
                self.assertEqual(self.ours.judge(code), want)
        crashed = self.ours.judge("// abort\n" + entry)
        self.assertTrue(crashed["crash"])
        self.assertIn("signal 6", crashed["error"])
        # Every file in flight is gone afterwards.
        self.assertEqual(sorted(os.listdir(self.dir)), ["shader-tool", "spirv-val"])


if __name__ == "__main__":
    unittest.main()
