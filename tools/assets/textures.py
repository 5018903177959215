#!/usr/bin/python3
"""Tunnel wall textures (four, tiling in both directions), the nebula sky (equirectangular,
seamless at the wrap) and the nova's radial burst. Deterministic: fixed seeds."""
import numpy as np

from common import fbm_3d, periodic_blur, periodic_noise, ramp, save_png, smoothstep, worley, wrap_delta

N = 1024


def grid():
    ys, xs = np.mgrid[0:N, 0:N].astype(np.float64)
    return xs, ys


def tunnel_panels():
    """Riveted hull plates with recessed cyan light strips."""
    rng = np.random.default_rng(11)
    xs, ys = grid()
    cell = 256
    lx, ly = xs % cell, ys % cell
    cx, cy = (xs // cell).astype(int), (ys // cell).astype(int)
    tone = rng.uniform(0.8, 1.1, (N // cell, N // cell))[cy, cx]
    edge = np.minimum(np.minimum(lx, cell - 1 - lx), np.minimum(ly, cell - 1 - ly))
    groove = smoothstep(2.0, 6.0, edge)
    bevel = np.where((lx < 10) | (ly < 10), 0.12, 0.0) * smoothstep(2.0, 5.0, edge)
    bevel -= np.where((cell - lx < 10) | (cell - ly < 10), 0.1, 0.0) * smoothstep(2.0, 5.0, edge)
    grime = periodic_noise((N, N), 1.6, rng)
    fine = periodic_noise((N, N), 0.6, rng)
    brushed = periodic_blur(rng.standard_normal((N, N)), 0.5)
    brushed = periodic_blur(brushed, 0.1)
    base = (0.30 + 0.25 * grime + 0.06 * fine + 0.02 * brushed) * tone
    base = base * groove + bevel
    col = ramp(base, [(0.0, (0.02, 0.03, 0.05)), (0.35, (0.22, 0.26, 0.32)), (0.7, (0.55, 0.6, 0.66)),
                      (1.0, (0.85, 0.88, 0.92))])
    # Rivets near each plate corner.
    for ox in (18, cell - 18):
        for oy in (18, cell - 18):
            d = np.hypot(lx - ox, ly - oy)
            r = smoothstep(7.0, 5.0, d)
            shade = 0.55 + 0.45 * np.clip((oy - ly) / 6.0, -1, 1)
            col = col * (1 - r[..., None]) + (r * shade)[..., None] * np.array([0.75, 0.78, 0.82])
    # A light strip across the middle of every other plate.
    strip = (np.abs(ly - cell / 2) < 7) & (lx > 40) & (lx < cell - 40) & (((cx + cy) % 2) == 0)
    glow = periodic_blur(strip.astype(np.float64), 6.0)
    core = periodic_blur(strip.astype(np.float64), 1.0)
    col += glow[..., None] * np.array([0.1, 0.6, 0.9]) * 1.2 + core[..., None] * np.array([0.6, 0.95, 1.0])
    return col


def tunnel_circuit():
    """Dark substrate with glowing circuit traces wrapping around the tile."""
    rng = np.random.default_rng(22)
    g = 32
    n = N // g
    traces = np.zeros((N, N))
    pads = np.zeros((N, N))
    for _ in range(70):
        x, y = rng.integers(0, n, 2)
        d = rng.integers(0, 4)
        for _ in range(rng.integers(6, 30)):
            dx, dy = [(1, 0), (0, 1), (-1, 0), (0, -1)][d]
            x0, y0 = x * g, y * g
            for s in range(g + 1):
                px, py = (x0 + dx * s) % N, (y0 + dy * s) % N
                traces[(py - 1) % N:(py - 1) % N + 3, px] = 1.0
                traces[py, (px - 1) % N:(px - 1) % N + 3] = 1.0
            x, y = (x + dx) % n, (y + dy) % n
            if rng.random() < 0.3:
                d = (d + rng.choice([1, 3])) % 4
        yy, xx = np.mgrid[-5:6, -5:6]
        disc = (xx * xx + yy * yy <= 25).astype(np.float64)
        pads[np.ix_((y * g + np.arange(-5, 6)) % N, (x * g + np.arange(-5, 6)) % N)] = np.maximum(
            pads[np.ix_((y * g + np.arange(-5, 6)) % N, (x * g + np.arange(-5, 6)) % N)], disc)
    lines = np.clip(traces + pads, 0, 1)
    sub = periodic_noise((N, N), 1.3, rng)
    xs, ys = grid()
    micro = 0.5 + 0.5 * np.sin(xs * 2 * np.pi / 8) * np.sin(ys * 2 * np.pi / 8)
    col = ramp(0.15 + 0.35 * sub + 0.05 * micro, [(0.0, (0.0, 0.01, 0.02)), (0.5, (0.02, 0.07, 0.08)),
                                                  (1.0, (0.06, 0.16, 0.16))])
    hue = periodic_noise((N, N), 2.2, rng)
    tint = ramp(hue, [(0.0, (0.1, 1.0, 0.6)), (0.5, (0.1, 0.7, 1.0)), (1.0, (0.7, 0.3, 1.0))])
    glow = periodic_blur(lines, 5.0)
    col += tint * (glow[..., None] * 1.6) + tint * periodic_blur(lines, 0.8)[..., None] * 0.9
    col += periodic_blur(lines, 0.7)[..., None] * 0.35
    return col


def tunnel_rock():
    """Purple basalt cut by glowing orange fissures."""
    rng = np.random.default_rng(33)
    n = periodic_noise((N, N), 1.9, rng)
    m = periodic_noise((N, N), 1.4, rng)
    ridge = 1.0 - np.abs(2.0 * periodic_noise((N, N), 1.7, rng) - 1.0)
    veins = smoothstep(0.93, 0.995, ridge) * smoothstep(0.35, 0.6, m)
    shade = n - np.roll(n, 2, axis=0) * 0.5 - np.roll(n, 2, axis=1) * 0.5
    col = ramp(0.2 + 0.6 * n + 4.0 * shade, [(0.0, (0.03, 0.01, 0.05)), (0.4, (0.16, 0.07, 0.2)),
                                            (0.75, (0.36, 0.22, 0.38)), (1.0, (0.6, 0.5, 0.62))])
    col *= (0.7 + 0.5 * m)[..., None]
    heat = periodic_blur(veins, 4.0)
    col += ramp(heat * 2.5, [(0.0, (0, 0, 0)), (0.3, (0.6, 0.08, 0.0)), (0.7, (1.0, 0.45, 0.05)),
                             (1.0, (1.0, 0.9, 0.5))]) * np.clip(heat * 3.0, 0, 1)[..., None]
    return col


def tunnel_hex():
    """Hexagonal tech tiles with magenta seams and a few lit cells."""
    rng = np.random.default_rng(44)
    cols, rows = 8, 10
    s, t = N / cols, N / rows
    pts = [((i + 0.5 * (j % 2)) * s, j * t) for j in range(rows) for i in range(cols)]
    f1, f2, idx = worley((N, N), pts)
    edge = f2 - f1
    seam = smoothstep(5.0, 1.5, edge)
    halo = smoothstep(20.0, 2.0, edge)
    bright = rng.uniform(0.6, 1.0, len(pts))[idx]
    lit = (rng.random(len(pts)) < 0.12)[idx]
    fine = periodic_noise((N, N), 1.0, rng)
    inner = smoothstep(1.0, 0.2, f1 / (0.5 * s))
    base = (0.18 + 0.12 * fine) * bright * (0.75 + 0.25 * inner)
    col = ramp(base, [(0.0, (0.02, 0.02, 0.04)), (0.3, (0.16, 0.14, 0.22)), (1.0, (0.5, 0.45, 0.6))])
    col += lit[..., None] * (smoothstep(0.75 * s * 0.5, 0.0, f1)[..., None]) * np.array([0.9, 0.5, 0.1])
    col = col * (1.0 - seam[..., None])
    col += seam[..., None] * np.array([1.0, 0.3, 0.9]) + halo[..., None] ** 2 * np.array([0.35, 0.05, 0.3])
    return col


def nebula_sky():
    """Equirectangular sky, 2048 x 1024, built from directions on the sphere: no seam at the
    wrap and no pinching at the poles."""
    w, h = 2048, 1024
    rng = np.random.default_rng(55)
    lon = (np.arange(w) + 0.5) / w * 2 * np.pi
    lat = np.pi / 2 - (np.arange(h) + 0.5) / h * np.pi
    lon, lat = np.meshgrid(lon, lat)
    d = np.stack([np.cos(lat) * np.cos(lon), np.sin(lat), np.cos(lat) * np.sin(lon)], axis=-1)
    warp = np.stack([fbm_3d(d, 1.5, 4, 7 + k) for k in range(3)], axis=-1)
    q = d + 0.6 * (warp - 0.5)
    dust = fbm_3d(q, 2.0, 7, 1)
    gas = fbm_3d(q + 3.1, 1.2, 6, 2)
    band = np.exp(-((d[..., 1] - 0.25 * np.sin(2 * lon)) ** 2) / 0.18)
    dens = smoothstep(0.35, 0.85, dust) * (0.35 + 0.9 * band)
    hot = smoothstep(0.5, 0.9, gas)
    col = ramp(dens, [(0.0, (0.0, 0.0, 0.01)), (0.25, (0.05, 0.02, 0.12)), (0.55, (0.3, 0.06, 0.35)),
                      (0.8, (0.85, 0.3, 0.45)), (1.0, (1.0, 0.8, 0.6))])
    col += (hot * dens)[..., None] * np.array([0.1, 0.35, 0.6])
    dark = smoothstep(0.55, 0.75, fbm_3d(q * 1.3 + 9.0, 3.0, 5, 3))
    col *= (1.0 - 0.7 * dark)[..., None]
    # Stars: uniform on the sphere, splatted with a footprint widened by 1/cos(latitude).
    stars = np.zeros((h, w))
    count = 6000
    z = rng.uniform(-1, 1, count)
    phi = rng.uniform(0, 2 * np.pi, count)
    mag = rng.pareto(2.5, count) * 0.25 + 0.15
    sy = (np.pi / 2 - np.arcsin(z)) / np.pi * h
    sx = phi / (2 * np.pi) * w
    for x, y, m in zip(sx, sy, mag):
        r = 1.0 + min(m, 3.0)
        sc = 1.0 / max(np.cos(np.pi / 2 - y / h * np.pi), 0.05)
        rx = int(np.ceil(2 * r * sc))
        rows = np.arange(int(y - 2 * r), int(y + 2 * r) + 1)
        rows = rows[(rows >= 0) & (rows < h)]
        cols = np.arange(int(x) - rx, int(x) + rx + 1)
        dy = (rows[:, None] + 0.5 - y)
        dx = wrap_delta(cols[None, :] + 0.5 - x, w) / sc
        stars[np.ix_(rows, cols % w)] += m * np.exp(-(dx * dx + dy * dy) / (0.35 * r * r))
    tint = ramp(rng.random((h, w)) * 0 + fbm_3d(d, 6.0, 2, 9), [(0.0, (0.7, 0.8, 1.0)), (0.5, (1, 1, 1)),
                                                                (1.0, (1.0, 0.85, 0.7))])
    col += np.clip(stars, 0, 1.5)[..., None] * tint
    return col


def bang():
    """The nova's flash: a white core, a hot halo and jagged rays, fading to full transparency."""
    n = 1024
    rng = np.random.default_rng(66)
    ys, xs = np.mgrid[0:n, 0:n].astype(np.float64)
    dx, dy = (xs - n / 2 + 0.5) / (n / 2), (ys - n / 2 + 0.5) / (n / 2)
    r = np.hypot(dx, dy)
    a = np.arctan2(dy, dx)
    ray = np.zeros_like(r)
    for k, amp in ((7, 0.5), (13, 0.35), (29, 0.25), (61, 0.2)):
        phase = rng.uniform(0, 2 * np.pi, 3)
        ray += amp * (0.5 + 0.5 * np.sin(k * a + phase[0] + 0.8 * np.sin(3 * a + phase[1])))
    ray = ray / 1.3
    rays = np.exp(-r / (0.12 + 0.55 * ray ** 3)) * smoothstep(1.0, 0.6, r)
    core = np.exp(-(r / 0.08) ** 2)
    halo = np.exp(-(r / 0.3) ** 2)
    ring = np.exp(-((r - 0.55) / 0.05) ** 2) * 0.35 * (0.6 + 0.4 * ray)
    inten = core * 1.5 + halo * 0.8 + rays * 0.9 + ring
    col = ramp(np.clip(inten, 0, 1), [(0.0, (0.6, 0.1, 0.02)), (0.35, (1.0, 0.45, 0.1)), (0.7, (1.0, 0.85, 0.5)),
                                      (1.0, (1.0, 1.0, 1.0))])
    alpha = np.clip(inten, 0, 1) * smoothstep(1.0, 0.85, r)
    return np.concatenate([col, alpha[..., None]], axis=-1)


def accretion_disk():
    """The black hole's disk in polar layout: u is the angle (periodic), v runs from the inner
    edge (white hot) to the outer edge (dim red). Streaks wind into a spiral."""
    w, h = 1024, 256
    rng = np.random.default_rng(77)
    n = periodic_noise((h, w), 1.2, rng)
    streak = periodic_noise((h, w), 0.9, rng)
    v = (np.arange(h) + 0.5)[:, None] / h
    out = np.empty_like(n)
    s2 = np.empty_like(streak)
    for row in range(h):
        shift = int(row * 1.6)
        out[row] = np.roll(n[row], shift)
        s2[row] = np.roll(streak[row], shift)
    bands = 0.55 + 0.45 * np.sin(v * 40.0 + 6.0 * out)
    heat = (1.0 - v) ** 1.4 * (0.55 + 0.6 * s2 * bands)
    col = ramp(heat, [(0.0, (0.05, 0.0, 0.0)), (0.25, (0.5, 0.08, 0.02)), (0.5, (1.0, 0.4, 0.08)),
                      (0.75, (1.0, 0.75, 0.4)), (1.0, (1.0, 0.97, 0.9))])
    col *= (smoothstep(0.0, 0.06, v) * smoothstep(1.0, 0.75, v))[..., None]
    return col


def main():
    save_png(accretion_disk(), "blackhole_disk.png")
    save_png(tunnel_panels(), "textures/tunnel/tunnel1.png")
    save_png(tunnel_circuit(), "textures/tunnel/tunnel2.png")
    save_png(tunnel_rock(), "textures/tunnel/tunnel3.png")
    save_png(tunnel_hex(), "textures/tunnel/tunnel4.png")
    save_png(nebula_sky(), "textures/nova/Render.png")
    save_png(bang(), "textures/nova/Bang.png")


if __name__ == "__main__":
    main()
