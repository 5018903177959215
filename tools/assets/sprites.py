#!/usr/bin/python3
"""The overlay's portrait sprite (ten frames, 400 x 662, transparent background), its back
panel, and the credits card (1920 x 1080). Drawn at twice the size and scaled down, so edges
are smooth.

Frames 0-3: frightened; 4-6: acknowledging the radio call; 7-9: angry. Within each group the
mouth moves as if speaking and the eyes blink once, so any range of a group plays as speech."""
import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

from common import out_path, periodic_noise, ramp, smoothstep

W, H = 400, 662
S = 2  # supersampling
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
INK = (20, 24, 38, 255)


def radial(size, center, radius, inner, outer):
    """An RGBA image of a radial gradient from `inner` to `outer` colour."""
    w, h = size
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    t = np.clip(np.hypot(xs - center[0], ys - center[1]) / radius, 0, 1)[..., None]
    c = np.array(inner, np.float64) * (1 - t) + np.array(outer, np.float64) * t
    return Image.fromarray(c.astype(np.uint8), "RGBA")


def shaded_ellipse(img, box, inner, outer, light=(0.35, 0.3), outline=INK, width=10):
    """Paints an ellipse filled with a gradient lit from the upper left, with an ink outline."""
    x0, y0, x1, y1 = box
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).ellipse(box, fill=255)
    cx, cy = x0 + (x1 - x0) * light[0], y0 + (y1 - y0) * light[1]
    grad = radial(img.size, (cx, cy), max(x1 - x0, y1 - y0) * 0.85, inner, outer)
    img.paste(grad, (0, 0), mask)
    if outline:
        ImageDraw.Draw(img).ellipse(box, outline=outline, width=width)


def shaded_rounded(img, box, r, inner, outer, outline=INK, width=10):
    x0, y0, x1, y1 = box
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, r, fill=255)
    grad = radial(img.size, (x0 + (x1 - x0) * 0.3, y0), (x1 - x0) * 1.1, inner, outer)
    img.paste(grad, (0, 0), mask)
    if outline:
        ImageDraw.Draw(img).rounded_rectangle(box, r, outline=outline, width=width)


MOUTHS = ["closed", "small", "open", "wide", "o"]
# (mood, mouth, eyes open 0..1, bob in pixels, antenna light on)
FRAMES = [
    ("scared", "o", 1.0, 0, True), ("scared", "wide", 1.0, -6, False), ("scared", "small", 0.15, -2, True),
    ("scared", "open", 1.0, 4, False),
    ("calm", "small", 1.0, 0, True), ("calm", "open", 0.1, -4, False), ("calm", "closed", 1.0, 2, True),
    ("angry", "wide", 1.0, 0, True), ("angry", "open", 1.0, -5, False), ("angry", "closed", 0.2, 3, True),
]


def draw_face(d, cx, cy, mood, mouth, eyes, s):
    """Eyes, brows and mouth seen through the visor, centred at (cx, cy), scale s (pixels)."""
    skin = (250, 214, 180, 255)
    d.ellipse((cx - 1.25 * s, cy - 1.05 * s, cx + 1.25 * s, cy + 1.15 * s), fill=skin)
    d.ellipse((cx - 1.0 * s, cy + 0.25 * s, cx - 0.55 * s, cy + 0.55 * s), fill=(255, 160, 150, 200))
    d.ellipse((cx + 0.55 * s, cy + 0.25 * s, cx + 1.0 * s, cy + 0.55 * s), fill=(255, 160, 150, 200))
    ew, eh = 0.3 * s, (0.38 if mood == "scared" else 0.3) * s
    for sx in (-1, 1):
        ex = cx + sx * 0.5 * s
        ey = cy - 0.2 * s
        if eyes > 0.5:
            d.ellipse((ex - ew, ey - eh, ex + ew, ey + eh), fill=(255, 255, 255, 255), outline=INK, width=int(0.06 * s))
            pr = 0.13 * s if mood != "scared" else 0.1 * s
            px = ex + sx * (0.04 * s if mood == "angry" else 0)
            d.ellipse((px - pr, ey - pr + 0.04 * s, px + pr, ey + pr + 0.04 * s), fill=INK)
            d.ellipse((px - pr * 0.3 + pr * 0.4, ey - pr * 0.6, px + pr * 0.5, ey - pr * 0.0), fill=(255, 255, 255, 255))
        else:
            d.arc((ex - ew, ey - eh * 0.6, ex + ew, ey + eh * 0.6), 10, 170, fill=INK, width=int(0.08 * s))
        # Brows: raised and tilted up inwards when frightened, down inwards when angry.
        by = ey - eh - 0.18 * s
        if mood == "scared":
            inner, outer = by - 0.22 * s, by - 0.05 * s
        elif mood == "angry":
            inner, outer = by + 0.2 * s, by - 0.12 * s
        else:
            inner, outer = by - 0.02 * s, by - 0.06 * s
        x_in, x_out = ex - sx * 0.05 * s, ex + sx * 0.38 * s
        d.line((x_in, inner, x_out, outer), fill=INK, width=int(0.12 * s))
    my = cy + 0.55 * s
    mw = 0.42 * s
    red = (170, 40, 60, 255)
    if mouth == "closed":
        if mood == "angry":
            d.line((cx - mw, my + 0.05 * s, cx + mw, my - 0.05 * s), fill=INK, width=int(0.09 * s))
        else:
            d.arc((cx - mw, my - 0.25 * s, cx + mw, my + 0.12 * s), 20, 160, fill=INK, width=int(0.09 * s))
    elif mouth == "o":
        d.ellipse((cx - 0.16 * s, my - 0.2 * s, cx + 0.16 * s, my + 0.2 * s), fill=red, outline=INK, width=int(0.07 * s))
    else:
        hgt = {"small": 0.12, "open": 0.24, "wide": 0.34}[mouth] * s
        wid = mw * (1.1 if mouth == "wide" else 0.9)
        if mood == "angry":
            d.rounded_rectangle((cx - wid, my - hgt * 0.6, cx + wid, my + hgt * 0.6), int(0.1 * s), fill=(255, 255, 255, 255),
                                outline=INK, width=int(0.07 * s))
            for k in range(-2, 3):
                d.line((cx + k * wid / 3, my - hgt * 0.6, cx + k * wid / 3, my + hgt * 0.6), fill=INK, width=int(0.04 * s))
            d.line((cx - wid, my, cx + wid, my), fill=INK, width=int(0.04 * s))
        else:
            d.chord((cx - wid, my - hgt, cx + wid, my + hgt), 0, 180, fill=red, outline=INK, width=int(0.07 * s))
            d.line((cx - wid, my, cx + wid, my), fill=INK, width=int(0.07 * s))
    if mood == "scared":
        d.polygon([(cx + 1.15 * s, cy - 0.6 * s), (cx + 1.0 * s, cy - 0.25 * s), (cx + 1.3 * s, cy - 0.25 * s)],
                  fill=(140, 200, 255, 255))
        d.ellipse((cx + 1.0 * s, cy - 0.38 * s, cx + 1.3 * s, cy - 0.08 * s), fill=(140, 200, 255, 255))


def portrait(mood, mouth, eyes, bob, light):
    w, h = W * S, H * S
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    cx = w // 2
    # Shoulders and chest.
    top = int(0.66 * h)
    shaded_rounded(img, (cx - 330, top, cx + 330, h + 120), 150, (250, 250, 252, 255), (150, 158, 175, 255))
    d = ImageDraw.Draw(img)
    shaded_rounded(img, (cx - 120, top + 110, cx + 120, top + 250), 30, (70, 140, 255, 255), (20, 50, 140, 255), width=8)
    d = ImageDraw.Draw(img)
    for k, col in enumerate([(255, 90, 60), (255, 210, 60), (90, 230, 120)]):
        on = light if k != 1 else not light
        c = col + (255,) if on else tuple(v // 3 for v in col) + (255,)
        d.ellipse((cx - 80 + k * 60, top + 165, cx - 40 + k * 60, top + 205), fill=c, outline=INK, width=5)
    d.rounded_rectangle((cx - 200, top - 40, cx + 200, top + 50), 40, fill=(90, 96, 110, 255), outline=INK, width=10)
    # Helmet, antenna and visor.
    hy = int(0.4 * h) + bob * S
    r = 300
    d.line((cx + 190, hy - 210, cx + 240, hy - 316), fill=INK, width=14)
    tip = (255, 120, 40, 255) if light else (120, 60, 30, 255)
    if light:
        glow = Image.new("RGBA", img.size, (0, 0, 0, 0))
        ImageDraw.Draw(glow).ellipse((cx + 190, hy - 380, cx + 290, hy - 280), fill=(255, 140, 60, 160))
        img.alpha_composite(glow.filter(ImageFilter.GaussianBlur(18)))
        d = ImageDraw.Draw(img)
    d.ellipse((cx + 218, hy - 352, cx + 262, hy - 308), fill=tip, outline=INK, width=8)
    shaded_ellipse(img, (cx - r, hy - r, cx + r, hy + r), (255, 255, 255, 255), (165, 172, 190, 255))
    d = ImageDraw.Draw(img)
    vx0, vy0, vx1, vy1 = cx - 225, hy - 175, cx + 225, hy + 195
    shaded_rounded(img, (vx0, vy0, vx1, vy1), 170, (60, 80, 140, 255), (14, 18, 44, 255), width=12)
    face = Image.new("RGBA", img.size, (0, 0, 0, 0))
    draw_face(ImageDraw.Draw(face), cx, hy + 20, mood, mouth, eyes, 150)
    vis_mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(vis_mask).rounded_rectangle((vx0 + 12, vy0 + 12, vx1 - 12, vy1 - 12), 160, fill=255)
    # The face is seen through tinted glass; it covers the visor fully (no see-through holes).
    tinted = Image.blend(face.convert("RGB"), Image.new("RGB", img.size, (120, 150, 255)), 0.12).convert("RGBA")
    tinted.putalpha(Image.fromarray(
        (np.asarray(vis_mask, np.float64) * (np.asarray(face)[..., 3] / 255.0)).astype(np.uint8)))
    img.alpha_composite(tinted)
    if mood == "angry":
        flush = Image.new("RGBA", img.size, (255, 40, 30, 0))
        a = (np.asarray(vis_mask, np.float64) * 0.22).astype(np.uint8)
        flush.putalpha(Image.fromarray(a))
        img.alpha_composite(flush)
    d = ImageDraw.Draw(img)
    # Glass reflections.
    d.arc((vx0 + 40, vy0 + 30, vx1 - 40, vy1 - 60), 200, 250, fill=(255, 255, 255, 200), width=22)
    d.ellipse((vx1 - 120, vy0 + 50, vx1 - 80, vy0 + 90), fill=(255, 255, 255, 210))
    d.rounded_rectangle((vx0, vy0, vx1, vy1), 170, outline=INK, width=12)
    # Seen through the back panel's window: nothing outside its border.
    window = Image.new("L", img.size, 0)
    ImageDraw.Draw(window).rounded_rectangle((46, 46, w - 46, h - 46), 54, fill=255)
    alpha = np.asarray(img)[..., 3].astype(np.float64) * (np.asarray(window, np.float64) / 255.0)
    img.putalpha(Image.fromarray(alpha.astype(np.uint8)))
    return img.resize((W, H), Image.LANCZOS)


def back_panel():
    w, h = W * S, H * S
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ys = np.arange(h)[:, None]
    fill = np.zeros((h, w, 4), np.uint8)
    grad = (1 - ys / h)
    fill[..., 0] = (8 + 10 * grad).astype(np.uint8)
    fill[..., 1] = (22 + 30 * grad).astype(np.uint8)
    fill[..., 2] = (48 + 50 * grad).astype(np.uint8)
    scan = (ys % 8 < 3)
    fill[..., 3] = np.where(scan, 200, 215).astype(np.uint8)
    panel = Image.fromarray(fill, "RGBA")
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((36, 36, w - 36, h - 36), 60, fill=255)
    img.paste(panel, (0, 0), mask)
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(glow).rounded_rectangle((40, 40, w - 40, h - 40), 58, outline=(80, 220, 255, 255), width=14)
    img.alpha_composite(glow.filter(ImageFilter.GaussianBlur(10)))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((40, 40, w - 40, h - 40), 58, outline=(150, 240, 255, 255), width=6)
    cyan = (150, 240, 255, 255)
    for (x, y, sx, sy) in ((62, 62, 1, 1), (w - 62, 62, -1, 1), (62, h - 62, 1, -1), (w - 62, h - 62, -1, -1)):
        d.line((x, y + sy * 90, x, y, x + sx * 90, y), fill=cyan, width=10)
    font = ImageFont.truetype(FONT_BOLD, 46)
    d.rounded_rectangle((84, 70, w - 84, 140), 20, fill=(20, 70, 110, 230))
    d.text((w // 2, 105), "TRANSMISIÓN", font=font, fill=cyan, anchor="mm")
    small = ImageFont.truetype(FONT, 30)
    d.text((w // 2, h - 80), "CANAL 7  ·  MORVEK", font=small, fill=(120, 200, 230, 255), anchor="mm")
    for k in range(12):
        x = 90 + k * 52
        hgt = 10 + (k * 37 % 23)
        d.rectangle((x, h - 150 - hgt, x + 30, h - 150), fill=(80, 200, 240, 180))
    return img.resize((W, H), Image.LANCZOS)


def credits():
    w, h = 1920, 1080
    rng = np.random.default_rng(88)
    n = periodic_noise((h, w), 1.8, rng)
    m = periodic_noise((h, w), 1.2, rng)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    vign = 1 - 0.6 * (np.hypot((xs - w / 2) / w, (ys - h / 2) / h) * 1.6) ** 2
    neb = smoothstep(0.45, 0.9, n) * (0.5 + 0.5 * m)
    col = ramp(neb, [(0.0, (0.01, 0.01, 0.03)), (0.5, (0.12, 0.03, 0.2)), (1.0, (0.5, 0.15, 0.4))]) * vign[..., None]
    stars = (rng.random((h, w)) > 0.9985) * rng.uniform(0.4, 1.0, (h, w))
    col += stars[..., None]
    img = Image.fromarray((np.clip(col, 0, 1) * 255).astype(np.uint8), "RGB").convert("RGBA")
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    gd = ImageDraw.Draw(glow)
    title = ImageFont.truetype(FONT_BOLD, 150)
    gd.text((w // 2, 190), "MORVEK", font=title, fill=(255, 150, 60, 255), anchor="mm")
    img.alpha_composite(glow.filter(ImageFilter.GaussianBlur(22)))
    d = ImageDraw.Draw(img)
    d.text((w // 2, 190), "MORVEK", font=title, fill=(255, 236, 210, 255), anchor="mm")
    sub = ImageFont.truetype(FONT, 44)
    d.text((w // 2, 300), "un viaje audiovisual en tiempo real", font=sub, fill=(200, 210, 255, 255), anchor="mm")
    d.line((w // 2 - 380, 360, w // 2 + 380, 360), fill=(255, 150, 60, 200), width=3)
    role = ImageFont.truetype(FONT, 34)
    name = ImageFont.truetype(FONT_BOLD, 40)
    rows = [
        ("Dirección y programación", "el equipo de velmora"),
        ("Motor", "quorvel"),
        ("Modelos 3D", "Blender"),
        ("Texturas y sprites", "generados por procedimiento"),
        ("Música y efectos", "sintetizados con sox"),
        ("Voces", "espeak-ng"),
    ]
    y = 430
    for r, n_ in rows:
        d.text((w // 2 - 30, y), r, font=role, fill=(170, 180, 220, 255), anchor="rm")
        d.text((w // 2 + 30, y), n_, font=name, fill=(255, 255, 255, 255), anchor="lm")
        y += 78
    thanks = ImageFont.truetype(FONT_BOLD, 64)
    d.text((w // 2, 960), "¡Gracias por mirar!", font=thanks, fill=(255, 200, 120, 255), anchor="mm")
    return img.convert("RGB")


def main():
    for i, (mood, mouth, eyes, bob, light) in enumerate(FRAMES):
        portrait(mood, mouth, eyes, bob, light).save(out_path(f"overlay/frame_{i}.png"), optimize=True)
    back_panel().save(out_path("overlay/frame_back.png"), optimize=True)
    credits().save(out_path("creditos.png"), optimize=True)


if __name__ == "__main__":
    main()
