/*
 * Drives the file player unit through its properties: file IDs, then a region, a prime and a start
 * time. A position is kept twice, in file frames for scheduling and in output frames for
 * reporting, tied by m_rateRatio. start turns the current file frame into a region, and position
 * reads the unit's play time back into both values.
 */
#include "VLAudioFilePlayerEntry.h"

#include "VLAudioFile.h"
#include "VLAudioFilePlayerUnit.h"
#include "VLFixedEntries.h"

#include <algorithm>
#include <cmath>

using namespace platform::audiounit;

std::shared_ptr<VLAudioFilePlayerEntry> VLAudioFilePlayerEntry::create(VLError *error)
{
    auto entry = std::make_shared<VLAudioFilePlayerEntry>();
    if (!entry->setComponentDescription(
            VLComponentDescription(kTypeGenerator, VLAudioFilePlayerUnit::kSubType, kManufacturerSystem), error))
        return nullptr;
    return entry;
}

QStringList VLAudioFilePlayerEntry::readableTypes()
{
    QStringList extensions, types;
    for (const VLAudioFile::FormatInfo &f : VLAudioFile::formatTable()) {
        // REX2 loops are refused (no decoder exists for this system).
        if (f.format == VLAudioFile::kFormatREX2)
            continue;
        const QString extension = QString::fromLatin1(f.extension);
        if (!extension.isEmpty() && !extensions.contains(extension))
            extensions << extension;
        // The code's bytes go highest first, so 0x41494646 becomes 'AIFF'; a zero code adds no
        // type.
        if (f.typeCode) {
            const char chars[4] = {char(f.typeCode >> 24), char(f.typeCode >> 16), char(f.typeCode >> 8),
                                   char(f.typeCode)};
            const QString code = QStringLiteral("'%1'").arg(QString::fromLatin1(chars, 4));
            if (!types.contains(code))
                types << code;
        }
    }
    return extensions + types;
}

bool VLAudioFilePlayerEntry::setAudioFile(const QString &path, VLError *error)
{
    // The old file is replaced only once the unit has taken the new ID, so a failure before that
    // leaves the fields as they were.
    std::shared_ptr<VLCoreAudioFile> file = VLCoreAudioFile::openWithPath(path, error);
    if (!file)
        return false;
    if (!setObject(std::vector<uint32_t>{file->fileID()}, kPropertyScheduledFileIDs, kGlobal, 0, error))
        return false;
    m_audioFile = std::move(file);
    const std::optional<VLAudioStreamDescription> out = streamFormat(false, 0, nullptr);
    const double fileRate = m_audioFile->format().rate();
    // Output frames per file frame: 441000 frames at 44100 Hz on a 48000 Hz output give about
    // 1.088 and 480000 output frames.
    m_rateRatio = out && fileRate > 0.0 ? out->rate() / fileRate : 1.0;
    m_fileFrames = double(m_audioFile->packetCount()) * m_audioFile->framesPerPacket();
    m_outputFrames = m_fileFrames * m_rateRatio;
    m_startFileFrame = m_currentFileFrame = m_startOutputFrame = m_currentOutputFrame = 0.0;
    return true;
}

void VLAudioFilePlayerEntry::start()
{
    if (!m_audioFile)
        return;
    ScheduledAudioFileRegion region;
    region.timeStamp.sampleTime = 0;
    region.timeStamp.flags = kTimeStampSampleTimeValid;
    region.fileID = m_audioFile->fileID();
    region.startFrame = int64_t(m_currentFileFrame);
    // The region's length has 32 bits, so a longer rest is capped; a position at the end gives 0.
    region.framesToPlay = uint32_t(std::clamp(m_fileFrames - m_currentFileFrame, 0.0, 4294967295.0));
    setObject(region, kPropertyScheduledFileRegion);
    setObject(uint32_t(0), kPropertyScheduledFilePrime);
    TimeStamp now;
    now.sampleTime = -1;
    now.flags = kTimeStampSampleTimeValid;
    // This goes last, as the unit refuses a start time until a region is scheduled.
    setObject(now, kPropertyScheduleStartTimeStamp);
    m_startFileFrame = m_currentFileFrame;
    m_startOutputFrame = m_currentOutputFrame;
    m_isPlaying = true;
}

float VLAudioFilePlayerEntry::position(VLError *error)
{
    const PropertyValue v = dataForProperty(kPropertyCurrentPlayTime, kGlobal, 0, error);
    const auto *ts = std::get_if<TimeStamp>(&v);
    if (!ts || m_outputFrames <= 0.0)
        return 0.0f;
    // The unit counts from 0 at each start and reports -1 after a reset, which is taken as 0.
    // Started at output frame 240000 with 24000 played, the position is 264000 of 480000, or 0.55.
    m_currentOutputFrame = m_startOutputFrame + std::max(0.0, ts->sampleTime);
    m_currentFileFrame = m_currentOutputFrame / m_rateRatio;
    return float(m_currentOutputFrame / m_outputFrames);
}

bool VLAudioFilePlayerEntry::setPosition(float fraction, VLError *error)
{
    const bool wasPlaying = m_isPlaying;
    if (wasPlaying && !pause(error))
        return false;
    // Both counts move together; when nothing plays, they wait here for the next start.
    m_currentFileFrame = double(fraction) * m_fileFrames;
    m_currentOutputFrame = double(fraction) * m_outputFrames;
    if (wasPlaying)
        start();
    return true;
}

bool VLAudioFilePlayerEntry::pause(VLError *error)
{
    // The reset drops the unit's region but keeps its file IDs, so start can schedule again
    // without setAudioFile.
    if (!reset(error))
        return false;
    m_isPlaying = false;
    return true;
}

void VLAudioFilePlayerEntry::stop()
{
    setObject(std::vector<uint32_t>{}, kPropertyScheduledFileIDs);
    m_audioFile.reset();
}

void VLAudioFilePlayerEntry::buildOutputChannelTitlesForChannelCount(uint32_t count)
{
    QStringList &titles = mutableOutputChannelTitles();
    if (uint32_t(titles.size()) == count)
        return;
    static const QStringList six = {"Player L", "Player R", "Player C", "Player LFE", "Player Ls", "Player Rs"};
    if (count == 2)
        titles = six.mid(0, 2);
    else if (count == 6)
        titles = six;
    else {
        // Other counts are numbered from 1: 4 gives Player 1 to Player 4.
        titles.clear();
        for (uint32_t i = 1; i <= count; ++i)
            titles << QStringLiteral("Player %1").arg(i);
    }
}
