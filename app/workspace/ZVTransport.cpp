// The transport: what is played (the play range), starting, stopping and looping it, the
// selected file's loading and analysis, the stream's news, and the transport controls.
#include "ZVTransport.h"

#include "VLAudioFile.h"
#include "VLAudioFileLayer.h"
#include "VLChannelsList.h"
#include "VLDefaults.h"
#include "VLLayer.h"
#include "VLPlaybackStream.h"
#include "VLRange.h"
#include "VLWaveform.h"
#include "ZVAction.h"
#include "ZVEntryContext.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVLengthActions.h"
#include "ZVSelection.h"
#include "ZVTransportMIDI.h"
#include "ZVTrimActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceView.h"
#include "ZarvoAppCore.h"
#include "VLJobQueue.h"
#include "VLProgressDelegate.h"

#include <cmath>

namespace {

VLDefaults &defaults()
{
    return VLDefaults::standardUserDefaults();
}

bool mode(const char *key)
{
    return defaults().boolForKey(QString::fromLatin1(key));
}

constexpr int kRepeatSegment = 2;

// Stops an analysis at its next block once its request is cancelled or superseded.
class JobProgress : public VLProgressDelegate {
public:
    explicit JobProgress(const VLJobToken &token) : m_token(token) {}
    using VLProgressDelegate::update;
    int update(float) override { return m_token.isCancelled() ? VLProgressStopped : VLProgressContinue; }

private:
    VLJobToken m_token;
};

// Which end of the play range an action's preview moves: value 0 to the start, to the
// end, or values 0 and 1 to both.
enum class TrimEnds { None, Start, End, Both };

TrimEnds trimEndsOf(const QString &className)
{
    static const QHash<QString, TrimEnds> table = {
        {QLatin1String(ZVActionTrimBeginningBelow::kClassName), TrimEnds::Start},
        {QLatin1String(ZVActionTrimBeginningTo::kClassName), TrimEnds::Start},
        {QLatin1String(ZVActionTrimEndBelow::kClassName), TrimEnds::End},
        {QLatin1String(ZVActionTrimEndFor::kClassName), TrimEnds::End},
        {QLatin1String(ZVActionTrimAroundLoop::kClassName), TrimEnds::Both},
        {QLatin1String(ZVActionShorten::kClassName), TrimEnds::Both},
    };
    return table.value(className, TrimEnds::None);
}

// A preview value in seconds, when it lies inside the file.
bool previewTime(const QVariantList &values, int index, double total, double *out)
{
    if (index >= values.size())
        return false;
    bool ok = false;
    const double t = values[index].toDouble(&ok);
    if (!ok || !(t >= 0.0) || t > total)
        return false;
    *out = t;
    return true;
}

} // namespace

ZVTransport::ZVTransport(ZVSelection &selection, ZVEntryContext &tree, ZVEntryLoader &entryLoader)
    : m_selection(selection), m_tree(tree), m_entryLoader(entryLoader),
      m_playback(std::make_unique<ZVWorkspacePlayback>(selection))
{
    // The playing row shows its playing status, then its own again.
    connect(m_playback.get(), &ZVWorkspacePlayback::started, this, [this] {
        if (const auto entry = selectedFileEntry())
            m_tree.reloadEntry(entry);
        emit playbackDidStart();
    });
    connect(m_playback.get(), &ZVWorkspacePlayback::positionChanged, this, [this](double seconds) {
        if (m_view)
            m_view->waveformPlayback(seconds);
    });
    connect(m_playback.get(), &ZVWorkspacePlayback::stopped, this, [this] {
        if (const auto entry = selectedFileEntry())
            m_tree.reloadEntry(entry);
        emit playbackDidStop();
    });
}

ZVTransport::~ZVTransport() = default;

std::shared_ptr<ZVFileEntry> ZVTransport::selectedFileEntry() const
{
    return m_selection.fileEntry();
}

VLPlaybackStream *ZVTransport::stream() const
{
    return m_playback->stream();
}

double ZVTransport::totalTime() const
{
    return m_playback->totalTime();
}

std::shared_ptr<VLAudioFile> ZVTransport::selectedAudioFile() const
{
    return m_playback->audioFile();
}

bool ZVTransport::isPlaying() const
{
    const VLPlaybackStream *s = stream();
    return s && s->isPlaying();
}

double ZVTransport::playTime() const
{
    return m_playback->playTime();
}

void ZVTransport::resetPlayTime()
{
    m_playback->setPlayTime(0.0);
}

float ZVTransport::displayedStatus(const ZVEntry &entry) const
{
    if (isPlaying() && selectedFileEntry().get() == &entry)
        return float(ZVEntryStatus::kPlaying);
    return entry.status();
}

VLRange ZVTransport::playRange() const
{
    const double total = totalTime();
    VLRange range(0.0, total);
    if (m_workflow) {
        for (const auto &action : m_workflow->actions()) {
            const QVariantList &values = action->previewValues();
            if (values.isEmpty())
                continue;
            const TrimEnds ends = trimEndsOf(action->className());
            double t = 0.0;
            if (ends == TrimEnds::Start || ends == TrimEnds::Both)
                if (previewTime(values, 0, total, &t))
                    range.setStart(t);
            const int endIndex = ends == TrimEnds::Both ? 1 : 0;
            if (ends == TrimEnds::End || ends == TrimEnds::Both)
                if (previewTime(values, endIndex, total, &t))
                    range.setEnd(t);
        }
    }
    if (m_view) {
        const VLRange selection = m_view->waveformSelection();
        if (!selection.isEmpty())
            range = VLRange(selection.start(), selection.length(), range.rate());
    }
    return range;
}

bool ZVTransport::play()
{
    // The file is still read (the selected file's header, or the row's by the entry
    // loader): a user who pressed Play expects to hear it as soon as it is there.
    if (const auto entry = selectedFileEntry();
        entry && (isLoadingSelectedAudioFile() ||
                  (!selectedAudioFile() && ZVEntryStatus::stateOfStatus(entry->status()) == ZVEntryStatus::kBusy))) {
        m_playWhenLoaded = entry;
        return true;
    }
    VLRange range = playRange();
    // Trims can put the start after the end: nothing to play.
    if (!(range.length() > 0.0))
        return false;
    if (VLPlaybackStream *s = stream())
        s->setPlaybackRepeatRange(mode("Repeat") ? range : VLRange(), VLRepeatLoop);
    const double resume = playTime();
    if (mode("Continue") && resume >= range.start() && resume < range.end() - 0.001)
        range.setStart(resume);
    playRange(range);
    return true;
}

void ZVTransport::playAll()
{
    playRange(VLRange(0.0, totalTime()));
}

void ZVTransport::playFrom(double seconds)
{
    playRange(VLRange::rangeWithStart(seconds, totalTime()));
}

void ZVTransport::playRange(const VLRange &range, uint8_t midiNote)
{
    const auto &layer = m_playback->layer();
    const auto &master = m_playback->masterLayer();
    layer->preparePlaybackRange(range);
    master->preparePlaybackRange(range);
    master->setLatencyCompensation(defaults().boolForKey(QLatin1String(ZVDefaultsKey::kPlaybackLatencyCompensation)) ? layer->latency()
                                                                                                       : 0.0);
    m_currentMIDINote = midiNote;
    if (VLPlaybackStream *s = stream()) {
        s->setMidiPlaybackNote(midiNote);
        s->startPlayback();
    }
}

void ZVTransport::updateRepeats()
{
    VLPlaybackStream *s = stream();
    if (!s)
        return;
    const VLRange range = playRange();
    // An inverted range would become a playback end before the position.
    const bool loop = mode("Repeat") && range.length() > 0.0;
    s->setPlaybackRepeatRange(loop ? range : VLRange(), VLRepeatLoop);
}

void ZVTransport::stop()
{
    m_playWhenLoaded.reset();
    if (VLPlaybackStream *s = stream())
        s->stopPlayback();
}

void ZVTransport::stopPlaybackOfProcessedEntry(const std::shared_ptr<ZVEntry> &entry)
{
    if (entry && entry == selectedFileEntry() && isPlaying())
        stop();
}

void ZVTransport::loadSelectedAudioFile()
{
    const quint64 generation = ++m_audioFileGeneration;
    const auto entry = selectedFileEntry();
    if (m_playWhenLoaded.lock() != entry)
        m_playWhenLoaded.reset();
    // The former file's tables are of no use now.
    selectionAnalysisQueue().cancel(QStringLiteral("selection"));
    const QString path = entry && entry->hasAudioFile() ? entry->path() : QString();
    // Another file neither shows nor plays while this one is read; the same file read
    // again (a run changed it) shows until the new read lands.
    const auto shown = selectedAudioFile();
    if (shown && (path.isEmpty() || shown->path() != path))
        installSelectedAudioFile(nullptr);
    // Reading a header may take long (a slow disk, a big file system): never on main.
    m_entryLoader.openSelectedFile(path, [this, generation, weak = std::weak_ptr<ZVEntry>(entry)](
                                             const std::shared_ptr<VLAudioFile> &file) {
        const auto landed = weak.lock();
        if (generation != m_audioFileGeneration || !landed || landed != selectedFileEntry())
            return;
        installSelectedAudioFile(file);
        emit selectedAudioFileLoaded();
        if (file && m_playWhenLoaded.lock() == landed) {
            m_playWhenLoaded.reset();
            play();
        }
    });
}

bool ZVTransport::isLoadingSelectedAudioFile() const
{
    return m_entryLoader.isOpeningSelectedFile();
}

void ZVTransport::installSelectedAudioFile(const std::shared_ptr<VLAudioFile> &file)
{
    const quint64 generation = m_audioFileGeneration;
    // A failure here is a device that would not take the file's channels: playback is dead
    // until the user acts, so it is said.
    VLError error;
    if (!m_playback->layer()->setAudioFile(file, &error) && !error.isNull())
        error.alert();
    if (!file || file->frames() == 0)
        return;
    const auto &channels = file->channelsList();
    if (!channels || channels->hasWaveformsOfType(VLWaveform::MaxType))
        return;
    // A file whose analysis record had nowhere to go (read-only, or a type that keeps
    // none without the cache) reopens without tables: the view draws zero lines until
    // a pool thread has measured them, and the main thread never waits for it.
    const QString path = file->path();
    std::weak_ptr<VLAudioFile> target = file;
    // Keyed: a newer selection drops the analysis still waiting and stops the running one
    // at its next block, so browsing quickly never queues one analysis per row.
    selectionAnalysisQueue().submitWithResult(
        QStringLiteral("selection"),
        [path](const VLJobToken &token) -> std::optional<std::shared_ptr<VLChannelsList>> {
            JobProgress progress(token); // outlives the model it is set on
            auto analysed = token.isCancelled() ? nullptr : VLAudioFile::createWithPath(path);
            if (!analysed)
                return std::nullopt;
            analysed->setProgressDelegate(&progress);
            if (!analysed->analyze(false))
                return std::nullopt;
            return analysed->channelsList();
        },
        [this, target, generation](const std::shared_ptr<VLChannelsList> &tables) {
            const auto current = target.lock();
            if (!current || generation != m_audioFileGeneration || current != selectedAudioFile())
                return;
            // The render thread reads samples only, never the channels list.
            current->setChannelsList(tables);
            emit selectedAudioFileAnalyzed();
        });
}

VLJobQueue &ZVTransport::selectionAnalysisQueue()
{
    if (!m_selectionAnalysis)
        m_selectionAnalysis = std::make_unique<VLJobQueue>(QStringLiteral("Selection analysis"));
    return *m_selectionAnalysis;
}

// --------------------------------------------------------------------------- controls

void ZVTransport::playOrStop()
{
    if (isPlaying())
        stop();
    else
        play();
}

void ZVTransport::stopIfPlaying()
{
    if (isPlaying())
        stop();
}

bool ZVTransport::previous()
{
    return playNeighbour(-1);
}

bool ZVTransport::next()
{
    return playNeighbour(1);
}

bool ZVTransport::playNeighbour(int step)
{
    const ZVEntry *root = m_tree.rootEntry();
    if (!root || !m_view)
        return false;
    const ZVEntryArray rows = ZVWorkspaceFiles::visibleRows(*root, m_view);
    if (rows.empty())
        return false;
    const auto rowOf = [&rows](const std::shared_ptr<ZVEntry> &e) {
        return std::find(rows.begin(), rows.end(), e) - rows.begin();
    };
    const ZVEntryArray selected = m_selection.entries();
    const long long count = (long long)rows.size();
    long long from = 0;
    if (selected.empty()) {
        from = step < 0 ? count - 1 : 0;
    } else {
        const long long edge = rowOf(step < 0 ? selected.front() : selected.back());
        if (edge >= count || (step < 0 && edge == 0) || (step > 0 && edge == count - 1))
            return false;
        from = edge + step;
    }
    for (long long row = from; row >= 0 && row < count; row += step) {
        const auto entry = rows[size_t(row)];
        if (!std::dynamic_pointer_cast<ZVFileEntry>(entry))
            continue;
        m_view->selectEntries({entry});
        m_view->scrollToEntry(entry);
        // With Autoplay the selection change itself plays the new file.
        if (!mode("Autoplay"))
            play();
        return true;
    }
    return false;
}

void ZVTransport::setVolumeFromSlider(float value)
{
    VLPlaybackStream *s = stream();
    if (!s)
        return;
    s->setVolume(value);
    defaults().setFloat(s->volume(), QStringLiteral("Volume"));
}

int ZVTransport::varispeedFromSlider(int cents, bool shiftHeld, bool commandHeld)
{
    int value = cents;
    if (shiftHeld)
        value -= value % 100;   // toward zero: whole semitones
    if (commandHeld)
        value = 0;
    VLPlaybackStream *s = stream();
    if (!s)
        return value;
    s->setVarispeed(float(value));
    const int shown = int(s->varispeed());
    defaults().setInteger(shown, QStringLiteral("Varispeed"));
    return shown;
}

const std::array<const char *, 4> &ZVTransport::playbackModeKeys()
{
    static const std::array<const char *, 4> keys = {"Autoplay", "Continue", "Repeat", "Autoscroll"};
    return keys;
}

std::array<bool, 4> ZVTransport::playbackModes() const
{
    std::array<bool, 4> modes{};
    for (size_t i = 0; i < modes.size(); ++i)
        modes[i] = mode(playbackModeKeys()[i]);
    return modes;
}

void ZVTransport::playbackControlChanged(const std::array<bool, 4> &selected)
{
    for (size_t i = 0; i < selected.size(); ++i)
        defaults().setBool(selected[i], QString::fromLatin1(playbackModeKeys()[i]));
    // While playing, Repeat loops the whole file, whatever the play range was.
    VLPlaybackStream *s = stream();
    if (s && s->isPlaying())
        s->setPlaybackRepeatRange(VLRange(0.0, selected[kRepeatSegment] ? totalTime() : 0.0), VLRepeatLoop);
    else
        // Stopped, the layers would keep the last loop: an Alt-click would loop with
        // Repeat off.
        updateRepeats();
}

void ZVTransport::togglePlaybackMode(int segment)
{
    if (segment < 0 || segment >= int(playbackModeKeys().size()))
        return;
    std::array<bool, 4> modes = playbackModes();
    modes[size_t(segment)] = !modes[size_t(segment)];
    if (segment == kRepeatSegment) {
        playbackControlChanged(modes);
    } else {
        defaults().setBool(modes[size_t(segment)], QString::fromLatin1(playbackModeKeys()[size_t(segment)]));
    }
    emit playbackModesChanged();
}
