"""Shared helpers of the asset generators: periodic noise, colour ramps, output paths."""
import os

import numpy as np
from PIL import Image

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ASSETS = os.path.join(ROOT, "velmora", "assets")


def out_path(rel):
    path = os.path.join(ASSETS, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def save_png(arr, rel, mode=None):
    """Saves a float array in [0, 1] (H x W x 3 or 4) as an 8-bit PNG."""
    a = np.clip(arr, 0.0, 1.0)
    img = Image.fromarray((a * 255.0 + 0.5).astype(np.uint8), mode)
    img.save(out_path(rel), optimize=True)


def periodic_noise(size, beta, rng, channels=1):
    """Fractal noise that tiles in both directions: white noise shaped in the frequency domain
    (a 1/f^beta spectrum), so the wrap is seamless by construction. Result in [0, 1]."""
    h, w = size
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.fftfreq(w)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0
    amp = f ** (-beta)
    amp[0, 0] = 0.0
    out = []
    for _ in range(channels):
        spectrum = np.fft.fft2(rng.standard_normal((h, w))) * amp
        n = np.real(np.fft.ifft2(spectrum))
        n = (n - n.min()) / (n.max() - n.min())
        out.append(n)
    return out[0] if channels == 1 else np.stack(out, axis=-1)


def ramp(t, stops):
    """Maps t in [0, 1] through colour stops [(pos, (r, g, b)), ...]."""
    t = np.clip(t, 0.0, 1.0)
    pos = np.array([p for p, _ in stops])
    cols = np.array([c for _, c in stops], dtype=np.float64)
    return np.stack([np.interp(t, pos, cols[:, i]) for i in range(3)], axis=-1)


def smoothstep(a, b, x):
    t = np.clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def wrap_delta(d, period):
    """Shortest signed distance on a circle of the given period."""
    return (d + period / 2.0) % period - period / 2.0


def worley(size, points, chunk=64):
    """Distances to the nearest and second-nearest of `points` (N x 2, pixel units) on a torus
    of the given size, so cells tile seamlessly. Returns (f1, f2, index of nearest)."""
    h, w = size
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    f1 = np.full((h, w), np.inf, np.float32)
    f2 = np.full((h, w), np.inf, np.float32)
    idx = np.zeros((h, w), np.int32)
    for i, (px, py) in enumerate(points):
        dx = wrap_delta(xs - px, w)
        dy = wrap_delta(ys - py, h)
        d = np.sqrt(dx * dx + dy * dy)
        closer = d < f1
        f2 = np.where(closer, f1, np.minimum(f2, d))
        idx = np.where(closer, i, idx)
        f1 = np.where(closer, d, f1)
    return f1, f2, idx


def value_noise_3d(p, freq, rng_seed):
    """Smooth 3D value noise at points p (..., 3) on a lattice of spacing 1/freq; hashing the
    lattice cell keeps memory flat."""
    q = p * freq
    i0 = np.floor(q).astype(np.int64)
    f = q - i0
    u = f * f * (3.0 - 2.0 * f)

    def h(ix, iy, iz):
        v = (ix * 73856093) ^ (iy * 19349663) ^ (iz * 83492791) ^ (rng_seed * 2654435761)
        v = (v ^ (v >> 13)) * 1274126177
        v = v ^ (v >> 16)
        return (v & 0xFFFF).astype(np.float64) / 65535.0

    x, y, z = i0[..., 0], i0[..., 1], i0[..., 2]
    ux, uy, uz = u[..., 0], u[..., 1], u[..., 2]
    c000, c100 = h(x, y, z), h(x + 1, y, z)
    c010, c110 = h(x, y + 1, z), h(x + 1, y + 1, z)
    c001, c101 = h(x, y, z + 1), h(x + 1, y, z + 1)
    c011, c111 = h(x, y + 1, z + 1), h(x + 1, y + 1, z + 1)
    x00 = c000 + (c100 - c000) * ux
    x10 = c010 + (c110 - c010) * ux
    x01 = c001 + (c101 - c001) * ux
    x11 = c011 + (c111 - c011) * ux
    y0 = x00 + (x10 - x00) * uy
    y1 = x01 + (x11 - x01) * uy
    return y0 + (y1 - y0) * uz


def fbm_3d(p, base_freq, octaves, seed, gain=0.5):
    total = np.zeros(p.shape[:-1])
    amp, norm, freq = 1.0, 0.0, base_freq
    for o in range(octaves):
        total += amp * value_noise_3d(p, freq, seed + o * 101)
        norm += amp
        amp *= gain
        freq *= 2.0
    return total / norm


def periodic_blur(img, sigma):
    """Gaussian blur on a torus (through the FFT), so blurred tiles stay seamless."""
    h, w = img.shape[:2]
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.fftfreq(w)[None, :]
    g = np.exp(-2.0 * (np.pi * sigma) ** 2 * (fx * fx + fy * fy))
    if img.ndim == 2:
        return np.real(np.fft.ifft2(np.fft.fft2(img) * g))
    return np.stack([np.real(np.fft.ifft2(np.fft.fft2(img[..., c]) * g)) for c in range(img.shape[2])], axis=-1)
