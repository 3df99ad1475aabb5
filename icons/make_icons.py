#!/usr/bin/env python3
"""Draws the Sorrelkit icon and writes every icon file the build needs.

The picture is described once, in SCENE, in unit coordinates (0..1 across the
canvas, y pointing down), so every size comes from the same drawing:

    icons/32x32.png  icons/128x128.png  icons/128x128@2x.png
    icons/icon.icns  icons/icon.ico     config/default_window_icon.cpp

The 32 x 32 window icon compiled into the client keeps a fixed alpha layout
(opaque square, half-opacity rim, faint shadow) that the window code and its
tests rely on, so it is assembled pixel by pixel and checked before anything
is written.  Standard library only, so it runs on a bare build machine:

    python3 icons/make_icons.py
"""

import math
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# --------------------------------------------------------------------------
# The picture.
# --------------------------------------------------------------------------

# Colours are sRGB 0..255.  The square spans 3..29 of 32 so the large icons
# keep the same proportions (and the same room for the shadow) as the
# window icon.
SCENE = {
    "square": {
        "box": (3 / 32, 3 / 32, 29 / 32, 29 / 32),
        "radius": 5.5 / 32,
        # Diagonal gradient from the lit top-left to the deep bottom-right.
        "top": (214, 118, 72),
        "bottom": (128, 50, 30),
        # A soft sheen across the upper part keeps the flat gradient from
        # looking dull at the large sizes.
        "sheen": 0.10,
        "rim": (104, 40, 24),
    },
    "shadow": {"colour": (38, 18, 10), "offset": 1.5 / 32, "sigma": 1.6 / 32,
               "strength": 0.35},
    # Candles: (x centre, high, open, close, low) in unit coordinates.
    "candles": [
        (0.300, 0.560, 0.620, 0.700, 0.745),
        (0.435, 0.420, 0.470, 0.600, 0.655),
        (0.565, 0.455, 0.560, 0.500, 0.610),
        (0.700, 0.240, 0.300, 0.455, 0.520),
    ],
    "candle": {"body": 0.100, "wick": 0.032, "rise": (255, 248, 236),
               "fall": (246, 214, 196)},
    # Trend line through the closes, drawn beneath the candles.
    "trend": {"points": [(0.215, 0.735), (0.300, 0.660), (0.435, 0.520),
                         (0.565, 0.540), (0.700, 0.335), (0.790, 0.270)],
              "width": 0.030, "colour": (255, 236, 214), "opacity": 0.45},
}


# --------------------------------------------------------------------------
# Signed distances (negative inside) in unit coordinates.
# --------------------------------------------------------------------------

def sd_round_box(x, y, box, r):
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_box(x, y, box):
    return sd_round_box(x, y, box, 0.0)


def sd_segment(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - half_width


def candle_shapes():
    """(sdf, colour, opacity) for every hard-edged mark on the square."""
    shapes = []
    trend = SCENE["trend"]
    pts = trend["points"]
    for a, b in zip(pts, pts[1:]):
        shapes.append((lambda x, y, a=a, b=b: sd_segment(x, y, a, b, trend["width"] / 2),
                       trend["colour"], trend["opacity"]))
    c = SCENE["candle"]
    for cx, high, open_, close, low in SCENE["candles"]:
        colour = c["rise"] if close < open_ else c["fall"]   # y points down
        top, bottom = min(open_, close), max(open_, close)
        wick = (cx - c["wick"] / 2, high, cx + c["wick"] / 2, low)
        body = (cx - c["body"] / 2, top, cx + c["body"] / 2, bottom)
        shapes.append((lambda x, y, w=wick: sd_box(x, y, w), colour, 1.0))
        shapes.append((lambda x, y, b=body: sd_box(x, y, b), colour, 1.0))
    return shapes


SHAPES = candle_shapes()


def square_sdf(x, y):
    sq = SCENE["square"]
    return sd_round_box(x, y, sq["box"], sq["radius"])


def lerp(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def square_colour(x, y):
    sq = SCENE["square"]
    x0, y0, x1, y1 = sq["box"]
    t = ((x - x0) / (x1 - x0) * 0.35 + (y - y0) / (y1 - y0) * 0.65)
    col = lerp(sq["top"], sq["bottom"], min(max(t, 0.0), 1.0))
    sheen = sq["sheen"] * max(0.0, 1.0 - (y - y0) / ((y1 - y0) * 0.5))
    return lerp(col, (255, 255, 255), sheen)


def shadow_value(x, y):
    """Soft shadow strength 0..1: the square blurred and pushed downwards."""
    sh = SCENE["shadow"]
    d = max(square_sdf(x, y - sh["offset"]), 0.0)
    return math.exp(-(d / sh["sigma"]) ** 2)


# --------------------------------------------------------------------------
# Rasteriser: premultiplied float RGBA, supersampled where an edge is near.
# --------------------------------------------------------------------------

def over(top, bottom):
    """Premultiplied 'top over bottom'."""
    k = 1.0 - top[3]
    return tuple(t + b * k for t, b in zip(top, bottom))


def premul(colour, alpha):
    return (colour[0] * alpha, colour[1] * alpha, colour[2] * alpha, alpha)


def shade_square(x, y):
    """Premultiplied colour of the square and its marks at one sample point,
    or None when the point lies outside the square."""
    if square_sdf(x, y) >= 0.0:
        return None
    px = premul(square_colour(x, y), 1.0)
    for sdf, colour, opacity in SHAPES:
        if sdf(x, y) < 0.0:
            px = over(premul(colour, opacity), px)
    return px


def nearest_edge(x, y):
    return min([abs(square_sdf(x, y))] + [abs(sdf(x, y)) for sdf, _, _ in SHAPES])


def render_square(size, samples):
    """Per pixel: (coverage of the square, premultiplied RGBA of the square)."""
    out = []
    step = 1.0 / size
    for j in range(size):
        row = []
        for i in range(size):
            cx, cy = (i + 0.5) * step, (j + 0.5) * step
            if nearest_edge(cx, cy) > step:      # no edge inside this pixel
                offsets = [(0.5, 0.5)]
            else:
                offsets = [((a + 0.5) / samples, (b + 0.5) / samples)
                           for b in range(samples) for a in range(samples)]
            acc = [0.0, 0.0, 0.0, 0.0]
            inside = 0
            for ox, oy in offsets:
                px = shade_square((i + ox) * step, (j + oy) * step)
                if px is not None:
                    inside += 1
                    for k in range(4):
                        acc[k] += px[k]
            n = len(offsets)
            # Coverage is counted, not read back from alpha, so float
            # rounding in the compositing never turns a full pixel partial.
            row.append((inside / n, tuple(v / n for v in acc)))
        out.append(row)
    return out


def to_straight(px):
    """Premultiplied float RGBA -> straight 8-bit RGBA; transparent is all zero."""
    a = round(px[3] * 255)
    if a <= 0:
        return (0, 0, 0, 0)
    rgb = tuple(min(255, max(0, round(c / px[3]))) for c in px[:3])
    return rgb + (min(a, 255),)


def render(size, samples=4):
    """Straight RGBA rows for the large icons: square over its soft shadow."""
    sh = SCENE["shadow"]
    step = 1.0 / size
    rows = []
    for j, srow in enumerate(render_square(size, samples)):
        row = []
        for i, (_, px) in enumerate(srow):
            s = shadow_value((i + 0.5) * step, (j + 0.5) * step) * sh["strength"]
            row.append(to_straight(over(px, premul(sh["colour"], s))))
        rows.append(row)
    return rows


# --------------------------------------------------------------------------
# The 32 x 32 window icon with its fixed alpha layout.
# --------------------------------------------------------------------------

WIN = 32
BOX_LO, BOX_HI = 3, 28           # opaque square, inclusive
CORNER = 5                       # straight edges start this far from a corner
RIM_ALPHA = 135                  # half opacity, kept within 122..147
SHADOW_MAX = 49
SHADOW_PIXELS = 174
EXPECT_OPAQUE, EXPECT_PARTIAL, EXPECT_CLEAR = 628, 286, 110


def window_icon():
    sq = SCENE["square"]
    sh = SCENE["shadow"]
    square = render_square(WIN, 8)
    step = 1.0 / WIN
    pix = [[(0, 0, 0, 0)] * WIN for _ in range(WIN)]

    def in_box(i, j):
        return BOX_LO <= i <= BOX_HI and BOX_LO <= j <= BOX_HI

    def on_rim(i, j):
        straight = BOX_LO + CORNER <= i <= BOX_HI - CORNER
        straight_v = BOX_LO + CORNER <= j <= BOX_HI - CORNER
        return ((j in (BOX_LO - 1, BOX_HI + 1) and straight)
                or (i in (BOX_LO - 1, BOX_HI + 1) and straight_v))

    rim = premul(sq["rim"], RIM_ALPHA / 255)
    shadow_pool = []
    for j in range(WIN):
        for i in range(WIN):
            cover, px = square[j][i]
            if in_box(i, j):
                if cover < 1.0:
                    # Corner pixel: the curve continues the rim, so the
                    # square is laid over rim-strength edge colour.
                    blended = to_straight(over(px, rim))
                    a = min(max(blended[3], 1), 254)
                    pix[j][i] = blended[:3] + (a,)
                else:
                    pix[j][i] = to_straight(px[:3] + (1.0,))
            elif on_rim(i, j):
                pix[j][i] = to_straight(rim)
            elif j == 0 or i == WIN - 1:
                pass   # left clear so the icon never touches the top or right
            else:
                s = shadow_value((i + 0.5) * step, (j + 0.5) * step)
                # Ties broken by position so the output is reproducible.
                shadow_pool.append((-s, -j, i, j))

    shadow_pool.sort()
    strongest = shadow_pool[:SHADOW_PIXELS]
    top = -strongest[0][0]
    for neg_s, _, i, j in strongest:
        a = min(SHADOW_MAX, max(1, round(SHADOW_MAX * (-neg_s) / top)))
        pix[j][i] = sh["colour"] + (a,)

    check_window_icon(pix)
    return pix


def check_window_icon(pix):
    alphas = [p[3] for row in pix for p in row]
    opaque = sum(a == 255 for a in alphas)
    partial = sum(0 < a < 255 for a in alphas)
    clear = sum(a == 0 for a in alphas)
    assert (opaque, partial, clear) == (EXPECT_OPAQUE, EXPECT_PARTIAL, EXPECT_CLEAR), \
        (opaque, partial, clear)
    assert all(p == (0, 0, 0, 0) for row in pix for p in row if p[3] == 0)
    assert all(pix[0][i][3] == 0 for i in range(WIN))
    assert all(pix[j][WIN - 1][3] == 0 for j in range(WIN))
    for j in range(WIN):
        for i in range(WIN):
            if pix[j][i][3] == 255:
                assert BOX_LO <= i <= BOX_HI and BOX_LO <= j <= BOX_HI, (i, j)
    for k in range(BOX_LO + CORNER, BOX_HI - CORNER + 1):
        for i, j in ((k, BOX_LO - 1), (k, BOX_HI + 1), (BOX_LO - 1, k), (BOX_HI + 1, k)):
            assert 122 <= pix[j][i][3] <= 147, (i, j, pix[j][i])
    for j in range(WIN):
        for i in range(WIN):
            if not (BOX_LO - 1 <= i <= BOX_HI + 1 and BOX_LO - 1 <= j <= BOX_HI + 1):
                assert pix[j][i][3] < 50, (i, j)


# --------------------------------------------------------------------------
# File formats.
# --------------------------------------------------------------------------

def png(rows):
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icns(entries):
    """entries: [(four-char type, png bytes)]."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(entries):
    """entries: [(size, png bytes)]; 256 is stored as 0 in the directory."""
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(head) + 16 * len(entries)
    directory, blobs = b"", b""
    for size, data in entries:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + directory + blobs


def cpp_source(pix):
    lines = [
        "// Generated by icons/make_icons.py -- do not edit; rerun the script instead.",
        "// 32 x 32 straight-alpha RGBA, rows top to bottom.",
        "",
        '#include "config/default_window_icon.hpp"',
        "",
        "namespace sorrelkit {",
        "",
        "alignas(4) const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_BYTES = {",
    ]
    for j, row in enumerate(pix):
        lines.append(f"    // row {j}")
        for k in range(0, WIN, 4):
            chunk = row[k:k + 4]
            lines.append("    " + " ".join(
                ", ".join(f"0x{c:02x}" for c in p) + "," for p in chunk))
    lines += ["};", "", "}  // namespace sorrelkit", ""]
    return "\n".join(lines)


def main():
    cache = {}

    def image(size):
        if size not in cache:
            cache[size] = window if size == WIN else png(render(size))
        return cache[size]

    win_pixels = window_icon()
    window = png(win_pixels)

    outputs = {
        "icons/32x32.png": image(32),
        "icons/128x128.png": image(128),
        "icons/128x128@2x.png": image(256),
        "icons/icon.icns": icns([(b"icp4", image(16)), (b"icp5", image(32)),
                                 (b"ic07", image(128)), (b"ic08", image(256)),
                                 (b"ic09", image(512))]),
        "icons/icon.ico": ico([(s, image(s)) for s in (16, 32, 48, 64, 256)]),
        "config/default_window_icon.cpp": cpp_source(win_pixels).encode(),
    }
    for rel, data in outputs.items():
        path = ROOT / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"wrote {rel} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
