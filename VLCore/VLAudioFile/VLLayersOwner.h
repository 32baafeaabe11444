// The layer interfaces that the stream engine and the waveform view share, header-only so
// that neither library needs the other: what the waveform view reads of a layer
// (VLWaveViewLayer), the owner that hands out layers (VLLayersOwner), and the repeat modes
// of a layer's repeat range (VLRepeatDirection).
//
// The owner keeps its layers; whoever asks holds neither the owner nor a layer beyond the
// call that uses it. Main thread, unless an operation says otherwise.
#pragma once

#include "VLColor.h"
#include "VLLabelList.h"

#include <cstdint>
#include <memory>
#include <vector>

class VLAudioFile;
class VLAudioFileLayer;
class VLMasterLayer;

// What happens at the ends of a layer's repeat range. The values are those of the loop
// types of the audio-file model's loops; a repeat range of zero length repeats nothing
// whatever the mode.
enum VLRepeatDirection : int32_t {
    VLRepeatNone = -1,       // play to the end and stop
    VLRepeatLoop = 0,        // at the end jump to the start
    VLRepeatPingPong = 1,    // turn at either end
    VLRepeatReverseLoop = 2, // turn backward at the end; moving backward, jump from the start to the end
};

// What the waveform view reads of a layer; everything is read-only here.
class VLWaveViewLayer {
public:
    virtual ~VLWaveViewLayer() = default;

    // The samples and overview tables to draw; null draws nothing.
    virtual std::shared_ptr<VLAudioFile> audioFile() const = 0;
    // The colour of the layer's waveform (the view replaces its alpha).
    virtual VLColor color() const = 0;
    // Where the layer's frame 0 lies on the owner's time axis, in seconds.
    virtual double start() const = 0;
    // The layer's weight in the overview strip.
    virtual float strength() const = 0;
    // An inactive layer shows its zero lines only: no waveform, no label bars, no share
    // of the overview.
    virtual bool active() const = 0;

    // The label bars of the layer; each list may be missing.
    virtual std::shared_ptr<VLMarkerList> markerList() const { return nullptr; }
    virtual std::shared_ptr<VLSliceList> sliceList() const { return nullptr; }
    virtual std::shared_ptr<VLRegionList> regionList() const { return nullptr; }
    virtual std::shared_ptr<VLLoopList> loopList() const { return nullptr; }
    virtual std::shared_ptr<VLTrackList> trackList() const { return nullptr; }
    virtual std::shared_ptr<VLIndexList> indexList() const { return nullptr; }
};

// The object that owns the layers of a playback stream and of a waveform view. The
// operations below are the view's; each answers "nothing" (0, null, empty) unless the
// owner gives more, so an owner that only feeds a stream implements none of them.
class VLLayersOwner {
public:
    virtual ~VLLayersOwner() = default;

    // The number of file layers.
    virtual int32_t layerCount() const { return 0; }
    // The file layers in layer-mixer bus order, and the master layer, for a playback stream
    // (VLAudioStream), which reads them when it builds its graph: the owner keeps handing
    // out the same layers while that stream runs. Without a master layer no playback
    // stream can be built.
    virtual std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const { return {}; }
    virtual std::shared_ptr<VLMasterLayer> masterLayer() const { return nullptr; }
    // The file layer at an index; null for an index the owner does not have. Not owned by
    // the caller, valid until the owner changes its layers.
    virtual VLWaveViewLayer *layerAtIndex(int32_t index) const
    {
        (void)index;
        return nullptr;
    }
    // The length of the material, in frames and in seconds.
    virtual uint32_t totalFrames() const { return 0; }
    virtual double totalTime() const { return 0.0; }
    // Whether there are no frames to draw.
    virtual bool isEmpty() const { return true; }
    // Whether the layers can be drawn now.
    virtual bool canDrawAudioFile() const { return false; }
};
