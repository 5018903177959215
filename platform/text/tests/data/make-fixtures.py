#!/usr/bin/python3
"""Writes the rasteriser's and the database's test fonts from the built-in font. Run from this
folder with Debian's python3 (python3-fonttools).
  colour.ttf       "A" is a colour glyph of one layer: the outline of "l" in palette 0's red
  family-only.ttf  names its family "Family One" only in name id 1 (no typographic family)"""
from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.ttLib import TTFont

SOURCE = "../../fonts/QuorvelMono-Medium.ttf"

font = TTFont(SOURCE, recalcTimestamp=False)
cmap = font.getBestCmap()
font["COLR"] = buildCOLR({cmap[ord("A")]: [(cmap[ord("l")], 0)]}, version=0)
font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0)]])
font.save("colour.ttf")

font = TTFont(SOURCE, recalcTimestamp=False)
name = font["name"]
name.names = [n for n in name.names if n.nameID not in (1, 16, 17)]
name.setName("Family One", 1, 3, 1, 0x409)
font.save("family-only.ttf")
