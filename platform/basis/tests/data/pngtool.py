#!/usr/bin/env python3
"""Writes the synthetic source pictures and turns the encoder's unpacked PNGs into raw RGBA."""
import struct, sys, zlib, random


def write_png(path, w, h, pixels):  # pixels: bytes of w*h*4 RGBA
    raw = b"".join(b"\0" + pixels[y * w * 4:(y + 1) * w * 4] for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):  # returns w, h, RGBA bytes
    data = open(path, "rb").read()
    pos, idat, plte, trns = 8, b"", b"", b""
    while pos < len(data):
        n, t = struct.unpack(">I4s", data[pos:pos + 8])
        d = data[pos + 8:pos + 8 + n]
        if t == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", d[:10])
        elif t == b"IDAT":
            idat += d
        elif t == b"PLTE":
            plte = d
        elif t == b"tRNS":
            trns = d
        pos += 12 + n
    ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    assert depth == 8 or ch == 1
    raw = zlib.decompress(idat)
    stride = (w * ch * depth + 7) // 8
    bpp = ch
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - ch] if i >= ch else 0
            b = prev[i]
            c = prev[i - ch] if i >= ch else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        prev = line
        if depth < 8:
            scale = 255 // ((1 << depth) - 1) if ctype == 0 else 1
            line = bytearray(((line[(x * depth) // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)) * scale
                             for x in range(w))
        for x in range(w):
            px = line[x * ch:(x + 1) * ch]
            if ctype == 3:
                k = px[0]
                px = plte[k * 3:k * 3 + 3] + bytes([trns[k] if k < len(trns) else 255])
            elif ch == 1: px = px * 3 + b"\xff"
            elif ch == 2: px = bytes([px[0]] * 3 + [px[1]])
            elif ch == 3: px = px + b"\xff"
            out += px
    return w, h, bytes(out)


def make(path, w, h, seed, alpha, grey=False, flat=False):
    rnd = random.Random(seed)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            r = (x * 255 // max(w - 1, 1) + rnd.randrange(24)) & 255
            g = (y * 255 // max(h - 1, 1) + seed * 40) & 255
            b = ((x ^ y) * 16 + rnd.randrange(8)) & 255 if (x // 4 + y // 4) % 3 else rnd.randrange(256)
            a = ((x + y) * 9 + seed * 30) & 255 if alpha else 255
            if flat and not (20 <= x < 36 and 12 <= y < 28):  # large flat areas, noise in a patch only
                r, g, b, a = (200, 40, 90, 255) if x < 40 else (30 + (y // 16) * 60, 160, 220, 255)
            if grey:  # luminance with alpha: smooth ramps, a few sharp edges
                r = g = b = (x * 13 + (y // 3) * 40 + (60 if (x // 5 + y // 7) % 2 else 0)) & 255
                a = (y * 11 + (x // 6) * 50 + rnd.randrange(4)) & 255
            px += bytes([r, g, b, a])
    write_png(path, w, h, bytes(px))


def make_runs(path):  # one colour over most of the picture, noise at the bottom
    rnd = random.Random(3)
    px = bytearray()
    for y in range(128):
        for x in range(128):
            px += bytes([90, 120, 200, 255]) if y < 100 else bytes([rnd.randrange(256), rnd.randrange(256), 40, 255])
    write_png(path, 128, 128, bytes(px))


def ktx_levels(path):  # the block data of every level of a one-image, one-face KTX 1 file
    data = open(path, "rb").read()
    levels, kv = struct.unpack("<I", data[56:60])[0], struct.unpack("<I", data[60:64])[0]
    pos, out = 64 + kv, b""
    for _ in range(max(levels, 1)):
        n = struct.unpack("<I", data[pos:pos + 4])[0]
        out += data[pos + 4:pos + 4 + n]
        pos += 4 + n + (-n % 4)
    return out


if __name__ == "__main__":
    if sys.argv[1] == "ktx":
        sys.stdout.buffer.write(ktx_levels(sys.argv[2]))
    elif sys.argv[1] == "runs":
        make_runs(sys.argv[2])
    elif sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] not in ("0", "flat"), sys.argv[6] == "la",
             sys.argv[6] == "flat")
    elif sys.argv[1] == "merge":  # colour from one picture, alpha from the red of another
        w, h, rgb = read_png(sys.argv[2])
        _, _, a = read_png(sys.argv[3])
        out = bytearray(rgb)
        out[3::4] = a[0::4]
        sys.stdout.buffer.write(bytes(out))
