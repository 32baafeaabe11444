/*
 * Turns a Spec into document bytes in two steps: the first build computes the samples into a JSON
 * description, and the second hands that to the Python script and returns its output. Tests
 * recompute the same samples to check what a backend renders, and patch single fields in place to
 * damage a document.
 */
#include "CatBuilder.h"

#include "ZarvoTest.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace CatBuilder {

float sample(int slice, int channel, int frame)
{
    return float(std::sin(0.01 * (frame + 1) * (slice + 2)) * (channel == 0 ? 0.75 : -0.5) + 1e-3 * slice);
}

QByteArray build(const Spec &spec)
{
    QJsonArray slices;
    for (size_t s = 0; s < spec.slices.size(); ++s) {
        QJsonArray channels;
        for (int c = 0; c < spec.channels; ++c) {
            QJsonArray frames;
            // Each sample is rounded to float before it is widened, so the script gets values that
            // a 32-bit float holds exactly and tests can compare for equality.
            for (int f = 0; f < spec.slices[s].frames; ++f)
                frames.append(double(sample(int(s), c, f)));
            channels.append(frames);
        }
        slices.append(QJsonObject{{"ppq", spec.slices[s].ppq}, {"samples", channels}});
    }
    return build(QJsonObject{{"channels", spec.channels},
                             {"rate", spec.rate},
                             {"tempo", spec.tempo},
                             {"original_tempo", spec.originalTempo},
                             {"ppq_length", spec.ppqLength},
                             {"numerator", spec.numerator},
                             {"denominator", spec.denominator},
                             {"depth", spec.depth},
                             {"slices", slices}});
}

QByteArray build(const QJsonObject &description)
{
    const auto r = ZarvoTest::run(QStringLiteral("/usr/bin/python3"),
                                  {ZarvoTest::sourcePath(QStringLiteral("tests/platform/rex/make_cat.py"))},
                                  QJsonDocument(description).toJson(QJsonDocument::Compact));
    if (r.exitCode != 0) {
        // Non-fatal, because GoogleTest's fatal macros need a function returning void; callers
        // have to cope with the empty result.
        ADD_FAILURE() << "make_cat.py: " << r.err.toStdString();
        return {};
    }
    return r.out;
}

int32_t field(const QByteArray &bytes, int offset)
{
    // Unsigned, so that shifting into the top bit is well defined; the bytes FF FF FF FE give -2.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | uint8_t(bytes.at(offset + i));
    return int32_t(v);
}

void setField(QByteArray &bytes, int offset, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(uint32_t(value) >> (24 - 8 * i));
}

} // namespace CatBuilder
