// Comparing an opened model with what the oracle tools decode: the model's samples
// rendered through its edit list, a tool's float output, and the two side by side.
#pragma once

#include "IFFTestFiles.h"
#include "VLAudioFile.h"
#include "ZarvoTest.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ParseOracles {

// Every frame of the model, rendered through its edit list, interleaved.
inline std::vector<float> renderInterleaved(VLAudioFile &file)
{
    const uint32_t channels = file.numberOfChannels();
    const auto perChannel = IFFTestFiles::renderChannels(*file.editList(), channels, file.frames(),
                                                         file.fileConverter());
    std::vector<float> out(size_t(file.frames()) * channels);
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < perChannel[c].size(); ++f)
            out[f * channels + c] = perChannel[c][f];
    return out;
}

// Host-order 32-bit floats, as the tools write raw float output.
inline std::vector<float> floatsOf(const QByteArray &bytes)
{
    std::vector<float> out(size_t(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

// The interleaved floats a tool writes to its standard output.
inline std::vector<float> decodeWithTool(const QString &program, const QStringList &args)
{
    const auto r = ZarvoTest::run(program, args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return floatsOf(r.out);
}

inline std::vector<float> decodeWithSox(const QString &path)
{
    return decodeWithTool(QStringLiteral("sox"), {path, "-t", "raw", "-e", "floating-point", "-b", "32", "-"});
}

inline std::vector<float> decodeWithFFmpeg(const QString &path)
{
    return decodeWithTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-"});
}

// Equal lengths and every sample within the tolerance; reports the first few misses.
inline void expectSamplesNear(const std::vector<float> &ours, const std::vector<float> &theirs, float tolerance)
{
    ASSERT_EQ(ours.size(), theirs.size());
    size_t bad = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (!(std::fabs(ours[i] - theirs[i]) <= tolerance) && bad++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " vs " << theirs[i];
    EXPECT_EQ(bad, 0u);
}

// A file of `bytes` bytes that occupies almost no disk: header bytes, then a hole.
inline bool writeSparseFile(const QString &path, const QByteArray &head, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(head) == head.size() && f.resize(bytes);
}

} // namespace ParseOracles
