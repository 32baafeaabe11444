/*
 * Builds, edits and measures the ordered channels of one file. Names come from compiled-in name
 * sets and the abbreviation sets of VLAudioFilename, both looked up by a layout name that follows
 * from the channel count. A pass runs beginAnalysis, then analyzeBuffer for each buffer, then
 * endAnalysis; channels measure themselves, while the list accumulates sign products and a frame
 * range and turns them into the difference at the end. The remaining methods combine per-channel
 * values and tables, and have to respect the sentinels when they do.
 */
#include "VLChannelsList.h"

#include "VLAudioFilename.h"
#include "VLBase.h"
#include "VLChannelsKernels.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>

using namespace VLChannelsKernels;

namespace {

// Exact float comparison works here because both sentinels are representable and are stored as
// literals, never computed.
bool isSentinelDifference(float d) { return d == -1.0f || d == -2.0f; }

// Layout resources.

constexpr qint64 kMaxResourceBytes = 1 << 20;

// All or nothing: one element that is not a string rejects the whole array. Skipping it instead
// would shift the later names onto the wrong channels.
QStringList readStringArray(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxResourceBytes)
        return {};
    const QVariant root = VLPropertyList::fromData(file.read(kMaxResourceBytes));
    if (root.typeId() != QMetaType::QVariantList)
        return {};
    QStringList result;
    for (const QVariant &v : root.toList()) {
        if (v.typeId() != QMetaType::QString)
            return {};
        result.append(v.toString());
    }
    return result;
}

// Compiled-in resources never change while the program runs.
const std::map<QString, QStringList> &channelNameSets()
{
    // Built on the first call and then shared; the language makes this initialisation run once
    // even with concurrent callers. The key is the file name without its suffix, so "stereo.name"
    // is found as "stereo". An unreadable resource leaves an empty list under its key, which
    // callers treat like a missing layout.
    static const std::map<QString, QStringList> sets = [] {
        std::map<QString, QStringList> result;
        const QString suffix = QStringLiteral(".name");
        const QFileInfoList entries = QDir(QStringLiteral(":/VLChannelNames")).entryInfoList({QStringLiteral("*.name")}, QDir::Files);
        for (const QFileInfo &entry : entries) {
            const QString fileName = entry.fileName();
            result[fileName.left(fileName.size() - suffix.size())] = readStringArray(entry.filePath());
        }
        return result;
    }();
    return sets;
}

} // namespace

VLChannelsList::~VLChannelsList() = default;

std::shared_ptr<VLChannelsList> VLChannelsList::create()
{
    return std::make_shared<VLChannelsList>();
}

std::shared_ptr<VLChannelsList> VLChannelsList::createWithChannelCount(uint32_t count)
{
    auto list = create();
    list->m_list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list->m_list.push_back(VLChannel::channel());
    return list;
}

// Channels are copied, not shared, so editing the copy leaves the source alone. The difference and
// any running pass are not carried over: the copy reports -2.
std::shared_ptr<VLChannelsList> VLChannelsList::createWithChannelsList(const VLChannelsList &other)
{
    auto list = create();
    for (const auto &c : other.m_list)
        list->m_list.push_back(c->copy());
    return list;
}

std::shared_ptr<VLChannelsList> VLChannelsList::createWithSplitFileExtensions(const QString &layout)
{
    const QStringList names = defaultNamesForLayout(layout);
    const QStringList abbreviations = defaultAbbreviationsForLayout(layout);
    // Without a names resource the abbreviation set still fixes the channel count, so a
    // split set of an unnamed layout keeps one channel per member file.
    const qsizetype count = names.isEmpty() ? abbreviations.size() : names.size();
    auto list = create();
    // The names fix the count when there are any: surplus abbreviations are dropped, and channels
    // beyond the last abbreviation keep none. A layout with neither gives an empty list.
    for (qsizetype i = 0; i < count; ++i) {
        auto c = VLChannel::channel();
        if (i < names.size())
            c->setName(names[i]);
        if (i < abbreviations.size()) {
            c->setAbbreviation(abbreviations[i]);
            c->setExtension(abbreviations[i]);
        }
        list->m_list.push_back(c);
    }
    return list;
}

QString VLChannelsList::bundleExtensionForFormat(uint32_t channelCount, uint32_t format)
{
    // The container code matters for four channels only; every other count maps to a single
    // layout.
    switch (channelCount) {
    case 1: return QStringLiteral("mono");
    case 2: return QStringLiteral("stereo");
    case 4: return format == VLFourCC("WAVE") ? QStringLiteral("quad") : QStringLiteral("lcrs");
    case 6: return QStringLiteral("5_1");
    case 7: return QStringLiteral("6_1");
    case 8: return QStringLiteral("7_1");
    case 12: return QStringLiteral("10_2");
    default: return {};
    }
}

QStringList VLChannelsList::defaultNamesForLayout(const QString &layout)
{
    const auto &sets = channelNameSets();
    const auto it = sets.find(layout);
    return it == sets.end() ? QStringList() : it->second;
}

QStringList VLChannelsList::defaultAbbreviationsForLayout(const QString &layout)
{
    for (const VLAbbreviationSet &set : VLAudioFilename::abbreviationSets())
        if (set.first == layout)
            return set.second;
    return {};
}

void VLChannelsList::loadDefaultNamesForFormat(uint32_t format)
{
    const QString layout = bundleExtensionForFormat(count(), format);
    // Numbering is for counts without a layout, such as 3, which gives "Channel 1" to "Channel 3".
    // A known layout whose names are missing does not fall back to it: the loop below then runs
    // zero times and the channels keep what they had.
    if (layout.isNull()) {
        for (uint32_t i = 0; i < count(); ++i) {
            m_list[i]->setName(QStringLiteral("Channel %1").arg(i + 1));
            m_list[i]->setAbbreviation(QString::number(i + 1));
        }
        return;
    }
    const QStringList names = defaultNamesForLayout(layout);
    const QStringList abbreviations = defaultAbbreviationsForLayout(layout);
    for (qsizetype i = 0; i < names.size() && i < qsizetype(count()); ++i) {
        m_list[i]->setName(names[i]);
        if (i < abbreviations.size())
            m_list[i]->setAbbreviation(abbreviations[i]);
    }
}

bool VLChannelsList::hasNames() const
{
    return !m_list.empty() && !m_list[0]->name().isEmpty();
}

std::shared_ptr<VLChannel> VLChannelsList::channel(uint32_t index) const
{
    return index < count() ? m_list[index] : nullptr;
}

std::shared_ptr<VLChannel> VLChannelsList::addChannelAtIndex(uint32_t index)
{
    // An index equal to the count is valid and appends.
    if (index > count())
        return nullptr;
    auto c = VLChannel::channel();
    c->setName(QStringLiteral("New Channel"));
    c->setAbbreviation(QStringLiteral("N"));
    m_list.insert(m_list.begin() + index, c);
    return c;
}

std::shared_ptr<VLChannel> VLChannelsList::duplicateChannelAtIndex(uint32_t index)
{
    if (index >= count())
        return nullptr;
    auto c = m_list[index]->copy();
    // A null name means "none", so it stays null rather than becoming " copy".
    if (!m_list[index]->name().isNull())
        c->setName(QStringLiteral("%1 copy").arg(m_list[index]->name()));
    m_list.insert(m_list.begin() + index + 1, c);
    return c;
}

void VLChannelsList::removeChannelAtIndex(uint32_t index)
{
    if (index >= count())
        return;
    m_list.erase(m_list.begin() + index);
    if (count() < 2)
        m_difference = -2.0f;
}

void VLChannelsList::removeAllChannels()
{
    m_list.clear();
    m_difference = -2.0f;
}

// Splits the list into moved and kept channels, both in their old order. insertAt counts the kept
// channels that stood before `index`, which corrects for those taken out ahead of it. With A B C
// D, the set {0, 3} and index 2, only B is counted, so the result is B A D C.
void VLChannelsList::moveChannels(const VLChannelSet &channels, uint32_t index)
{
    VLChannels moved, kept;
    size_t insertAt = 0;
    for (uint32_t i = 0; i < count(); ++i) {
        if (channels.count(i)) {
            moved.push_back(m_list[i]);
        } else {
            kept.push_back(m_list[i]);
            if (i < index)
                ++insertAt;
        }
    }
    kept.insert(kept.begin() + qsizetype(insertAt), moved.begin(), moved.end());
    m_list = std::move(kept);
}

void VLChannelsList::beginAnalysis(bool partial)
{
    for (const auto &c : m_list)
        c->beginAnalysis(partial);
    // NaN switches the difference off for the whole partial pass: analyzeBuffer skips the sum and
    // endAnalysis publishes -2.
    m_aSignProducts = partial ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    // Location and length both 0 mean "no range yet", so extendRange takes over the first placed
    // buffer's range as it is.
    m_aRangeLocation = m_aRangeLength = 0;
}

void VLChannelsList::analyzeBuffer(const VLNativeAudioBuffer &buffer)
{
    const uint32_t available = std::min(count(), buffer.count());
    for (uint32_t i = 0; i < available; ++i)
        if (buffer.isChannelEnabled(i))
            m_list[i]->analyzeBuffer(buffer, i);
    if (count() > 1 && !std::isnan(m_aSignProducts)) {
        const uint32_t n = buffer.frames();
        // Disabled channels still take part in the products; the enabled flag only governs the
        // per-channel analysis above. With no channel available the empty product is 1 per frame,
        // hence n.
        m_aSignProducts += available > 0 ? double(sumOfSignProducts(buffer.channels(), available, n)) : double(n);
        extendRange(m_aRangeLocation, m_aRangeLength, buffer);
    }
}

void VLChannelsList::endAnalysis()
{
    for (const auto &c : m_list)
        c->endAnalysis();
    if (count() > 1 && !std::isnan(m_aSignProducts)) {
        if (m_aRangeLength == 0) {
            // Nothing was measured: keep a sentinel rather than divide by zero.
            if (!isSentinelDifference(m_difference))
                m_difference = -2.0f;
            return;
        }
        // v is the mean sign product, from 1 (signs always agree) to -1. For two channels over
        // 1000 frames, 250 disagreements sum to 500, so v is 0.5 and the difference 50; 750
        // disagreements give v = -0.5 and -50. The sign of the result tells which side of zero v
        // was on.
        const double v = m_aSignProducts / double(m_aRangeLength);
        m_difference = float(v >= 0.0 ? (1.0 - v) * 100.0 : (v + 1.0) * -100.0);
    } else {
        m_difference = -2.0f;
    }
}

int VLChannelsList::analysisState() const
{
    bool all = true, none = true;
    for (const auto &c : m_list) {
        const int s = c->analysisState();
        all = all && s == 1;
        none = none && s == 0;
    }
    // Tested before `none` because an empty list leaves both flags true and has to answer 1.
    if (all)
        return 1;
    return none ? 0 : -1;
}

void VLChannelsList::removeAnalysisForChannels(const VLChannelSet &channels)
{
    for (uint32_t i : channels)
        if (i < count())
            m_list[i]->removeAnalysis();
    // The difference spans all channels, so removing the analysis of some of them invalidates it
    // too.
    m_difference = -1.0f;
}

void VLChannelsList::removeAnalysis()
{
    removeAnalysisForChannels(allChannels());
}

QVariantList VLChannelsList::state() const
{
    QVariantList s;
    for (const auto &c : m_list)
        s.append(c->state());
    return s;
}

void VLChannelsList::setState(const QVariantList &state)
{
    m_list.clear();
    for (const QVariant &v : state)
        m_list.push_back(VLChannel::channelWithState(VLValue::toMap(v)));
}

VLChannelSet VLChannelsList::allChannels() const
{
    VLChannelSet s;
    // Indexes ascend, so the end hint spares a tree search per insertion.
    for (uint32_t i = 0; i < count(); ++i)
        s.insert(s.end(), i);
    return s;
}

float VLChannelsList::maxOfChannels(const VLChannelSet &channels) const
{
    float m = -1.0f;
    for (uint32_t i : channels)
        if (i < count())
            m = std::max(m, m_list[i]->max());
    return m;
}

float VLChannelsList::max() const
{
    return maxOfChannels(allChannels());
}

// Root of the mean of the squares, each channel weighing the same: 0.3 and 0.4 give sqrt(0.25 /
// 2), about 0.354. One unmeasured channel makes the whole result NaN.
float VLChannelsList::rmsOfChannels(const VLChannelSet &channels) const
{
    if (channels.empty())
        return kNaN;
    double sum = 0.0;
    for (uint32_t i : channels) {
        if (i >= count())
            continue;
        const float r = m_list[i]->rms();
        if (std::isnan(r))
            return kNaN;
        sum += double(r) * double(r);
    }
    // The divisor is the size of the set, out-of-range indexes included.
    return float(std::sqrt(sum / double(channels.size())));
}

float VLChannelsList::rms() const
{
    return rmsOfChannels(allChannels());
}

int64_t VLChannelsList::clip() const
{
    int64_t sum = 0;
    for (const auto &c : m_list)
        sum += c->clipped();
    // An uncounted channel contributes -1, so a list with no counts sums to minus its size: two
    // such channels give -2, and -2 + 2 == 0 answers -1. An empty list answers -1 as well.
    return sum + int64_t(count()) == 0 ? -1 : sum;
}

// Tables count even without entries, so a list of new channels already answers true;
// hasWaveformsOfType asks for actual entries.
bool VLChannelsList::hasWaveforms() const
{
    return std::any_of(m_list.begin(), m_list.end(), [](const auto &c) { return !c->waveforms().empty(); });
}

bool VLChannelsList::hasWaveformsOfType(int type) const
{
    return std::any_of(m_list.begin(), m_list.end(), [type](const auto &c) {
        const auto w = c->waveformForType(type);
        return w && w->numberOfEntries() > 0;
    });
}

VLWaveforms VLChannelsList::waveforms() const
{
    VLWaveforms all;
    for (const auto &c : m_list)
        all.insert(all.end(), c->waveforms().begin(), c->waveforms().end());
    return all;
}

// Nulls are kept so that position i stays channel i. addWaveforms pairs by position and its nulls
// are ignored, so this result can be handed to another list.
VLWaveforms VLChannelsList::waveformsForType(int type) const
{
    VLWaveforms result;
    for (const auto &c : m_list)
        result.push_back(c->waveformForType(type));
    return result;
}

void VLChannelsList::addWaveforms(const VLWaveforms &waveforms)
{
    for (size_t i = 0; i < waveforms.size() && i < m_list.size(); ++i)
        m_list[i]->addWaveform(waveforms[i]);
}
