#include "VLWaveView.h"

void VLWaveView::setType(int type)
{
    m_type = type;
    updateWaveform();
}

void VLWaveView::setMinMax(bool minMax)
{
    m_minMax = minMax;
    updateWaveform();
}

void VLWaveView::setAverage(bool average)
{
    m_average = average;
    updateWaveform();
}

void VLWaveView::setRectified(bool rectified)
{
    m_rectified = rectified;
    if (rectified && m_verticalScroll < 0.0)
        m_verticalScroll = 0.0;
    updatePeripherals();
    updateWaveform();
}

void VLWaveView::setOutline(bool outline)
{
    m_outline = outline;
    updateWaveform();
}

void VLWaveView::setSampleDots(bool sampleDots)
{
    m_sampleDots = sampleDots;
    // Dots show only above two pixels per frame (1 / resolution > 2); elsewhere the
    // picture stays as it is.
    if (m_resolution < 0.5)
        updateWaveform();
}

bool VLWaveView::showLabelsOfType(int type) const
{
    return type >= 0 && type < int(m_showLabels.size()) && m_showLabels[size_t(type)];
}

void VLWaveView::setShowLabels(bool show, int type)
{
    if (type < 0 || type >= int(m_showLabels.size()))
        return;
    m_showLabels[size_t(type)] = show;
    // Bars are drawn over the cached image: a repaint, no new rendering.
    update();
}
