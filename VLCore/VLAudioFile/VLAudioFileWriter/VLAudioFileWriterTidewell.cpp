// VLAudioFileWriter: the property list of a Tidewell document. The parts themselves are
// the writer's output files (headerless big-endian floats, one per channel).
#include "VLAudioFileWriter.h"

#include "VLError.h"
#include "VLFile.h"
#include "VLPropertyList.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>

bool VLAudioFileWriter::writeTidewellHeader(VLError *error)
{
    QVariantMap info = analysisForChannels(channelSet());
    info.insert(QStringLiteral("Date"), QDateTime::currentDateTimeUtc());
    info.insert(QStringLiteral("TablesAreBigEndian"), false);
    info.insert(QStringLiteral("Rate"), double(m_rate));
    const std::pair<QString, const VLLabelList *> lists[] = {{QStringLiteral("Markers"), m_markerList.get()},
                                                             {QStringLiteral("Slices"), m_sliceList.get()},
                                                             {QStringLiteral("Regions"), m_regionList.get()},
                                                             {QStringLiteral("Loops"), m_loopList.get()}};
    for (const auto &[key, list] : lists)
        if (list && list->count() > 0)
            info.insert(key, list->state());
    const QByteArray xml = VLPropertyList::toXML(info, error);
    if (xml.isEmpty())
        return false;

    // Beside the parts under their stamp; a file already there is someone else's.
    const QString path = QDir(m_tempDirectory).filePath(m_tempFileName + QStringLiteral(".info"));
    if (!VLFile::createFileAtPath(path, error))
        return false;
    VLError e;
    auto file = VLWritingFile::writingFileWithPath(path, &e);
    if (!file || !file->writeData(xml, &e)) {
        if (file)
            file->close();
        VLFile::deleteFileAtPath(path);
        return VLSetError(error, e);
    }
    m_files.push_back(file);
    return true;
}
