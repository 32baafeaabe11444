// A 16-bit (or 8-bit) AIFF whose every frame differs from its neighbours, opened as a model with
// synchronous play-buffer loading, and the whole file rendered once through its edit
// list: the reference every read and play is compared with.
#pragma once

#include "IFFTestFiles.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLEditList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ReadTestFiles {

struct OpenedFile {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<VLAudioFile> file;
    std::vector<std::vector<float>> reference; // per channel, every frame
};

// `bits`: 16, or 8 for a file whose every sample is another byte.
inline OpenedFile openRamp(uint32_t channels, uint32_t frames, bool threaded = false, int bits = 16)
{
    using namespace IFFTestFiles;
    OpenedFile opened;
    opened.dir = std::make_unique<QTemporaryDir>();
    QByteArray samples;
    samples.reserve(qsizetype(frames) * channels * 2);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t value = f * 31u + c * 1000u;
            samples += bits == 8 ? QByteArray(1, char(value)) : be16(uint16_t(value));
        }
    const QString path = opened.dir->filePath(QStringLiteral("ramp.aif"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(form(comm(int(channels), frames, bits, 44100) + ssnd(samples)));
    out.close();
    VLError error;
    opened.file = VLAudioFile::createWithPath(path, &error);
    EXPECT_TRUE(opened.file) << error.failureReason().toStdString();
    if (!opened.file)
        return opened;
    opened.file->setUseThreadedPlayBufferLoading(threaded);
    opened.reference =
        renderChannels(*opened.file->editList(), channels, frames, opened.file->fileConverter());
    return opened;
}

} // namespace ReadTestFiles
