/*
 * Describes a file to the metadata search: contentTypes judges the path, and attributes opens the
 * file and collects its audio properties, kinds, entry info and analysis state. The methods work
 * on local values and a constant table, which lets several threads call them at once without a
 * lock here.
 */
#include "ZVAudioAttributeProvider.h"

#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "ZVFileEntry.h"

#include <QVariantMap>

namespace {

// An unused second slot is null, and kindsOfFormat skips it.
struct Kind {
    uint32_t format;
    const char *kinds[2];
};

// The values of "Kind" in query_keys.xml: a file in a variant of a container is both.
const Kind kKinds[] = {
    {VLAudioFile::kFormatAIFF, {"AIFF audio", nullptr}},
    {VLAudioFile::kFormatAppleLoops, {"Apple Loops audio", "AIFF audio"}},
    {VLAudioFile::kFormatREX1, {"REX audio", "AIFF audio"}},
    {VLAudioFile::kFormatReCycle, {"ReCycle audio", nullptr}},
    {VLAudioFile::kFormatWAVE, {"WAVE audio", nullptr}},
    {VLAudioFile::kFormatACID, {"ACID audio", "WAVE audio"}},
    {VLAudioFile::kFormatWave64, {"Wave64 audio", nullptr}},
    {VLAudioFile::kFormatCAF, {"CAF audio", nullptr}},
    {VLAudioFile::kFormatSDII, {"Sound Designer II audio", nullptr}},
    {VLAudioFile::kFormatSFIL, {"Sound Designer audio", nullptr}},
    {VLAudioFile::kFormatAU, {"NeXT/Sun audio", nullptr}},
    {VLAudioFile::kFormatREX2, {"REX2 audio", nullptr}},
};

} // namespace

QStringList ZVAudioAttributeProvider::kindsOfFormat(uint32_t format)
{
    for (const Kind &kind : kKinds) {
        if (kind.format != format)
            continue;
        // Names keep their table order, the narrower kind first: kFormatACID gives "ACID audio",
        // then "WAVE audio".
        QStringList out;
        for (const char *name : kind.kinds) {
            if (name)
                out.append(QString::fromLatin1(name));
        }
        return out;
    }
    return {};
}

QStringList ZVAudioAttributeProvider::contentTypes(const QString &path)
{
    if (ZVFileEntry::acceptsPath(path))
        return {QString::fromLatin1(platform::metadataquery::kContentTypeAudio),
                QStringLiteral("public.audiovisual-content"), QStringLiteral("public.data"), QStringLiteral("public.item")};
    return {QStringLiteral("public.data"), QStringLiteral("public.item")};
}

QVariantHash ZVAudioAttributeProvider::attributes(const QString &path)
{
    const auto file = VLAudioFile::createWithPath(path);
    // A file that does not open as audio yields no attributes at all, not a set of zeros.
    if (!file)
        return {};
    QVariantHash out;
    out.insert(QStringLiteral("kMDItemAudioSampleRate"), qint64(file->rate()));
    out.insert(QStringLiteral("kMDItemAudioChannelCount"), qint64(file->numberOfChannels()));
    out.insert(QStringLiteral("kMDItemAudioBitsPerSample"), qint64(file->depth()));
    out.insert(QStringLiteral("kMDItemDurationSeconds"), file->length());
    // A tempo of zero or less is left out, so a missing key, and not a value of 0, stands for an
    // unknown tempo.
    const float tempo = file->tempo();
    if (tempo > 0.0f)
        out.insert(QStringLiteral("kMDItemTempo"), double(tempo));
    const QStringList kinds = kindsOfFormat(file->format());
    if (!kinds.isEmpty())
        out.insert(QStringLiteral("kMDItemKind"), kinds);
    out.insert(QString::fromLatin1(kEntryInfoAttribute), file->fileEntry());
    // The list may be null. The attribute is inserted either way, so false covers both a file
    // without a channels list and one without waveforms of type 0.
    const auto &channels = file->channelsList();
    out.insert(QString::fromLatin1(kAnalysedAttribute), bool(channels && channels->hasWaveformsOfType(0)));
    return out;
}
