// ZVTransport: the workspace's playback transport. It owns the playback side (the layers and
// the stream, ZVWorkspacePlayback), plays the selected file over a play range cut by the
// workflow's trim previews, loads that file off main and measures its overview tables,
// answers MIDI notes, and takes the transport controls' input.
//
// Usage: the workspace makes one and hands it, for its lifetime, the selection it plays
// from, the tree's context (the root, row redraws) and the entry loader that reads the
// selected file's header. The window sets the view (waveform position and selection, row
// selection for previous/next), the workflow editor and the details model.
//
// Defined in ZVTransport.cpp (transport and controls) and ZVTransportMIDI.cpp (notes).
// Threads: main, throughout; MIDI notes arrive from their input thread posted to main.
#pragma once

#include "ZVEntry.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>

class VLAudioFile;
class VLJobQueue;
class VLMIDIEndpoint;
class VLPlaybackStream;
class VLRange;
class ZVDetails;
class ZVEntryContext;
class ZVEntryLoader;
class ZVFileEntry;
class ZVSelection;
class ZVWorkflow;
class ZVTransportMIDIReceiver;
class ZVWorkspacePlayback;
class ZVWorkspaceView;

class ZVTransport : public QObject {
    Q_OBJECT
public:
    // The note of a playback started without one: the pitch is left alone.
    static constexpr uint8_t kNoMIDINote = 255;

    // The three must outlive the transport.
    ZVTransport(ZVSelection &selection, ZVEntryContext &tree, ZVEntryLoader &entryLoader);
    ~ZVTransport() override;

    // The layers and the playback stream (ZVWorkspacePlayback.h).
    ZVWorkspacePlayback &playback() const { return *m_playback; }
    // Not owned, null without a window.
    void setView(ZVWorkspaceView *view) { m_view = view; }

    // --- Playback -------------------------------------------------------------------------
    // The playback stream; null until the window starts it, or when it could not start.
    VLPlaybackStream *stream() const;
    // Seconds of the file layer's file; 0 without one.
    double totalTime() const;
    // The file layer's file: the single selected file entry's, as playback and the
    // workflow's previews see it. Null without one.
    std::shared_ptr<VLAudioFile> selectedAudioFile() const;
    // The workflow editor whose trim previews cut the play range; not owned, may be null.
    void setWorkflow(ZVWorkflow *workflow) { m_workflow = workflow; }
    ZVWorkflow *workflow() const { return m_workflow; }
    // What `play` plays: the whole file, cut by the trims' previews in workflow order,
    // or the preview's selection when there is one. May come out empty or inverted.
    VLRange playRange() const;
    // Plays the play range under "Repeat" and "Continue". False, doing nothing, when the
    // range's length is not above 0. Pressed while the selected file is still read, it
    // plays the file once it lands (stop() or another selection forgets it).
    bool play();
    // The whole file; from `seconds` to the end (the preview's Alt-click).
    void playAll();
    void playFrom(double seconds);
    // Prepares both layers for `range` and starts; the repeat range stays as it was set.
    // A note below 128 transposes by its distance from the stream's base note.
    void playRange(const VLRange &range, uint8_t midiNote = kNoMIDINote);
    // The stream's repeat range: the play range while "Repeat" is on and the range is not
    // empty, else none. Follows the trims' previews and undone runs.
    void updateRepeats();
    void stop();
    bool isPlaying() const;
    // The last position the stream reported, seconds; 0 after a selection change.
    double playTime() const;
    void resetPlayTime();
    // The note that started the current playback, kNoMIDINote without one.
    int32_t currentMIDINote() const { return m_currentMIDINote; }
    // The status the file list shows: 7.0 for the selected file entry while the stream
    // plays, else the entry's own (the playing state is never stored).
    float displayedStatus(const ZVEntry &entry) const;
    // Processing is about to open `entry`: its playback stops when it is the one playing.
    void stopPlaybackOfProcessedEntry(const std::shared_ptr<ZVEntry> &entry);

    // --- The selected file ----------------------------------------------------------------
    // Loads the single selected file entry's file into the file layer (none: empties it).
    // The header is read off main: another file leaves the layer empty until it lands,
    // the same file read again stays meanwhile; selectedAudioFileLoaded follows the landing.
    // A file without overview tables is analysed on selectionAnalysisQueue(), the latest
    // selection's only: its tables reach the layer's file on main when done, and
    // selectedAudioFileAnalyzed follows.
    void loadSelectedAudioFile();
    // The selected file's header is being read for the layer.
    bool isLoadingSelectedAudioFile() const;
    VLJobQueue &selectionAnalysisQueue();

    // --- MIDI notes (ZVTransportMIDI.cpp) --------------------------------------------------
    // Leaves every MIDI endpoint, then, while "MIDI Enabled" is on, listens to the input
    // whose unique ID "MIDI Port" holds. No such input leaves it unregistered, silently; a
    // setup change retries then, so a keyboard plugged in later is heard.
    void updateMIDI();
    bool isListeningToMIDI() const;
    // Notes from the input thread arrive here, in order, on main. Channel 1-16.
    void midiInputNoteOn(VLMIDIEndpoint *endpoint, uint32_t channel, uint8_t note, uint8_t velocity);
    void midiInputNoteOff(VLMIDIEndpoint *endpoint, uint32_t channel, uint8_t note, uint8_t velocity);
    // The details model, offered each note before playback; not owned, null without one.
    void setDetails(ZVDetails *details) { m_details = details; }

    // --- Transport controls, taking what the widgets give -----------------------------------
    // Play or Stop by the stream's state (the play button, "play:").
    void playOrStop();
    // Stop when playing (the stop button).
    void stopIfPlaying();
    // Selects the neighbouring file row alone, passing over containers, and plays it
    // unless "Autoplay" does. Answers whether a row was selected.
    bool previous();
    bool next();
    // The stream's volume, stored under "Volume".
    void setVolumeFromSlider(float value);
    // Cents to the stream: Shift rounds toward zero to whole semitones, Command (Ctrl)
    // sends 0. Answers what the slider shows afterwards, stored under "Varispeed".
    int varispeedFromSlider(int cents, bool shiftHeld, bool commandHeld);
    // The four modes, in segment order: "Autoplay", "Continue", "Repeat", "Autoscroll".
    static const std::array<const char *, 4> &playbackModeKeys();
    std::array<bool, 4> playbackModes() const;
    // The mode control changed: every key stored; while playing, Repeat loops the whole file.
    void playbackControlChanged(const std::array<bool, 4> &selected);
    // The menu's toggles: one key flipped (Repeat as the mode control does).
    void togglePlaybackMode(int segment);

signals:
    // All on main. The play button's images follow start and stop.
    void playbackDidStart();
    void playbackDidStop();
    // The modes changed from the menu: the mode control shows playbackModes() again.
    void playbackModesChanged();
    // The selected file's header landed in the file layer (the workspace shows the
    // selected item again).
    void selectedAudioFileLoaded();
    // The off-main analysis of the selected file landed: its waveform can be drawn.
    void selectedAudioFileAnalyzed();

private:
    // Puts the selected file (null: none) into the file layer; tables measured off main.
    void installSelectedAudioFile(const std::shared_ptr<VLAudioFile> &file);
    bool playNeighbour(int step);
    std::shared_ptr<ZVFileEntry> selectedFileEntry() const;

    ZVSelection &m_selection;
    ZVEntryContext &m_tree;
    ZVEntryLoader &m_entryLoader;
    std::unique_ptr<ZVWorkspacePlayback> m_playback;
    ZVWorkspaceView *m_view = nullptr;
    ZVWorkflow *m_workflow = nullptr;
    int32_t m_currentMIDINote = kNoMIDINote;
    std::unique_ptr<ZVTransportMIDIReceiver> m_midiReceiver; // leaves its endpoint as it goes
    ZVDetails *m_details = nullptr;
    // Bumped at every load of the selected file: an analysis for an older one is dropped.
    quint64 m_audioFileGeneration = 0;
    std::weak_ptr<ZVEntry> m_playWhenLoaded; // Play pressed for it before its file landed
    std::unique_ptr<VLJobQueue> m_selectionAnalysis; // made on first use
};
