# What a file layer plays, frame by frame, written from the layer's rules: a ramp file whose
# frame f holds f + 1 (0 is silence), one or more buffers of N frames per case.
# stdin: a JSON list of cases; stdout: a JSON list, per case the played values in order.
import json
import sys

import numpy as np


def play(case):
    frames, n_buf, cycles = case["frames"], case["buffer"], case["cycles"]
    a, b, mode = case["repeatStart"], case["repeatEnd"], case["mode"]
    loc, end, comp = case["start"], case["end"], case["latency"]
    if b - a < 1:
        mode = -1
    if mode != -1 and b > loc and end > b:
        end = b
    direction, count, playing = 0, 0, True
    out = np.zeros(n_buf * cycles, dtype=np.int64)
    for cycle in range(cycles):
        base = cycle * n_buf
        if not playing:
            continue
        if comp > n_buf + count:
            count += n_buf
            continue
        w = int(comp - count)
        count = comp
        stop = False
        while True:
            n = n_buf - w
            if direction == 0:
                n = min(n, end - loc)
                if mode != -1 and loc < b:
                    n = min(n, b - loc)
            elif mode != -1 and a < loc:
                n = min(n, loc - a)
            else:
                n = min(n, loc)
            if n <= 0:
                stop = True
                break
            if direction == 0:
                src = np.arange(loc, loc + n)
            else:
                src = np.arange(loc - 1, loc - 1 - n, -1)
            vals = np.where((src >= 0) & (src < frames), src + 1, 0)
            out[base + w:base + w + n] = vals
            w += n
            loc = loc + n if direction == 0 else loc - n
            turned, end_test = False, False
            if mode == 0:
                if loc == a:
                    direction, turned = 0, True
                elif loc == b:
                    loc, turned = a, True
                else:
                    end_test = True
            elif mode == 1:
                if loc == a:
                    direction, turned = 0, True
                elif loc == b:
                    direction, turned = 1, True
                else:
                    end_test = True
            elif mode == 2:
                if loc == b:
                    direction, turned = 1, True
                elif direction == 1 and loc == a:
                    loc, turned = b, True
                else:
                    end_test = True
            else:
                end_test = True
            if not turned and end_test and (loc == end or (direction == 1 and loc == 0)):
                stop = True
            if w >= n_buf or stop:
                break
        if stop:
            playing = False
    return out.tolist()


print(json.dumps([play(c) for c in json.load(sys.stdin)]))
