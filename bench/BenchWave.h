// The bytes of a mono 16-bit 44.1 kHz WAVE file, for benchmarks that make thousands of
// small files without a library in the way.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdint>

namespace BenchWave {

// `frames` frames of a sine of the given amplitude and step (radians a frame); an
// amplitude of 0 gives silence.
inline QByteArray sineWave(int frames, double amplitude, double step)
{
    constexpr uint32_t kRate = 44100;
    QByteArray b("RIFF");
    const auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    le(36 + uint32_t(frames) * 2, 4);
    b.append("WAVEfmt ");
    le(16, 4), le(1, 2), le(1, 2), le(kRate, 4), le(kRate * 2, 4), le(2, 2), le(16, 2);
    b.append("data");
    le(uint32_t(frames) * 2, 4);
    for (int i = 0; i < frames; ++i)
        le(uint32_t(int16_t(std::lround(amplitude * std::sin(i * step)))) & 0xFFFF, 2);
    return b;
}

// `count` files holding `bytes` in `dir` (made if missing), named `stem` plus a zero-padded
// number of `digits` digits and ".wav"; their paths, or none when a write failed.
inline QStringList writeFiles(const QString &dir, const QString &stem, int digits, int count, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/%1%2.wav").arg(stem).arg(i, digits, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        paths << path;
    }
    return paths;
}

} // namespace BenchWave
