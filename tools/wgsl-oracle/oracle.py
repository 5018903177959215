#!/usr/bin/env python3
"""Differential oracle of the shader translator: every WGSL program of the tree, and mutants of
the valid ones, judged by our shader-tool and by Dawn, each entry point made a pipeline on both
sides and the WGSL writer's text read back; every disagreement is grouped by its first error
message, reduced, and reported. Run through scripts/wgsl-oracle, which asks Dawn first, then builds
shader-tool in build/; the groups' programs are kept in build/wgsl-oracle/groups/."""
import argparse
import concurrent.futures
import json
import os
import re
import sys
import random
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mutate  # noqa: E402
import reduce  # noqa: E402
import sources  # noqa: E402
import judges  # noqa: E402
import wgsl_tokens  # noqa: E402
from judges import WGSL_CAPABILITIES, Dawn, Ours  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Disagreements: the kinds that fail the run unless known.
FAULT_KINDS = ("crash-here", "accepted-here", "refused-here", "pipeline-accepted-here", "pipeline-refused-here",
               "spirv-invalid", "wgsl-refused", "rewritten-refused", "rewritten-differs")
# Findings shown for what they tell, never failing the run: Dawn crashing.
INFO_KINDS = ("dawn-crash",)
TITLES = {
    "crash-here": "our shader-tool crashed or hung",
    "accepted-here": "accepted here, refused by Dawn",
    "refused-here": "refused here, accepted by Dawn",
    "pipeline-accepted-here": "accepted by both, and Dawn refuses a pipeline our SPIR-V writer writes",
    "pipeline-refused-here": "accepted by both, and our SPIR-V writer refuses a pipeline Dawn makes",
    "spirv-invalid": "accepted by both, and spirv-val refuses our SPIR-V",
    "wgsl-refused": "accepted by both, and our WGSL writer refuses it",
    "rewritten-refused": "accepted by both, and Dawn refuses the WGSL our writer writes of it",
    "rewritten-differs": "accepted by both, and the WGSL our writer writes has other entry-point interfaces",
    "dawn-crash": "Dawn crashed or hung (information)",
}


def dawn_message(errors):
    return re.sub(r"^\d+:\d+ ", "", errors[0]) if errors else "(no message)"


def interface_difference(before, after):
    """The first line where two readings of entry-point interfaces differ, as '-line' (only
    before) or '+line' (only after); "" when they are the same."""
    if after.startswith("refused: "):
        return "our front end refuses the written text: " + after[len("refused: "):]
    a, b = before.splitlines(), after.splitlines()
    for x, y in zip(a, b):
        if x != y:
            return f"-{x.strip()} +{y.strip()}"
    if len(a) != len(b):
        return f"-{a[len(b)].strip()}" if len(a) > len(b) else f"+{b[len(a)].strip()}"
    return ""


def classify(ours, dawn):
    """(kind, first message) of one program's two verdicts; kind 'agree' when they agree."""
    if ours.get("crash"):
        return "crash-here", ours.get("error", "")
    # A module spirv-val refuses is ours to mend whatever Dawn says of the program: a program
    # past one of Dawn's own limits (a long else-if chain) is still written here.
    for p in ours.get("pipelines", []) if ours["ok"] else []:
        if p["spv"].get("crash"):
            return "crash-here", "spv: " + p["spv"].get("error", "")
        if p.get("spirv_val") and not p["spirv_val"]["ok"]:
            return "spirv-invalid", p["spirv_val"].get("error", "")
    if dawn.get("crash"):
        return "dawn-crash", dawn_message(dawn.get("errors"))
    if ours["ok"] and not dawn["ok"]:
        return "accepted-here", dawn_message(dawn["errors"])
    if not ours["ok"] and dawn["ok"]:
        return "refused-here", ours.get("error", "")
    if ours["ok"]:
        theirs = {p["entry"]: p for p in dawn.get("pipeline", [])}
        for p in ours.get("pipelines", []):
            spv, there = p["spv"], theirs.get(p["entry"])
            if spv["ok"] and there and not there["ok"]:
                return "pipeline-accepted-here", there.get("error", "")
            if not spv["ok"] and there and there["ok"]:
                # The stage is named: Dawn checks some pipeline rules for compute pipelines only.
                return "pipeline-refused-here", f'{spv.get("error", "")} ({p.get("stage", "?")} pipeline)'
        wgsl = ours.get("wgsl")
        if wgsl and wgsl.get("crash"):
            return "crash-here", "wgsl: " + wgsl.get("error", "")
        if wgsl and not wgsl["ok"]:
            return "wgsl-refused", wgsl.get("error", "")
        again = dawn.get("rewritten")
        if again and not again["ok"]:
            return "rewritten-refused", dawn_message(again.get("errors"))
        if wgsl and "interface" in wgsl and "interface" in ours:
            differ = interface_difference(ours["interface"], wgsl["interface"])
            if differ:
                return "rewritten-differs", differ
    return "agree", ""


def normalize(message):
    """A message as a group's key: numbers, SPIR-V ids and quoted names or types stripped, so
    one rule's refusals of different names fall in one group."""
    m = re.sub(r"%[A-Za-z0-9_]+", "%_", message)
    m = re.sub(r"(?<!\w)'[^']*'(?!\w)", "'_'", m)
    m = re.sub(r'"[^"]*"', '"_"', m)
    m = re.sub(r"\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?[uifh]?\b", "N", m)
    return re.sub(r"\s+", " ", m).strip()


def group_key(kind, message):
    """The key a disagreement is grouped by: its normalized message; for a written text whose
    interfaces differ, only what kind of fact differs (a resource of which address space, an
    input, an output, an entry point), whatever its type."""
    key = normalize(message)
    if kind == "rewritten-differs":
        key = re.sub(r"(resource @group\(N\) @binding\(N\) <[^>]*>)[^+]*", r"\1 ", key)
        key = re.sub(r"\b(in|out) (@\w+\([^)]*\))[^+]*", r"\1 \2 ", key)
        key = re.sub(r"\s+", " ", key).strip()
    return key


def load_known(path):
    """[(kind, regex, reason)] from the known-differences list: `KIND REGEX :: REASON` lines."""
    out = []
    if not path or not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            if " :: " not in s or " " not in s.split(" :: ")[0]:
                raise SystemExit(f"{path}:{n}: expected 'KIND REGEX :: REASON'")
            head, reason = s.rsplit(" :: ", 1)
            kind, regex = head.split(" ", 1)
            if kind not in FAULT_KINDS + INFO_KINDS:
                raise SystemExit(f"{path}:{n}: unknown kind '{kind}' (kinds: {', '.join(FAULT_KINDS + INFO_KINDS)})")
            out.append((kind, re.compile(regex.strip()), reason.strip()))
    return out


def known_reason(known, kind, message):
    for k, regex, reason in known:
        if k == kind and regex.search(message):
            return reason
    return None


class Judge:
    """Both verdicts of a program; one Dawn process per worker thread."""

    def __init__(self, ours, dawn_script, pipelines, seed=1):
        self.ours = ours
        self.dawn_script = dawn_script
        self.pipelines = pipelines
        self.seed = seed
        self._local = threading.local()
        self._all = []
        self._lock = threading.Lock()

    def dawn(self):
        d = getattr(self._local, "dawn", None)
        if d is None:
            d = Dawn(self.dawn_script, self.pipelines)
            self._local.dawn = d
            with self._lock:
                self._all.append(d)
        return d

    def close(self):
        for d in self._all:
            d.close()

    def both(self, code, spirv=True):
        constants = override_values(self.seed, code)
        ours = self.ours.judge(code, spirv=spirv, constants=constants)
        wanted = judges.pipelines(ours.get("interface"), constants) if ours["ok"] and spirv else []
        dawn = self.dawn().judge(code, wanted)
        self.rewritten(ours, dawn)
        return ours, dawn

    def rewritten(self, ours, dawn):
        """Dawn's verdict on the text our WGSL writer made of a program both accept."""
        wgsl = ours.get("wgsl")
        if ours["ok"] and dawn.get("ok") and wgsl and wgsl["ok"]:
            again = self.dawn().judge(wgsl.pop("text"))
            dawn["rewritten"] = {"ok": again.get("ok", False), "errors": again.get("errors", [])}
        elif wgsl:
            wgsl.pop("text", None)

    def holds(self, kind, key):
        """A test that a text still shows the disagreement (kind, key); the cheaper side first."""
        spirv = kind in ("spirv-invalid", "pipeline-accepted-here", "pipeline-refused-here", "crash-here")

        def test(code):
            if not code.strip():
                return False
            ours = self.ours.judge(code, spirv=spirv, constants=override_values(self.seed, code))
            if kind == "accepted-here" and not ours["ok"]:
                return False
            if kind == "refused-here" and (ours["ok"] or normalize(ours.get("error", "")) != key):
                return False
            if kind == "crash-here" and not (ours.get("crash") or any(
                    p["spv"].get("crash") for p in ours.get("pipelines", []))):
                return False
            constants = override_values(self.seed, code)
            wanted = judges.pipelines(ours.get("interface"), constants) if ours["ok"] and spirv else []
            dawn = self.dawn().judge(code, wanted)
            self.rewritten(ours, dawn)
            k, message = classify(ours, dawn)
            return k == kind and (kind == "crash-here" or group_key(kind, message) == key)

        return test


# Values for the overrides a program leaves without an initialiser, so that its pipelines can be
# made: small ones mostly, and the edges that pipeline-creation rules test.
OVERRIDE_VALUES = {
    "bool": (0, 1),
    "u32": (1, 2, 3, 4, 0, 8, 31, 32, 64),
    "i32": (1, 2, 3, -1, 0, 31, 32, -2147483648),
    "f32": (1.0, 0.5, 2.0, 0.0, -1.0, 100.0),
    "f16": (1.0, 0.5, 2.0, 0.0, -1.0),
}


def override_values(seed, code):
    """{key: value} for each override of code without an initialiser, the same for the same seed
    and override, so that a reduction keeps the values that showed a disagreement."""
    out = {}
    for key, typ, init in wgsl_tokens.overrides(code):
        if not init:
            out[key] = random.Random(f"{seed}:{key}").choice(OVERRIDE_VALUES.get(typ, OVERRIDE_VALUES["u32"]))
    return out


def judge_all(judge, programs, jobs, label):
    results = [None] * len(programs)
    start = time.time()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(judge.both, p.code): i for i, p in enumerate(programs)}
        for done, f in enumerate(concurrent.futures.as_completed(futures), 1):
            results[futures[f]] = f.result()
            if done % 1000 == 0:
                print(f"wgsl-oracle: {label}: {done}/{len(programs)} judged ({time.time() - start:.0f} s)",
                      file=sys.stderr)
    return results


EPILOG = """Environment: QUORVEL_JOBS, the compile jobs of the shader-tool build (scripts/jobs).

Exit codes: 0 every disagreement is in the known list; 1 a disagreement not in the known list;
2 it cannot run: a wrong argument, a named program or list that does not exist, Dawn or spirv-val
missing, no shader-tool, or its build failed."""


def parse_args(argv):
    """The options, refused (exit 2, naming what is wrong) before anything is built or judged."""
    ap = argparse.ArgumentParser(prog="scripts/wgsl-oracle", description=__doc__, epilog=EPILOG,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*", help="programs to judge instead of the tree's")
    ap.add_argument("--seed", type=int, default=1, help="mutation seed (default 1)")
    ap.add_argument("--mutants", type=int, default=10, help="mutants per valid program (default 10; 0: none)")
    ap.add_argument("--jobs", type=int, default=4, help="programs judged at once (default 4)")
    ap.add_argument("--out", help="write every verdict and group as JSON to this file")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "wgsl-oracle"),
                    help="folder for the programs in flight and each group's examples (default build/wgsl-oracle)")
    ap.add_argument("--known", default=os.path.join(HERE, "known-differences.txt"),
                    help="the list of known differences (default tools/wgsl-oracle/known-differences.txt)")
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "shader-tool", "shader-tool"),
                    help="our shader-tool (default build/tools/shader-tool/shader-tool)")
    ap.add_argument("--spirv-val", default="spirv-val", help="SPIRV-Tools' validator (default spirv-val)")
    ap.add_argument("--capabilities", default=WGSL_CAPABILITIES,
                    help=f"our validator's capabilities (default: WGSL's, {WGSL_CAPABILITIES})")
    ap.add_argument("--no-pipelines", action="store_true",
                    help="make no pipelines in Dawn (our SPIR-V is still written and checked)")
    ap.add_argument("--no-reduce", action="store_true", help="report the groups' examples unreduced")
    ap.add_argument("--reduce-checks", type=int, default=1500, help="judgements one reduction may take (default 1500)")
    ap.add_argument("--reduce-seconds", type=float, default=20,
                    help="seconds one reduction may take (default 20; a group's example stays as far as it got)")
    ap.add_argument("--only", help="judge only the programs whose name matches this regular expression")
    args = ap.parse_args(argv)
    for f in args.files:
        if not os.path.isfile(f):
            ap.error(f"no program '{f}'")
    for name, least in (("jobs", 1), ("mutants", 0), ("reduce_checks", 0)):
        if getattr(args, name) < least:
            ap.error(f"--{name.replace('_', '-')} is at least {least} ({getattr(args, name)})")
    if not os.path.isfile(args.known):
        ap.error(f"no known-differences list '{args.known}'")
    if args.out and not os.path.isdir(os.path.dirname(os.path.abspath(args.out))):
        ap.error(f"--out {args.out}: no folder '{os.path.dirname(os.path.abspath(args.out))}' to write it in")
    if args.only:
        try:
            re.compile(args.only)
        except re.error as e:
            ap.error(f"--only {args.only!r} is no regular expression: {e}")
    return args


def main(argv=None):
    args = parse_args(argv)
    if not os.access(args.tool, os.X_OK):
        print(f"wgsl-oracle: no shader-tool at {args.tool} (cmake --build build --target shader-tool)", file=sys.stderr)
        return 2
    try:
        known = load_known(args.known)
    except SystemExit as e:
        # A malformed list is no disagreement: the run cannot be judged.
        print(f"wgsl-oracle: {e}", file=sys.stderr)
        return 2
    os.makedirs(os.path.join(args.work, "tmp"), exist_ok=True)
    groups_dir = os.path.join(args.work, "groups")
    os.makedirs(groups_dir, exist_ok=True)
    for f in os.listdir(groups_dir):
        os.remove(os.path.join(groups_dir, f))

    ours = Ours(args.tool, args.spirv_val, args.capabilities, os.path.join(args.work, "tmp"))
    judge = Judge(ours, os.path.join(HERE, "dawn-check.mjs"), not args.no_pipelines, args.seed)
    probe = judge.dawn().judge("fn f() {}")
    if probe.get("crash") or not probe["ok"]:
        print("wgsl-oracle: Dawn does not answer (" + "; ".join(probe.get("errors", [])) + "); "
              "node tools/wgsl-oracle/dawn-check.mjs --self-check says why", file=sys.stderr)
        judge.close()
        return 2

    try:
        return run(args, known, judge)
    finally:
        judge.close()


def run(args, known, judge):
    if args.files:
        programs = [sources.Program(os.path.relpath(f, ROOT) if f.startswith(ROOT) else f, sources._read(f))
                    for f in args.files]
        skipped = []
    else:
        programs, skipped = sources.collect(ROOT)
    if args.only:
        programs = [p for p in programs if re.search(args.only, p.name)]
    t0 = time.time()
    verdicts = judge_all(judge, programs, args.jobs, "programs")
    valid = [p for p, (o, d) in zip(programs, verdicts) if o["ok"] and d["ok"]]
    mutants = []
    for p in valid:
        for i, (code, what) in enumerate(mutate.mutants(args.seed, p.name, p.code, args.mutants)):
            mutants.append(sources.Program(f"{p.name}~{i}", code, origin=p.name, mutation=what))
    if mutants:
        verdicts += judge_all(judge, mutants, args.jobs, "mutants")
    everything = programs + mutants
    judged_s = time.time() - t0

    records = []
    for p, (o, d) in zip(everything, verdicts):
        kind, message = classify(o, d)
        rec = {"name": p.name, "ours": o, "dawn": d, "kind": kind}
        if p.origin:
            rec["origin"], rec["mutation"] = p.origin, p.mutation
        if kind != "agree":
            rec["message"] = message
            rec["key"] = group_key(kind, message)
            rec["code"] = p.code
            reason = known_reason(known, kind, message)
            if reason:
                rec["known"] = reason
        records.append(rec)

    groups = {}
    for r in records:
        if r["kind"] != "agree":
            groups.setdefault((r["kind"], r["key"]), []).append(r)
    order = list(FAULT_KINDS + INFO_KINDS)
    group_list = sorted(groups.items(), key=lambda kv: (order.index(kv[0][0]), -len(kv[1]), kv[0][1]))
    summaries = []
    for n, ((kind, key), members) in enumerate(group_list, 1):
        smallest = min(members, key=lambda r: (len(r["code"]), r["name"]))
        summaries.append({
            "id": f"{kind}-{n:03d}", "kind": kind, "key": key, "count": len(members),
            "known": all("known" in r for r in members) and smallest.get("known"),
            "example": smallest["name"], "example_mutation": smallest.get("mutation", ""),
            "message": smallest["message"], "code": smallest["code"],
            "dawn": smallest["dawn"].get("errors", [])[:1], "ours": smallest["ours"].get("error", ""),
            "members": [r["name"] for r in members],
        })

    for s in summaries:
        with open(os.path.join(args.work, "groups", s["id"] + ".wgsl"), "w", encoding="utf-8",
                  errors="surrogateescape") as f:
            f.write(s["code"])
    t1 = time.time()
    if not args.no_reduce and summaries:
        def work(s):
            code = reduce.reduce_program(s["code"], judge.holds(s["kind"], s["key"]), args.reduce_checks,
                                         args.reduce_seconds)
            return s, code

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for s, code in pool.map(work, summaries):
                s["reduced"] = code
                with open(os.path.join(args.work, "groups", s["id"] + ".min.wgsl"), "w", encoding="utf-8",
                          errors="surrogateescape") as f:
                    f.write(code)
    reduced_s = time.time() - t1

    counts = summarize(records, programs, mutants, skipped, valid)
    counts["seconds_judging"] = round(judged_s, 1)
    counts["seconds_reducing"] = round(reduced_s, 1)
    print_report(args, counts, summaries)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            json.dump({"seed": args.seed, "mutants_per_program": args.mutants, "capabilities": args.capabilities,
                       "counts": counts, "groups": summaries, "programs": records}, f, indent=1,
                      ensure_ascii=False)
    tail = unknown_tail(summaries)
    for line in tail:
        print(line)
    return 1 if tail else 0


def unknown_tail(summaries):
    """The lines that end a failing report: the groups not on the known list, named again after the
    whole report, as a log cut to its end (CI's) would otherwise miss them."""
    unknown = [s for s in summaries if s["kind"] in FAULT_KINDS and not s["known"]]
    if not unknown:
        return []
    return ([f"\nwgsl-oracle: {len(unknown)} {'group' if len(unknown) == 1 else 'groups'} not in the known list:"] +
            [f"  [{s['id']}] x{s['count']}  {printable(s['key'])}" for s in unknown])


def summarize(records, programs, mutants, skipped, valid):
    c = {"programs": len(programs), "skipped": len(skipped), "valid_programs": len(valid), "mutants": len(mutants),
         "judged": len(records)}
    c["ours_accepted"] = sum(r["ours"]["ok"] for r in records)
    c["dawn_accepted"] = sum(bool(r["dawn"].get("ok")) for r in records)
    c["both_accepted"] = sum(r["ours"]["ok"] and bool(r["dawn"].get("ok")) for r in records)
    c["both_refused"] = sum(not r["ours"]["ok"] and not r["dawn"].get("ok") and r["kind"] == "agree" for r in records)
    for kind in FAULT_KINDS + INFO_KINDS:
        c[kind] = sum(r["kind"] == kind for r in records)
    c["known"] = sum("known" in r for r in records)
    return c


def printable(line):
    """A line of a program as the report shows it: control characters (fuzz inputs have
    them) spelt as escapes."""
    return "".join(ch if ch == "\t" or ch.isprintable() else f"\\x{ord(ch):02x}" if ord(ch) < 256
                   else f"\\u{ord(ch):04x}" for ch in line)


def print_report(args, c, summaries):
    out = sys.stdout
    where = "given" if args.files else f"of the tree ({c['skipped']} skipped: imports or # directives)"
    print(f"wgsl-oracle: seed {args.seed}, {c['programs']} programs {where}, "
          f"{c['mutants']} mutants of the {c['valid_programs']} valid ones; "
          f"{c['judged']} judged in {c['seconds_judging']} s", file=out)
    print(f"  accepted: ours {c['ours_accepted']}, Dawn {c['dawn_accepted']}, both {c['both_accepted']}; "
          f"refused by both {c['both_refused']}", file=out)
    parts = [f"{k} {c[k]}" for k in FAULT_KINDS + INFO_KINDS if c[k]]
    print("  disagreements: " + (", ".join(parts) if parts else "none") + f" ({c['known']} known)", file=out)
    for kind in FAULT_KINDS + INFO_KINDS:
        mine = [s for s in summaries if s["kind"] == kind]
        if not mine:
            continue
        total = sum(s["count"] for s in mine)
        print(f"\n== {TITLES[kind]}: {total} programs in {len(mine)} groups", file=out)
        for s in mine:
            tag = f"  (known: {s['known']})" if s["known"] else ""
            print(f"\n[{s['id']}] x{s['count']}  {s['key']}{tag}", file=out)
            what = f" ({s['example_mutation']})" if s["example_mutation"] else ""
            print(f"  smallest: {s['example']}{what}  -> {os.path.relpath(os.path.join(args.work, 'groups', s['id'] + '.wgsl'))}",
                  file=out)
            if s["dawn"]:
                print(f"  Dawn: {s['dawn'][0]}", file=out)
            if s["ours"]:
                print(f"  ours: {s['ours']}", file=out)
            if kind not in ("accepted-here", "refused-here", "dawn-crash"):
                print(f"  {kind}: {s['message']}", file=out)
            code = s.get("reduced", s["code"])
            label = "reduced" if "reduced" in s else "program"
            lines = code.rstrip("\n").split("\n")
            shown = lines[:25]
            print(f"  {label}:", file=out)
            for l in shown:
                print("    | " + printable(l), file=out)
            if len(lines) > len(shown):
                print(f"    | ... ({len(lines) - len(shown)} more lines)", file=out)


if __name__ == "__main__":
    sys.exit(main())
