#!/usr/bin/python3
"""Writes the rasteriser's and the database's test fonts from the built-in font. Run from this
folder with Debian's python3 (python3-fonttools).
  colour.ttf       "A" is a colour glyph of one layer: the outline of "l" in palette 0's red
  family-only.ttf  names its family "Family One" only in name id 1 (no typographic family)
  bitmap.ttf       "A" also has a 16 ppem colour bitmap: 4 x 8 pixels of green, bearing (1, 8)"""
import struct
import zlib

from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import C_B_D_T_
from fontTools.ttLib.tables.BitmapGlyphMetrics import SmallGlyphMetrics
from fontTools.ttLib.tables.E_B_L_C_ import BitmapSizeTable, SbitLineMetrics, Strike, eblc_index_sub_table_1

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


def png(width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def line_metrics():
    m = SbitLineMetrics()
    for field in ("caretSlopeDenominator", "caretOffset", "minOriginSB", "minAdvanceSB", "maxBeforeBL",
                  "minAfterBL", "pad1", "pad2"):
        setattr(m, field, 0)
    m.ascender, m.descender, m.widthMax, m.caretSlopeNumerator = 12, -4, 10, 1
    return m


font = TTFont(SOURCE, recalcTimestamp=False)
name = font.getBestCmap()[ord("A")]
glyph_id = font.getGlyphOrder().index(name)
bitmap = C_B_D_T_.cbdt_bitmap_format_17(b"", font)
bitmap.metrics = SmallGlyphMetrics()
bitmap.metrics.height, bitmap.metrics.width = 8, 4
bitmap.metrics.BearingX, bitmap.metrics.BearingY, bitmap.metrics.Advance = 1, 8, 10
bitmap.imageData = png(4, 8, (0, 255, 0, 255))
font["CBDT"] = newTable("CBDT")
font["CBDT"].version = 3.0
font["CBDT"].strikeData = [{name: bitmap}]
size = BitmapSizeTable()
size.colorRef, size.hori, size.vert = 0, line_metrics(), line_metrics()
size.startGlyphIndex = size.endGlyphIndex = glyph_id
size.ppemX = size.ppemY = 16
size.bitDepth, size.flags = 32, 1
index = eblc_index_sub_table_1(b"", font)
index.indexFormat, index.imageFormat = 1, 17
index.firstGlyphIndex = index.lastGlyphIndex = glyph_id
index.names = [name]
strike = Strike()
strike.bitmapSizeTable, strike.indexSubTables = size, [index]
font["CBLC"] = newTable("CBLC")
font["CBLC"].version = 3.0
font["CBLC"].strikes = [strike]
font.save("bitmap.ttf")
