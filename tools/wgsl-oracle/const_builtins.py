#!/usr/bin/env python3
"""Compares the values our translator folds for const built-ins with a second WGSL
implementation: each call is folded here (shader-tool wgsl writes the constant's value),
then the other implementation is asked to const_assert that the call equals that value.
Either both refuse the call or both agree on its value, bit for bit but for the sign of zero.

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


def f32s(r):
    pick = r.random()
    if pick < 0.15:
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
    return i32s(r) if r.random() < 0.5 else u32s(r)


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
}


def ours(tool, call):
    with tempfile.NamedTemporaryFile("w", suffix=".wgsl", delete=False) as f:
        f.write("const r = %s;\n" % call)
        path = f.name
    try:
        p = subprocess.run([tool, "wgsl", path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    if p.returncode != 0:
        return None
    m = re.search(r"^const r: ([^=]+) = (.*);$", p.stdout, re.M)
    return (m.group(1).strip(), m.group(2)) if m else ("?", p.stdout)


def check_program(call, typ, value):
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
        code = "const r = %s;\n" % call if got is None else check_program(call, got[0], got[1])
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
