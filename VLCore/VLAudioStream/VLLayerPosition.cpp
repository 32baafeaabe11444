// The real-time position loop of a layer (render thread), and the playback settings it reads.
#include "VLLayer.h"

#include "VLAudioUnitEntry.h"

#include <cmath>

namespace {

bool at(double position, double x)
{
    return std::fabs(position - x) < VLLayer::kTolerance;
}

} // namespace

void VLLayer::preRender(uint32_t) {}

void VLLayer::automateRange(const VLRange &range, double offset)
{
    for (const auto &unit : m_audioUnits)
        unit->automateRange(range, offset);
}

bool VLLayer::preparePlaybackRange(const VLRange &range, VLError *error)
{
    for (const auto &unit : m_audioUnits)
        if (!unit->reset(error))
            return false;
    underRenderLock([&] {
        m_position = std::max(0.0, range.start());
        m_end = std::max(m_position, range.end());
        m_direction = 0;
        m_latencyComp = 0.0;
        m_latencyCompCount = 0.0;
    });
    return true;
}

void VLLayer::setLatencyCompensation(double compensation)
{
    underRenderLock([&] { m_latencyComp = std::isfinite(compensation) ? std::max(0.0, compensation) : 0.0; });
}

void VLLayer::setPlaybackRepeatRange(const VLRange &range, int32_t direction)
{
    m_repeatRange = range;
    // Under one frame a range repeats nothing: the loop's passes stay bounded.
    const double rate = m_streamRate > 0.0 ? m_streamRate : range.rate();
    const bool repeats = rate > 0.0 ? range.length() * rate >= 1.0 : range.length() > 0.0;
    if (repeats && std::isfinite(range.end()) && range.start() >= 0.0) {
        m_repeatDirection = direction;
        m_end = range.end();
        m_position = std::min(m_position, m_end);
    } else {
        m_repeatDirection = -1;
    }
}

bool VLLayer::advancePosition(double seconds)
{
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        return false;
    const double repeatStart = m_repeatRange.start();
    const double repeatEnd = m_repeatRange.end();
    const int32_t mode = m_repeatDirection;
    const bool repeating = mode != -1;
    const bool playing = isPlaying();
    const bool hasUnits = !m_audioUnits.empty();
    const auto unsignedRate = [](double r) { return r > 0.0 && r < 4294967296.0 ? double(uint32_t(r)) : 0.0; };
    const double automationRate = unsignedRate(m_streamRate);

    double done = 0.0;
    bool stop = false;
    do {
        double step = seconds - done;
        if (m_direction == 0) {
            step = std::min(step, m_end - m_position);
            if (repeating && repeatEnd > m_position)
                step = std::min(step, repeatEnd - m_position);
        } else if (repeating && m_position > repeatStart) {
            step = std::min(step, m_position - repeatStart);
        }
        step = std::max(step, 0.0);
        if (hasUnits)
            automateRange(VLRange(m_position, step, automationRate), done);
        done += step;
        const double before = m_position;
        const int32_t wayBefore = m_direction;
        if (playing) {
            m_position += m_direction == 0 ? step : -step;
            m_position = std::clamp(m_position, 0.0, std::max(0.0, m_end));
        }

        bool endTest = false;
        const bool turned = repeatAtBounds(mode, m_position, m_direction, repeatStart, repeatEnd, at, &endTest);
        if (endTest && at(m_position, m_end))
            stop = true;
        // A pass that moved nothing and changed nothing ends the cycle: standing still on a
        // bound it would go on for ever (a turn to the way it already goes is no change, as at
        // a repeat start that is also the end). Standing at the end is the end.
        if (!(step > 0.0) && m_position == before && m_direction == wayBefore) {
            if (turned && at(m_position, m_end))
                stop = true;
            break;
        }
    } while (!stop && done < seconds);
    return stop;
}

void VLMasterLayer::preRender(uint32_t frames)
{
    if (!(m_streamRate > 0.0))
        return;
    const double cycle = double(frames) / m_streamRate;
    double advance = cycle;
    if (m_latencyComp > cycle + m_latencyCompCount) {
        m_latencyCompCount += cycle;
        return;
    }
    advance = cycle - (m_latencyComp - m_latencyCompCount);
    m_latencyCompCount = m_latencyComp;
    if (advancePosition(advance))
        stopPlayback();
}
