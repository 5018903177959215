#!/usr/bin/python3
"""Makes the engine's default font from Debian's Fira Code Medium (fonts-firacode).

Printable ASCII only, without the programming ligatures, stylistic sets and other layout
features, scaled to 1,000 units per em with ascender 935, descender -265 and no line gap, and
renamed: the font's licence reserves its name for the original.

    tools/default-font/make-default-font.py [OUTPUT]

Runs with Debian's python3 (python3-fonttools); the output defaults to the committed file.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.scaleUpem import scale_upem

SOURCE = "/usr/share/fonts/truetype/firacode/FiraCode-Medium.ttf"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_OUTPUT = os.path.join(ROOT, "platform", "text", "fonts", "QuorvelMono-Medium.ttf")

FAMILY = "Quorvel Mono"
SUBFAMILY = "Regular"
FULL_NAME = "Quorvel Mono Medium"
POSTSCRIPT_NAME = "QuorvelMono-Medium"
UNITS_PER_EM = 1000
ASCENDER = 935
DESCENDER = -265


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUTPUT
    font = TTFont(SOURCE, recalcTimestamp=False)  # the same bytes on every run

    options = subset.Options()
    options.layout_features = []  # no ligatures, stylistic sets or character variants
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False  # the rasteriser never hints
    options.glyph_names = False
    options.drop_tables += ["DSIG"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=range(0x20, 0x7F))
    subsetter.subset(font)

    scale_upem(font, UNITS_PER_EM)

    hhea = font["hhea"]
    hhea.ascent, hhea.descent, hhea.lineGap = ASCENDER, DESCENDER, 0
    os2 = font["OS/2"]
    os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ASCENDER, DESCENDER, 0
    os2.usWinAscent, os2.usWinDescent = ASCENDER, -DESCENDER
    os2.fsSelection |= 1 << 7  # use the typographic metrics above

    name = font["name"]
    version = font["head"].fontRevision
    # Every record naming the original goes; only ours and the licence records stay.
    keep = {0, 13, 14}
    name.names = [n for n in name.names if n.nameID in keep]
    records = {
        1: FAMILY,
        2: SUBFAMILY,
        3: "%.3f;%s" % (version, POSTSCRIPT_NAME),
        4: FULL_NAME,
        5: "Version %.3f" % version,
        6: POSTSCRIPT_NAME,
        16: FAMILY,
        17: "Medium",
    }
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    font["post"].formatType = 3.0  # no glyph names

    font.save(output)


if __name__ == "__main__":
    main()
