#include "VLBase64.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// A multiple of 3, so the chunks' texts join without padding in between.
constexpr qint64 kChunk = 3 * 64 * 1024;

bool ioError(VLError *error, const QIODevice *device, const QString &action)
{
    return VLSetError(error, VLError::errorWithReason(-1, action, device->errorString()));
}
} // namespace

bool encodeBase64(QIODevice *in, QIODevice *out, VLError *error)
{
    QByteArray chunk(kChunk, Qt::Uninitialized);
    QByteArray pending; // bytes read but not yet a multiple of 3
    for (;;) {
        const qint64 n = in->read(chunk.data() + pending.size(), kChunk - pending.size());
        if (n < 0)
            return ioError(error, in, QStringLiteral("Reading the data to encode"));
        const qint64 have = pending.size() + n;
        if (!pending.isEmpty())
            std::memcpy(chunk.data(), pending.constData(), size_t(pending.size()));
        const bool atEnd = n == 0 || in->atEnd();
        const qint64 whole = atEnd ? have : have - have % 3;
        if (whole > 0) {
            const QByteArray text = QByteArray::fromRawData(chunk.constData(), whole).toBase64();
            if (out->write(text) != text.size())
                return ioError(error, out, QStringLiteral("Writing the Base64 text"));
        }
        pending = QByteArray(chunk.constData() + whole, have - whole);
        if (atEnd && pending.isEmpty())
            return true;
    }
}

bool encodeBase64(const QString &inputPath, const QString &outputPath, VLError *error)
{
    QFile in(inputPath);
    if (!in.open(QIODevice::ReadOnly))
        return ioError(error, &in, QStringLiteral("Opening the data to encode"));
    // Not QSaveFile: its commit syncs the text to the disk, seconds for an archive of
    // hundreds of megabytes, and the text is a transient file, sent and deleted. A file
    // beside the target, renamed over it, still replaces it whole.
    QTemporaryFile out(outputPath + QStringLiteral(".XXXXXX"));
    if (!out.open())
        return ioError(error, &out, QStringLiteral("Creating the Base64 file"));
    if (!encodeBase64(&in, &out, error))
        return false;
    if (!out.flush())
        return ioError(error, &out, QStringLiteral("Writing the Base64 file"));
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(outputPath).constData()) != 0)
        return VLSetError(error, VLError::errorWithReason(-1, QStringLiteral("Writing the Base64 file"),
                                                          QString::fromLocal8Bit(std::strerror(errno))));
    out.setAutoRemove(false);
    return true;
}
