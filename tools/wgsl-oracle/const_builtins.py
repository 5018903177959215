#!/usr/bin/env python3
"""Compares the values our translator folds for const built-ins with a second WGSL
implementation: each call is folded here (shader-tool wgsl writes the constant's value),
then the other implementation is asked to const_assert that the call equals that value.
Either both refuse the call or both agree on its value, bit for bit but for the sign of zero.
The arguments are ordinary values, the ends of each type's range, and abstract numbers.

  tools/wgsl-oracle/const_builtins.py SHADER_TOOL [--cases N] [--seed S] [--only NAME,...]
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


# The ends of each type's range, where folding rounds, overflows or leaves a built-in's domain.
F32_EXTREMES = ["3.4028235e38", "-3.4028235e38", "1.1754944e-38", "-1.1754944e-38", "1.4e-45", "0x1p-149",
                "0x1.fffffep127", "16777217.0", "65519.0", "-65520.0", "6.1e-5", "5.9604645e-8"]
ABSTRACT_INTS = ["0", "1", "-1", "2", "31", "32", "4294967295", "2147483647", "2147483648", "-2147483649",
                 "9223372036854775807", "0x7fffffffffffffff", "(-9223372036854775807 - 1)", "-2147483648",
                 "0xffffffff"]
ABSTRACT_FLOATS = ["0.0", "1.0", "-1.0", "0.5", "1e300", "-1e300", "1e-320", "0x1p-1074", "3.5e38",
                   "1.7976931348623157e308", "2.5", "-2.5"]


def f32s(r):
    pick = r.random()
    if pick < 0.1:
        return r.choice(F32_EXTREMES)
    if pick < 0.25:
        return r.choice(["0.0", "1.0", "-1.0", "0.5", "-0.5", "2.0", "65504.0", "65520.0", "1e-8", "-3.75"])
    # Not -0.0: the other implementation reads that literal as +0.
    return repr(round(r.uniform(-4, 4) * (10 ** r.randint(-3, 2)), r.randint(0, 7)) + 0.0).replace("-0.0", "0.0")


def u32s(r):
    return str(r.choice([0, 1, 0xFFFFFFFF, 0x80000000, 0x7F7F7F7F, 0x3C00BC00, 0x7C00FC00, r.getrandbits(32), r.getrandbits(32)])) + "u"


def i32s(r):
    return str(r.choice([0, 1, -1, -2147483648, 2147483647, r.randint(-300, 300), r.getrandbits(31) - (1 << 30)])) + "i"


def small_u(r, hi=40):
    return str(r.randint(0, hi)) + "u"


def vec(r, n, f, t="f32"):
    return "vec%d<%s>(%s)" % (n, t, ", ".join(f(r) for _ in range(n)))


def mat(r, c, rows):
    return "mat%dx%d<f32>(%s)" % (c, rows, ", ".join(f32s(r) for _ in range(c * rows)))


def int_any(r):
    pick = r.random()
    return i32s(r) if pick < 0.4 else u32s(r) if pick < 0.8 else abstract_int(r)


def abstract_int(r):
    return r.choice(ABSTRACT_INTS)


def abstract_float(r):
    return r.choice(ABSTRACT_FLOATS)


def float_any(r):
    """An f32 value, or an abstract one (which the call may keep abstract or make f32)."""
    return f32s(r) + "f" if r.random() < 0.5 and not f32s(r).startswith("0x") else (
        f32s(r) if r.random() < 0.5 else abstract_float(r))


def bits_arg(r):
    """An argument of the bit built-ins: a concrete integer, an abstract one, or a vector of either."""
    pick = r.random()
    if pick < 0.6:
        return int_any(r)
    n = r.randint(2, 4)
    if pick < 0.8:
        return "vec%d(%s)" % (n, ", ".join(abstract_int(r) for _ in range(n)))
    t = r.choice(["i32", "u32"])
    return vec(r, n, i32s if t == "i32" else u32s, t)


GENERATORS = {
    "determinant": lambda r: "determinant(%s)" % (lambda n: mat(r, n, n))(r.randint(2, 4)),
    "transpose": lambda r: "transpose(%s)" % mat(r, r.randint(2, 4), r.randint(2, 4)),
    "dot4I8Packed": lambda r: "dot4I8Packed(%s, %s)" % (u32s(r), u32s(r)),
    "dot4U8Packed": lambda r: "dot4U8Packed(%s, %s)" % (u32s(r), u32s(r)),
    "extractBits": lambda r: "extractBits(%s, %s, %s)" % (int_any(r), small_u(r, 32), small_u(r, 32)),
    "insertBits": lambda r: (lambda t: "insertBits(%s, %s, %s, %s)" % (t(r), t(r), small_u(r, 32), small_u(r, 32)))(
        r.choice([i32s, u32s])),
    "faceForward": lambda r: (lambda n: "faceForward(%s, %s, %s)" % (vec(r, n, f32s), vec(r, n, f32s), vec(r, n, f32s)))(
        r.randint(2, 4)),
    "firstLeadingBit": lambda r: "firstLeadingBit(%s)" % int_any(r),
    "firstTrailingBit": lambda r: "firstTrailingBit(%s)" % int_any(r),
    "pack2x16float": lambda r: "pack2x16float(%s)" % vec(r, 2, f32s),
    "pack2x16snorm": lambda r: "pack2x16snorm(%s)" % vec(r, 2, f32s),
    "pack2x16unorm": lambda r: "pack2x16unorm(%s)" % vec(r, 2, f32s),
    "pack4x8snorm": lambda r: "pack4x8snorm(%s)" % vec(r, 4, f32s),
    "pack4x8unorm": lambda r: "pack4x8unorm(%s)" % vec(r, 4, f32s),
    "pack4xI8": lambda r: "pack4xI8(%s)" % vec(r, 4, i32s, "i32"),
    "pack4xI8Clamp": lambda r: "pack4xI8Clamp(%s)" % vec(r, 4, i32s, "i32"),
    "pack4xU8": lambda r: "pack4xU8(%s)" % vec(r, 4, u32s, "u32"),
    "pack4xU8Clamp": lambda r: "pack4xU8Clamp(%s)" % vec(r, 4, u32s, "u32"),
    "quantizeToF16": lambda r: "quantizeToF16(%s)" % (f32s(r) if r.random() < 0.5 else vec(r, r.randint(2, 4), f32s)),
    "reflect": lambda r: (lambda n: "reflect(%s, %s)" % (vec(r, n, f32s), vec(r, n, f32s)))(r.randint(2, 4)),
    "refract": lambda r: (lambda n: "refract(%s, %s, %s)" % (vec(r, n, f32s), vec(r, n, f32s), f32s(r)))(
        r.randint(2, 4)),
    "unpack2x16float": lambda r: "unpack2x16float(%s)" % u32s(r),
    "unpack2x16snorm": lambda r: "unpack2x16snorm(%s)" % u32s(r),
    "unpack2x16unorm": lambda r: "unpack2x16unorm(%s)" % u32s(r),
    "unpack4x8snorm": lambda r: "unpack4x8snorm(%s)" % u32s(r),
    "unpack4x8unorm": lambda r: "unpack4x8unorm(%s)" % u32s(r),
    "unpack4xI8": lambda r: "unpack4xI8(%s)" % u32s(r),
    "unpack4xU8": lambda r: "unpack4xU8(%s)" % u32s(r),
    # The bit built-ins over abstract integers too.
    "countLeadingZeros": lambda r: "countLeadingZeros(%s)" % bits_arg(r),
    "countOneBits": lambda r: "countOneBits(%s)" % bits_arg(r),
    "countTrailingZeros": lambda r: "countTrailingZeros(%s)" % bits_arg(r),
    "reverseBits": lambda r: "reverseBits(%s)" % bits_arg(r),
    # Built-ins whose domain or range an extreme argument leaves.
    "pow": lambda r: "pow(%s, %s)" % (float_any(r), float_any(r)),
    "ldexp": lambda r: "ldexp(%s, %s)" % (float_any(r), r.choice(["0", "1", "-1", "127", "128", "-126", "-150",
                                                                 "1023", "1024", "-1074", "-2147483648"])),
    "sqrt": lambda r: "sqrt(%s)" % float_any(r),
    "inverseSqrt": lambda r: "inverseSqrt(%s)" % float_any(r),
    "log": lambda r: "log(%s)" % float_any(r),
    "exp": lambda r: "exp(%s)" % float_any(r),
    "abs": lambda r: "abs(%s)" % r.choice([int_any(r), float_any(r), "-2147483648i", "-9223372036854775807"]),
    "clamp": lambda r: (lambda t: "clamp(%s, %s, %s)" % (t(r), t(r), t(r)))(r.choice([abstract_int, abstract_float, i32s])),
    "dot": lambda r: (lambda n, t: "dot(vec%d(%s), vec%d(%s))" % (n, ", ".join(t(r) for _ in range(n)), n,
                                                                 ", ".join(t(r) for _ in range(n))))(
        r.randint(2, 4), r.choice([abstract_int, abstract_float, i32s])),
    "sign": lambda r: "sign(%s)" % r.choice([i32s(r), float_any(r), abstract_int(r)]),
    "round": lambda r: "round(%s)" % float_any(r),
    "fract": lambda r: "fract(%s)" % float_any(r),
    "degrees": lambda r: "degrees(%s)" % float_any(r),
    "step": lambda r: "step(%s, %s)" % (float_any(r), float_any(r)),
    "smoothstep": lambda r: "smoothstep(%s, %s, %s)" % (float_any(r), float_any(r), float_any(r)),
}


# Built-ins whose WGSL accuracy is not exact: only whether both fold them (their domain) is
# compared, not their values' bits.
INEXACT = frozenset("pow sqrt inverseSqrt log exp degrees smoothstep".split())


def declaration(call):
    """The program folding a call: a constant, then a private variable it initialises, so that a
    call of abstract arguments is folded abstract and converted to its concrete type, a value the
    writer spells (it leaves an abstract constant unwritten)."""
    return "const r = %s;\nvar<private> w = r;\n" % call


def ours(tool, call):
    with tempfile.NamedTemporaryFile("w", suffix=".wgsl", delete=False) as f:
        f.write(declaration(call))
        path = f.name
    try:
        p = subprocess.run([tool, "wgsl", path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    if p.returncode != 0:
        return None
    m = re.search(r"^var<private> w: ([^=]+) = (.*);$", p.stdout, re.M)
    return (m.group(1).strip(), m.group(2)) if m else ("?", p.stdout)


def check_program(call, typ, value):
    if call.split("(")[0] in INEXACT:
        return declaration(call)
    if typ.startswith("mat"):
        cols = int(typ[3])
        cond = " && ".join("all((%s)[%d] == (%s)[%d])" % (call, k, value, k) for k in range(cols))
    elif typ.startswith("vec"):
        cond = "all(%s == %s)" % (call, value)
    else:
        cond = "%s == %s" % (call, value)
    return "const_assert %s;\n" % cond


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--cases", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    r = random.Random(a.seed)
    names = [n for n in GENERATORS if not a.only or n in a.only.split(",")]
    calls = [(n, GENERATORS[n](r)) for n in names for _ in range(a.cases)]
    with ThreadPoolExecutor(8) as ex:
        folded = list(ex.map(lambda c: ours(a.tool, c[1]), calls))
    batch = []
    for (name, call), got in zip(calls, folded):
        code = declaration(call) if got is None else check_program(call, got[0], got[1])
        batch.append({"name": name + ": " + call, "code": code})
    verdicts = []
    for k in range(0, len(batch), 100):
        p = subprocess.run(["node", os.path.join(HERE, "dawn-check.mjs"), "--stdin"], input=json.dumps(batch[k:k + 100]),
                           capture_output=True, text=True, check=True)
        verdicts += [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    bad = {}
    for (name, call), got, v in zip(calls, folded, verdicts):
        if got is None and v["ok"]:
            bad.setdefault(name, []).append("refused here, folded there: " + call)
        elif got is not None and not v["ok"]:
            why = v["errors"][0] if v["errors"] else "?"
            if "const assertion failed" in why or "const_assert" in why:
                bad.setdefault(name, []).append("%s -> %s here, differs there" % (call, got[1]))
            else:
                bad.setdefault(name, []).append("%s -> %s here, refused there: %s" % (call, got[1], why))
    for name in names:
        n = len(bad.get(name, []))
        print("%-18s %4d of %d disagree" % (name, n, a.cases))
        for line in bad.get(name, [])[:3]:
            print("    " + line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
