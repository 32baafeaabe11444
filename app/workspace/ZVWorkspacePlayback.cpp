/*
 * Owns the playback stream and the layers it plays, and passes the stream's news on as signals.
 * Construction makes the layers, startStream() builds, sets up and starts the stream, and
 * stopStream() releases it. Questions about length go to the layer's current file, with zero when
 * there is none.
 */
#include "ZVWorkspacePlayback.h"

#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "ZVFileEntry.h"
#include "ZVSelection.h"

// m_layers is filled from m_layer, so m_layer must stay declared before it.
ZVWorkspacePlayback::ZVWorkspacePlayback(ZVSelection &selection)
    : m_selection(selection), m_masterLayer(std::make_shared<VLMasterLayer>()),
      m_layer(std::make_shared<VLAudioFileLayer>()), m_layers{m_layer}
{
    m_masterLayer->setOwner(this);
    m_layer->setOwner(this);
}

ZVWorkspacePlayback::~ZVWorkspacePlayback()
{
    stopStream();
}

bool ZVWorkspacePlayback::startStream()
{
    // A stream that failed to start is kept, so calling again answers false without a second
    // alert.
    if (m_stream)
        return m_stream->isRunning();
    VLError error;
    m_stream = VLPlaybackStream::createWithDelegate(this, &error);
    if (!m_stream) {
        if (!error.isNull())
            error.alert();
        return false;
    }
    bool ok = m_stream->construct(&error);
    if (ok) {
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        // Without a stored volume the stream keeps its own.
        if (defaults.objectForKey(QStringLiteral("Volume")).isValid())
            m_stream->setVolume(defaults.floatForKey(QStringLiteral("Volume")));
        m_stream->setVarispeed(float(defaults.integerForKey(QStringLiteral("Varispeed"))));
        ok = m_stream->start(&error);
    }
    if (!ok && !error.isNull())
        error.alert();
    return ok;
}

void ZVWorkspacePlayback::stopStream()
{
    // The destructor comes here again after the window's call, when the stream is already null.
    if (m_stream)
        m_stream->stop(nullptr);
    m_masterLayer->setOwner(nullptr);
    // Let go of the device now: at quit the audio backend may go before the workspace.
    m_stream.reset();
}

uint32_t ZVWorkspacePlayback::totalFrames() const
{
    const auto file = audioFile();
    return file ? file->frames() : 0;
}

double ZVWorkspacePlayback::totalTime() const
{
    const auto file = audioFile();
    return file ? file->length() : 0.0;
}

bool ZVWorkspacePlayback::isEmpty() const
{
    return totalFrames() == 0;
}

bool ZVWorkspacePlayback::canDrawAudioFile() const
{
    const auto entries = m_selection.fileEntries();
    const auto entry = m_selection.fileEntry();
    return entries.size() == 1 && entry && ZVEntryStatus::stateOfStatus(entry->status()) == ZVEntryStatus::kReady &&
           audioFile();
}

void ZVWorkspacePlayback::playback(double position)
{
    // Stored before the signal, so a directly connected slot reads the new value from playTime().
    m_playTime = position;
    emit positionChanged(position);
}
