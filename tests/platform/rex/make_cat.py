#!/usr/bin/python3
# Builds a "CAT " test container (the layout documented in platform/rex/REX.h) from a JSON
# description on standard input and writes it to standard output. Written apart from the
# C++ reader, with struct and numpy, so that tests compare two independent readings of
# the layout. Values are written as given, unchecked, so damaged files can be built too.
#
# {"version": 1, "channels": 2, "rate": 44100, "tempo": 120000, "original_tempo": 120000,
#  "ppq_length": 61440, "numerator": 4, "denominator": 4, "depth": 16,
#  "slices": [{"ppq": 0, "samples": [[ch0 frames...], [ch1 frames...]]}, ...]}
#
# Every key may be left out (defaults as above, one channel, no slices; "original_tempo"
# follows "tempo"); a slice's frame count is its first channel's length.
import json
import struct
import sys

import numpy as np

doc = json.load(sys.stdin)
tempo = doc.get("tempo", 120000)
slices = doc.get("slices", [])
out = bytearray(b"CAT ")
out += struct.pack(">10i", doc.get("version", 1), doc.get("channels", 1), doc.get("rate", 44100), tempo,
                   doc.get("original_tempo", tempo), doc.get("ppq_length", 61440), doc.get("numerator", 4),
                   doc.get("denominator", 4), doc.get("depth", 16), len(slices))
for s in slices:
    channels = np.asarray(s.get("samples", [[]]), dtype=np.float64)
    out += struct.pack(">ii", s.get("ppq", 0), channels.shape[1])
    # Frames in rows, channels in columns: row order interleaves them.
    out += channels.T.astype(">f4").tobytes()
sys.stdout.buffer.write(bytes(out))
