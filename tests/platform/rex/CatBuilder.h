// Test documents for the REX test backend, built by make_cat.py (an independent writer of
// the "CAT " layout), and the known signal they carry.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <vector>

namespace CatBuilder {

// What a test document holds; header fields default to make_cat.py's.
struct Slice {
    int32_t ppq = 0;
    int32_t frames = 0;
};
struct Spec {
    int32_t channels = 2;
    int32_t rate = 44100;
    int32_t tempo = 120000;
    int32_t originalTempo = 95500;
    int32_t ppqLength = 61440;
    int32_t numerator = 6;
    int32_t denominator = 8;
    int32_t depth = 24;
    std::vector<Slice> slices;
};

// The sample at frame f of channel c of slice s: distinct everywhere, with low mantissa
// bits set, so a misplaced or byte-swapped sample shows.
float sample(int slice, int channel, int frame);

// The document's bytes as make_cat.py writes them; fails the current test (empty result)
// when the builder cannot run.
QByteArray build(const Spec &spec);
// make_cat.py on a raw JSON description.
QByteArray build(const QJsonObject &description);

// Reads and writes the big-endian 32-bit field at a byte offset.
int32_t field(const QByteArray &bytes, int offset);
void setField(QByteArray &bytes, int offset, int32_t value);

} // namespace CatBuilder
