// VLAudioFilePlayerEntry: the file player node ('augn'/'afpl'/'appl', VLAudioFilePlayerUnit).
// It schedules one file and plays it from a position, pauses (a reset) and resumes; frame
// values are doubles, output frames at the rate of the entry's output format.
#pragma once

#include "VLAudioUnitEntry.h"
#include "VLCoreAudioFile.h"

#include <memory>

class VLAudioFilePlayerEntry : public VLAudioUnitEntry {
public:
    static std::shared_ptr<VLAudioFilePlayerEntry> create(VLError *error = nullptr);
    QString className() const override { return QStringLiteral("VLAudioFilePlayerEntry"); }

    // The file extensions the player reads, then the four-character file types ("'AIFF'").
    static QStringList readableTypes();

    // Opens the file and schedules it; position and start go back to 0.
    bool setAudioFile(const QString &path, VLError *error = nullptr);
    bool hasAudioFile() const { return m_audioFile != nullptr; }
    // The file's length in output frames.
    double frames() const { return m_outputFrames; }
    // Plays from the current file frame to the end.
    void start();
    bool isPlaying() const { return m_isPlaying; }
    // The fraction played, from the unit's play time (0 without an answer).
    float position(VLError *error = nullptr);
    bool setPosition(float fraction, VLError *error = nullptr);
    bool pause(VLError *error = nullptr);
    // Lets go of the file.
    void stop();
    // "Player L", "Player R" (... "Player Rs" for 6), else "Player %d".
    void buildOutputChannelTitlesForChannelCount(uint32_t count) override;

private:
    std::shared_ptr<VLCoreAudioFile> m_audioFile;
    double m_fileFrames = 0, m_outputFrames = 0, m_startFileFrame = 0, m_currentFileFrame = 0;
    double m_startOutputFrame = 0, m_currentOutputFrame = 0, m_rateRatio = 1.0;
    bool m_isPlaying = false;
};
