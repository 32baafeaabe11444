// In-place updates of an open file's headers.
#include "VLAudioFile.h"

#include "VLChannelsList.h"
#include "VLWaveformCache.h"

bool VLAudioFile::writeAnalysisHeader(VLError *error)
{
    if (!m_channelsList)
        return true;
    // One record per file: the whole set for an interleaved file, else one per channel.
    const uint32_t files = m_isInterleaved ? 1 : m_numberOfChannels;
    for (uint32_t i = 0; i < files; ++i) {
        const VLIndexSet channels = m_isInterleaved ? channelSet() : VLIndexSet{i};
        const QByteArray record =
            VLAnalysisRecord::analysisDataForChannels(*m_channelsList, channels,
                                                      VLAnalysisRecord::Contents::FullStates, error);
        if (record.isEmpty())
            return false;
        // TODO(zarvo): the record goes into the file's own chunk where the container has
        // one; until then only the waveform cache keeps it (addEntry does nothing while
        // the cache is disabled).
        const QString path = pathForChannel(i);
        if (!path.isEmpty())
            VLWaveformCache::addEntry(record, path);
    }
    return true;
}
