#!/usr/bin/python3
"""Writes colour.ttf: the built-in font whose "A" is a colour glyph of one layer, the outline of
"l" in palette 0's red. Run from this folder with Debian's python3 (python3-fonttools)."""
from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.ttLib import TTFont

font = TTFont("../../fonts/QuorvelMono-Medium.ttf")
cmap = font.getBestCmap()
font["COLR"] = buildCOLR({cmap[ord("A")]: [(cmap[ord("l")], 0)]}, version=0)
font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0)]])
font.save("colour.ttf")
