"""Delta debugging of a program while a property (the same disagreement) holds: comments first,
then whole lines, then tokens."""
import time

from wgsl_tokens import join_pieces, pieces, split_blanks, split_lines, strip_blanks, strip_comments, tokenize


class Budget:
    """So many checks, and no more than so many seconds of them when given: a large program's
    checks are slow, and one group's reduction must not hold the whole run."""

    def __init__(self, checks, seconds=None, clock=time.monotonic):
        self.left = checks
        self.clock = clock
        self.deadline = None if seconds is None else clock() + seconds

    def spend(self):
        if self.deadline is not None and self.clock() >= self.deadline:
            self.left = 0
        self.left -= 1
        return self.left >= 0


def ddmin(units, holds, budget):
    """A smaller list of units for which holds(units) stays true (1-minimal when the budget
    allows): removes chunks, halving their size whenever no chunk can go."""
    n = 2
    while len(units) >= 2:
        chunk = max(1, len(units) // n)
        removed = False
        start = 0
        while start < len(units):
            candidate = units[:start] + units[start + chunk :]
            if not budget.spend():
                return units
            if candidate and holds(candidate):
                units = candidate
                n = max(n - 1, 2)
                removed = True
                # The same start now points at the next chunk.
            else:
                start += chunk
        if not removed:
            if chunk == 1:
                break
            n = min(n * 2, len(units))
    if len(units) == 1 and budget.spend() and holds([]):
        return []
    return units


def declarations(text):
    """text cut after each module-scope declaration (a ';' or a closing '}' at depth 0); the
    last piece is what follows the last declaration."""
    out = []
    depth = parens = 0
    last = 0
    for t in tokenize(text):
        if t.text == "{":
            depth += 1
        elif t.text == "}":
            depth -= 1
        elif t.text in ("(", ")"):
            parens += 1 if t.text == "(" else -1
        if depth == 0 and parens == 0 and t.text in (";", "}"):
            out.append(text[last : t.end])
            last = t.end
    out.append(text[last:])
    return out


def blocks(text):
    """(start, end) of the inside of each brace pair, the outer ones first."""
    opened = []
    found = []
    for t in tokenize(text):
        if t.text == "{":
            opened.append(t.end)
        elif t.text == "}" and opened:
            start = opened.pop()
            if strip_blanks(text[start : t.start]):
                found.append((len(opened), start, t.start))
    return [(s, e) for _, s, e in sorted(found)]


def empty_blocks(text, test, budget):
    """Empties brace pairs, outer ones first, while the property holds."""
    tried = set()
    changed = True
    while changed:
        changed = False
        for s, e in blocks(text):
            candidate = text[:s] + " " + text[e:]
            if candidate in tried:
                continue
            tried.add(candidate)
            if not budget.spend():
                return text
            if test(candidate):
                text = candidate
                changed = True
                break
    return text


def reduce_program(text, holds, checks=1500, seconds=None):
    """The smallest text found for which holds(text) is true; text itself must hold."""
    budget = Budget(checks, seconds)
    cache = {}

    def test(t):
        if t not in cache:
            cache[t] = holds(t)
        return cache[t]

    plain = strip_comments(text)
    if plain != text and budget.spend() and test(plain):
        text = plain
    for _ in range(3):
        before = text
        decls = declarations(text)
        tail = decls[-1]
        kept = ddmin(decls[:-1], lambda ds: test("".join(ds) + tail), budget)
        text = "".join(kept) + tail
        text = empty_blocks(text, test, budget)
        lines = split_lines(text, keepends=True)
        text = "".join(ddmin(lines, lambda ls: test("".join(ls)), budget))
        ps = pieces(text)
        last = len(ps) - 1
        keep = ddmin(list(range(last)), lambda ks: test(join_pieces(ps, ks + [last])), budget)
        text = join_pieces(ps, keep + [last])
        if text == before or budget.left <= 0:
            break
    # Lines the token pass left empty, and spacing it left inside them.
    squeezed = "\n".join(" ".join(split_blanks(l)) for l in split_lines(text) if strip_blanks(l)) + "\n"
    if squeezed != text and budget.spend() and test(squeezed):
        text = squeezed
    return text
