# The oracle of the waveform pictures: from a file's samples (read by soundfile) and a
# view's settings, where each pixel column of each channel lane should be painted.
#
# Input (stdin, JSON): {"renders": [{"path", "width", "height", "zoom", "scroll", "type",
# "minMax", "average", "rectified"}, ...]}.
# Output (stdout, JSON): per render {"mode", "lanes": [{"top", "bottom", "columns"}]}:
# each lane's rows (y down, top inclusive, bottom exclusive) and, per pixel column, the
# extent [first, end) in rows (y down, continuous) of the strokes' centre lines and of
# their one-pixel bands, clipped to the lane, as [centreFirst, centreEnd, bandFirst,
# bandEnd]; null where nothing passes. Antialiased pixels show somewhere between the two.
# Where no centre line passes (the edge of a band only) the centre is the band inverted.
#
# The geometry follows the view's rules: lanes of height H / L, zero line
# trunc(((L - i) k - 1) H / (L k)) + 0.5 (y up) with k = 2, or 1 when rectified above one
# frame per column, scale trunc(H / (L k)) + 0.5; table windows of 256-frame entries,
# sample blocks [trunc(s), trunc(s + r)), and the curve through every frame.
import json
import math
import sys

import numpy as np
import soundfile


def block_values(x, kind):
    """One value per 256 frames (the last block may be shorter), as an overview table."""
    n = len(x)
    blocks = [x[i:i + 256] for i in range(0, n, 256)]
    if kind == 0:
        return np.array([np.max(np.abs(b)) for b in blocks])
    if kind == 1:
        return np.array([math.sqrt(np.mean(b.astype(np.float64) ** 2)) for b in blocks])
    return np.array([np.mean(np.abs(b.astype(np.float64))) for b in blocks])


def reduce(v, kind):
    if len(v) == 0:
        return 0.0
    if kind == 0:
        return float(np.max(np.abs(v)))
    if kind == 1:
        return math.sqrt(float(np.mean(np.asarray(v, dtype=np.float64) ** 2)))
    return float(np.mean(np.abs(np.asarray(v, dtype=np.float64))))


def band_in_column(xa, ya, xb, yb, c):
    """The y of the corners of a one-pixel-wide stroke from (xa, ya) to (xb, yb) with
    butt ends, clipped to the pixel column [c, c + 1]; empty when they do not meet."""
    length = math.hypot(xb - xa, yb - ya)
    nx, ny = -(yb - ya) / length * 0.5, (xb - xa) / length * 0.5
    poly = [(xa + nx, ya + ny), (xb + nx, yb + ny), (xb - nx, yb - ny), (xa - nx, ya - ny)]
    for edge, keep in ((c, lambda x: x >= c), (c + 1, lambda x: x <= c + 1)):
        clipped = []
        for i, p in enumerate(poly):
            q = poly[(i + 1) % len(poly)]
            if keep(p[0]):
                clipped.append(p)
            if keep(p[0]) != keep(q[0]):
                t = (edge - p[0]) / (q[0] - p[0])
                clipped.append((edge, p[1] + t * (q[1] - p[1])))
        poly = clipped
        if not poly:
            return []
    return [y for _, y in poly]


def render(settings):
    data, rate = soundfile.read(settings["path"], dtype="float32", always_2d=True)
    frames, channels = data.shape
    W, H = settings["width"], settings["height"]
    Z, S = settings["zoom"], settings["scroll"]
    kind, minmax = settings["type"], settings["minMax"]
    average, rectified = settings["average"], settings["rectified"]
    T = frames / rate
    start = T * S * (1.0 - 1.0 / Z)
    res = T * rate / (Z * W)
    f0 = start * rate
    mode = "table" if res > 256 * (1 + 1e-9) else "filled" if res > 1 + 1e-9 else "curve"

    L = 1 if average else channels
    k = 1 if rectified and mode != "curve" else 2
    signals = [data[:, c] for c in range(channels)]
    lanes_out = []
    for i in range(L):
        y0 = math.trunc(((L - i) * k - 1) * H / (L * k)) + 0.5
        scale = math.trunc(H / (L * k)) + 0.5
        segments = []  # (x0, y0, x1, y1), y up
        columns = int(math.ceil(W - 0.5))
        if mode == "table":
            if average:
                tables = [block_values(s, kind) for s in signals]
                table = sum(tables) / channels
            else:
                table = block_values(signals[i], kind)
            step = res / 256
            for c in range(columns):
                m = f0 / 256 + c * step
                lo, hi = math.trunc(m), min(math.trunc(m + step), len(table))
                v = reduce(table[lo:hi], kind) if hi > lo else 0.0
                a = v * scale
                x = c + 0.5
                segments.append((x, y0 if rectified else y0 - a, x, y0 + a))
        elif mode == "filled":
            x_lane = sum(signals) / channels if average else signals[i]
            zigzag = minmax and kind == 0
            current = None
            for c in range(columns):
                s = f0 + c * res
                lo, hi = math.trunc(s), math.trunc(s + res)
                block = x_lane[max(lo, 0):min(hi, frames)] if lo >= 0 else x_lane[0:0]
                if len(block) == 0:
                    continue
                if zigzag:
                    top, bottom = float(np.max(block)), float(np.min(block))
                else:
                    top = reduce(block, kind)
                    bottom = -top
                top, bottom = top * scale, bottom * scale
                if rectified:
                    top = max(top, abs(bottom))
                x = c + 0.5
                if rectified:
                    segments.append((x, y0, x, y0 + top))
                elif not zigzag or current is None:
                    segments.append((x, y0 + bottom, x, y0 + top))
                    current = (x, y0 + top)
                else:
                    first, second = (top, bottom) if current[1] > y0 + (top + bottom) / 2 else (bottom, top)
                    segments.append((current[0], current[1], x, y0 + first))
                    segments.append((x, y0 + first, x, y0 + second))
                    current = (x, y0 + second)
        else:
            n0 = math.trunc(f0)
            x_lane = sum(signals) / channels if average else signals[i]

            def value(f):
                return float(x_lane[f]) if 0 <= f < frames else 0.0

            points = [(0.5, y0 + (value(n0) if f0 >= 0 and n0 < frames else 0.0) * scale)]
            step = 1
            while True:
                f = n0 + step
                x = 0.5 + step / res
                if f >= frames or x > W:
                    break
                points.append((x, y0 + value(f) * scale))
                step += 1
            for p, q in zip(points, points[1:]):
                segments.append((p[0], p[1], q[0], q[1]))

        lane_top = H - (L - i) * H / L  # y down
        lane_bottom = H - (L - 1 - i) * H / L
        cols = []
        for c in range(int(W)):
            centre, band = [], []
            for (xa, ya, xb, yb) in segments:
                if xa == xb:
                    # A column stroke covers its own pixel column exactly.
                    if c <= xa <= c + 1:
                        centre += [ya, yb]
                    continue
                # A slanted stroke: its centre line in the column, and the band one pixel
                # wide around it, of which the antialiased pixels show something between.
                # A stroke that only touches the column's edge (its butt end on it) puts
                # no centre there: only a sliver of its band reaches in.
                lo_x, hi_x = min(xa, xb), max(xa, xb)
                if hi_x > c and lo_x < c + 1:
                    for xe in (max(lo_x, c), min(hi_x, c + 1)):
                        centre.append(ya + (yb - ya) * (xe - xa) / (xb - xa))
                band += band_in_column(xa, ya, xb, yb, c)
            band += centre
            if not band:
                cols.append(None)
                continue
            clip = lambda y_up: min(max(H - y_up, lane_top), lane_bottom)
            span = [clip(max(band)), clip(min(band))] * 2
            if centre:
                span[:2] = [clip(max(centre)), clip(min(centre))]
            else:
                # Only the edge of a band reaches the column: any part of it may show, so
                # the centre is given inverted, as no bound at all.
                span[:2] = [span[3], span[2]]
            cols.append(span if span[3] > span[2] else None)
        lanes_out.append({"top": lane_top, "bottom": lane_bottom, "columns": cols})
    return {"mode": mode, "lanes": lanes_out}


def main():
    request = json.load(sys.stdin)
    json.dump({"renders": [render(r) for r in request["renders"]]}, sys.stdout)


main()
