"""WGSL text as tokens with their places, enough to mutate and reduce programs.

Not a full lexer: template brackets stay '<' and '>' and '>>' stays one token, since the
mutator and the reducer only need token boundaries that rebuild the same text.
"""
import re
from dataclasses import dataclass

KEYWORDS = frozenset(
    "alias break case const const_assert continue continuing default diagnostic discard else enable "
    "false fn for if let loop override requires return struct switch true var while".split()
)

# A selection of WGSL's reserved words, enough to find a name check that misses some.
RESERVED = (
    "NULL Self abstract as async auto await class do enum export extends final goto impl import "
    "layout match mod module mut new nil null nullptr self static super this type typedef union "
    "unsafe use using where with yield demote fallthrough filter precise".split()
)

_NUMBER = re.compile(
    r"0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?[fhiu]?"
    r"|(?:[0-9]+\.[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?[fh]?"
    r"|[0-9]+[eE][+-]?[0-9]+[fh]?"
    r"|[0-9]+[iufh]?"
)
_OPERATORS = sorted(
    "<<= >>= -> && || == != <= >= << >> += -= *= /= %= &= |= ^= ++ -- "
    "+ - * / % & | ^ ! ~ < > = @ ( ) [ ] { } , ; : .".split(),
    key=len,
    reverse=True,
)
_DIGITS = frozenset("0123456789")
# WGSL's blankspace and line breaks; Python's own (str.isspace, str.split, str.splitlines) take
# others too, such as U+00A0 and U+001C, which WGSL reads as no blank.
BLANKS = " \t\n\v\f\r\u0085\u200e\u200f\u2028\u2029"
_SPACE = re.compile("[" + BLANKS + "]+")
_LINE_BREAK = re.compile("\r\n|[\n\v\f\r\u0085\u2028\u2029]")


@dataclass(frozen=True)
class Token:
    kind: str  # ident, keyword, number, op, comment, other
    text: str
    start: int

    @property
    def end(self):
        return self.start + len(self.text)


def line_breaks(text, start=0, end=None):
    """The (start, end) of each WGSL line break in text[start:end], CR LF as one."""
    end = len(text) if end is None else end
    return [m.span() for m in _LINE_BREAK.finditer(text, start, end)]


def split_lines(text, keepends=False):
    """text as WGSL lines: broken at every line break it has, the break kept when asked."""
    out = []
    last = 0
    for s, e in line_breaks(text):
        out.append(text[last : e if keepends else s])
        last = e
    if last < len(text) or not keepends:
        out.append(text[last:])
    return out


def line_of(text, at):
    """The line, counted from 1, that offset at lies on."""
    return len(line_breaks(text, 0, at)) + 1


def strip_blanks(text):
    """text without WGSL blankspace at either end."""
    return text.strip(BLANKS)


def split_blanks(text):
    """The words of text between runs of WGSL blankspace."""
    return [w for w in _SPACE.split(text) if w]


def ident_end(text, i):
    """The end of the identifier at i (XID_Start or '_', then XID_Continue), i where none is.
    str.isidentifier tests those very properties."""
    n = len(text)
    j = i
    while j < n and (text[j] if j == i else "a" + text[j]).isidentifier():
        j += 1
    return j


def _block_comment_end(text, i):
    """The end of the nested block comment opening at i (the text's end when unclosed)."""
    depth = 0
    n = len(text)
    while i < n:
        if text.startswith("/*", i):
            depth += 1
            i += 2
        elif text.startswith("*/", i):
            depth -= 1
            i += 2
            if depth == 0:
                return i
        else:
            i += 1
    return n


def tokenize(text, comments=False):
    """The tokens of text in order; whitespace is left out, comments too unless asked for."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        m = _SPACE.match(text, i)
        if m:
            i = m.end()
            continue
        if text.startswith("//", i):
            m = _LINE_BREAK.search(text, i)
            j = m.start() if m else n
            if comments:
                out.append(Token("comment", text[i:j], i))
            i = j
            continue
        if text.startswith("/*", i):
            j = _block_comment_end(text, i)
            if comments:
                out.append(Token("comment", text[i:j], i))
            i = j
            continue
        c = text[i]
        # ASCII digits only: str.isdigit() takes other scripts' digits too, which WGSL does not.
        if c in _DIGITS or (c == "." and i + 1 < n and text[i + 1] in _DIGITS):
            m = _NUMBER.match(text, i)
            out.append(Token("number", m.group(0), i))
            i = m.end()
            continue
        j = ident_end(text, i)
        if j > i:
            word = text[i:j]
            out.append(Token("keyword" if word in KEYWORDS else "ident", word, i))
            i = j
            continue
        for op in _OPERATORS:
            if text.startswith(op, i):
                out.append(Token("op", op, i))
                i += len(op)
                break
        else:
            out.append(Token("other", c, i))
            i += 1
    return out


def strip_comments(text):
    """text without its comments, each replaced by one space (lines kept for line comments)."""
    parts = []
    last = 0
    for t in tokenize(text, comments=True):
        if t.kind == "comment":
            parts.append(text[last : t.start])
            parts.append(" ")
            last = t.end
    parts.append(text[last:])
    return "".join(parts)


def pieces(text):
    """text as (spacing before, token) pairs: a token's spacing is what lies between it and the
    token before (comments included), and the text's tail is one last piece with no token."""
    out = []
    last = 0
    for t in tokenize(text):
        out.append((text[last : t.start], t.text))
        last = t.end
    out.append((text[last:], ""))
    return out


def join_pieces(all_pieces, keep):
    """The text of the pieces whose indices are in keep (sorted): each keeps its own spacing, and
    where that is empty but the token before it is gone, a space keeps two tokens apart."""
    parts = []
    prev = None
    for i in keep:
        space, tok = all_pieces[i]
        if prev is not None and prev != i - 1 and not space:
            space = " "
        parts.append(space)
        parts.append(tok)
        prev = i
    return "".join(parts)


def entry_points(text):
    """(stage, name) of each function the text marks @vertex, @fragment or @compute."""
    toks = tokenize(text)
    found = []
    stage = None
    for i, t in enumerate(toks):
        if t.text == "@" and i + 1 < len(toks) and toks[i + 1].text in ("vertex", "fragment", "compute"):
            stage = toks[i + 1].text
        elif t.text == "fn":
            if stage and i + 1 < len(toks) and toks[i + 1].kind == "ident":
                found.append((stage, toks[i + 1].text))
            stage = None
        elif t.text in (";", "{", "}"):
            stage = None
    return found


def overrides(text):
    """(key, type, has an initialiser) of each module-scope override: the key the pipeline's
    constants name it by, its @id when it has one, else its name; the type '' when left to the
    initialiser."""
    toks = tokenize(text)
    found = []
    depth = 0
    for i, t in enumerate(toks):
        if t.text in ("{", "}"):
            depth += 1 if t.text == "{" else -1
        if t.text != "override" or depth or i + 1 >= len(toks) or toks[i + 1].kind != "ident":
            continue
        key = toks[i + 1].text
        # Its attributes lie between the declaration before it and the keyword.
        j = i - 1
        while j >= 0 and toks[j].text not in (";", "}", "{"):
            if toks[j].text == "@" and j + 3 < i and toks[j + 1].text == "id" and toks[j + 2].text == "(":
                key = toks[j + 3].text.rstrip("iu")
            j -= 1
        typ = ""
        k = i + 2
        if k < len(toks) and toks[k].text == ":" and k + 1 < len(toks):
            typ = toks[k + 1].text
        init = False
        while k < len(toks) and toks[k].text not in (";", "}", "{"):
            init = init or toks[k].text == "="
            k += 1
        found.append((key, typ, init))
    return found
