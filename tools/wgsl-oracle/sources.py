"""The programs the oracle starts from: the tree's .wgsl files and the WGSL texts its C++ tests
hold as string literals."""
import os
import re
from dataclasses import dataclass

# Folders (from the tree's root) whose .wgsl files are programs; fuzz crashers have no suffix.
WGSL_DIRS = ("platform/shader/tests", "tools/shader-tool/tests/data", "fuzz/corpus/wgsl")
CRASHER_DIRS = ("fuzz/crashers/wgsl",)
CPP_GLOBS = ("platform/shader/tests",)


@dataclass
class Program:
    name: str  # where it comes from: a path, path:line for a C++ literal, or name~N for a mutant
    code: str
    origin: str = ""  # the program a mutant was made from
    mutation: str = ""  # what was changed


_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
_RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^()\\ \t\n]{0,16})\(')
_PLAIN_OPEN = re.compile(r'(?:u8|u|U|L)?"')


def _unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 >= len(body):
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2 :])
            out.append(chr(int(m.group(0), 16)) if m else "x")
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1 :])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        elif e in "uU":
            width = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2 : i + 2 + width], 16)))
            i += 2 + width
        else:
            out.append(_ESCAPES.get(e, e))
            i += 2
    return "".join(out)


def cpp_string_literals(source):
    """(line, text) of each string literal of a C++ source, adjacent literals (apart by only
    spacing and comments) joined into one, as the compiler joins them."""
    found = []  # (line, text, end offset)
    i = 0
    n = len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            j = source.find("\n", i)
            i = n if j < 0 else j
            continue
        if source.startswith("/*", i):
            j = source.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'" and i > 0 and source[i - 1].isdigit():
            i += 1  # a digit separator, as in 1'000
            continue
        if c == "'":
            # A character literal ('"' among them).
            j = i + 1
            while j < n and source[j] != "'" and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
            continue
        starts_word = i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")
        m = _RAW_OPEN.match(source, i) if starts_word else None
        if m:
            close = ")" + m.group(1) + '"'
            j = source.find(close, m.end())
            j = n if j < 0 else j
            text = source[m.end() : j]
            found.append((source.count("\n", 0, i) + 1, text, i, j + len(close)))
            i = j + len(close)
            continue
        m = _PLAIN_OPEN.match(source, i) if (starts_word or c == '"') else None
        if m:
            j = m.end()
            while j < n and source[j] != '"' and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            found.append((source.count("\n", 0, i) + 1, _unescape(source[m.end() : j]), i, j + 1))
            i = j + 1
            continue
        if c.isalnum() or c == "_":
            j = i
            while j < n and (source[j].isalnum() or source[j] == "_"):
                j += 1
            i = j
            continue
        i += 1
    joined = []
    for line, text, start, end in found:
        if joined and _only_spacing(source[joined[-1][3] : start]):
            prev = joined[-1]
            joined[-1] = (prev[0], prev[1] + text, prev[2], end)
        else:
            joined.append((line, text, start, end))
    return [(line, text) for line, text, _, _ in joined]


def _only_spacing(between):
    """Whether `between` holds only blanks and comments. A scan, not a regular expression: a
    pattern that repeats a run of blanks backtracks exponentially on a long run before code."""
    i, n = 0, len(between)
    while i < n:
        if between[i].isspace():
            i += 1
        elif between.startswith("//", i):
            j = between.find("\n", i)
            i = n if j < 0 else j
        elif between.startswith("/*", i):
            j = between.find("*/", i + 2)
            if j < 0:
                return False
            i = j + 2
        else:
            return False
    return True


def looks_like_program(text):
    """A literal the oracle takes as a whole program: it declares a function and is not a
    snippet of a message or a name."""
    return re.search(r"\bfn\s+[A-Za-z_]", text) is not None and "{" in text


def skipped(text):
    """Programs that are not plain WGSL: the composer's imports and # directives."""
    return re.search(r"(?m)^\s*#", text) is not None or re.search(r"\b[A-Za-z_]\w*::[A-Za-z_]", text) is not None


def collect(root):
    """Every program of the tree, in a fixed order; returns (programs, skipped names)."""
    programs = []
    skipped_names = []

    def add(name, code):
        if skipped(code):
            skipped_names.append(name)
        else:
            programs.append(Program(name, code))

    for d in WGSL_DIRS:
        for path in _files(root, d, lambda f: f.endswith(".wgsl")):
            add(os.path.relpath(path, root), _read(path))
    for d in CRASHER_DIRS:
        for path in _files(root, d, lambda f: not f.startswith(".")):
            add(os.path.relpath(path, root), _read(path))
    seen = set()
    for d in CPP_GLOBS:
        for path in _files(root, d, lambda f: f.endswith(".cpp")):
            rel = os.path.relpath(path, root)
            for line, text in cpp_string_literals(_read(path)):
                if not looks_like_program(text) or text in seen:
                    continue
                seen.add(text)
                add(f"{rel}:{line}", text)
    return programs, skipped_names


def _files(root, d, keep):
    top = os.path.join(root, d)
    out = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        out.extend(os.path.join(dirpath, f) for f in sorted(filenames) if keep(f))
    return out


def _read(path):
    # Bytes that are no UTF-8 (fuzz inputs) become U+FFFD, so both judges read the same text.
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="replace")
