// The render path of the unit base classes: what runs on the render thread. Nothing here
// allocates, frees, locks or waits.
#include "AUBase.h"

#include <algorithm>
#include <cstring>

namespace platform::audiounit {

// ---------------------------------------------------------------------------
// Element buffers and input pulls

AudioBufferList &AUIOElement::PrepareBuffer(uint32_t frames)
{
    m_storage.prepare(frames);
    return m_storage.list();
}

AudioBufferList &AUIOElement::PrepareNullBuffer(uint32_t frames)
{
    m_storage.prepareNull(frames);
    return m_storage.list();
}

// Points this element at another list's memory: the buffer records are copied, the samples are
// not. The memory must outlive the use of this list. On false nothing has been changed.
bool AUIOElement::SetBufferList(const AudioBufferList &list)
{
    AudioBufferList &mine = m_storage.list();
    // numberBuffers may have been lowered by an earlier SetBufferList: compare
    // against the records allocated.
    if (!mine.buffers || list.numberBuffers > m_storage.recordCount() || (list.numberBuffers && !list.buffers))
        return false;
    for (uint32_t i = 0; i < list.numberBuffers; ++i)
        mine.buffers[i] = list.buffers[i];
    mine.numberBuffers = list.numberBuffers;
    return true;
}

OSStatus AUInputElement::PullInput(uint32_t &ioActionFlags, const TimeStamp &timeStamp, AudioUnitElement bus,
                                   uint32_t frames)
{
    // A connection wins over a callback when both are set. Either way the audio lands in this
    // element's own list, where Render finds it through GetBufferList.
    if (HasConnection()) {
        // An element without memory of its own passes on a null buffer list, which the source
        // fills in with its pointers; render does this for buffers whose data is null.
        AudioBufferList &list = hasMemory() ? PrepareBuffer(frames) : PrepareNullBuffer(frames);
        return m_connection.sourceAudioUnit->render(&ioActionFlags, timeStamp, m_connection.sourceOutputNumber,
                                                    frames, list);
    }
    if (HasCallback()) {
        AudioBufferList &list = hasMemory() ? PrepareBuffer(frames) : PrepareNullBuffer(frames);
        return m_callback.inputProc(m_callback.inputProcRefCon, &ioActionFlags, &timeStamp, bus, frames, &list);
    }
    return kNoConnectionErr;
}

OSStatus AUInputElement::PullInputInto(uint32_t &ioActionFlags, const TimeStamp &timeStamp, AudioUnitElement bus,
                                       uint32_t frames, AudioBufferList &into)
{
    // Same choice of source as PullInput, but the audio goes straight to the caller's list and
    // this element's buffers are not prepared or touched.
    if (HasConnection())
        return m_connection.sourceAudioUnit->render(&ioActionFlags, timeStamp, m_connection.sourceOutputNumber,
                                                    frames, into);
    if (HasCallback())
        return m_callback.inputProc(m_callback.inputProcRefCon, &ioActionFlags, &timeStamp, bus, frames, &into);
    return kNoConnectionErr;
}

OSStatus AUBase::PullInput(AudioUnitElement bus, uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(bus);
    if (!in)
        return kInvalidElementErr;
    return in->PullInput(ioActionFlags, timeStamp, bus, frames);
}

// ---------------------------------------------------------------------------
// Render

OSStatus AUBase::Render(uint32_t &ioActionFlags, const TimeStamp &, uint32_t frames)
{
    // A unit that does not supply its own Render produces silence on bus 0. The samples are zeroed
    // as well as flagged, since a caller may ignore the flag.
    AUOutputElement *out = GetOutput(0);
    if (!out)
        return kInvalidElementErr;
    AudioBufferList &list = out->GetBufferList();
    for (uint32_t i = 0; i < list.numberBuffers; ++i)
        if (float *d = list.channel(i))
            std::fill_n(d, frames, 0.0f);
    ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}

OSStatus AUBase::RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames)
{
    if (bus != 0)
        return kInvalidElementErr;
    return Render(ioActionFlags, timeStamp, frames);
}

OSStatus AUBase::render(uint32_t *ioActionFlags, const TimeStamp &timeStamp, uint32_t outputBus, uint32_t frames,
                        AudioBufferList &ioData)
{
    const uint32_t callerFlags = ioActionFlags ? *ioActionFlags : 0;
    // The phase bits are ours to set for each notification. Bits left in the caller's flags, for
    // instance when it renders from within its own notification, would otherwise mark a pre-render
    // call as post-render too.
    const uint32_t baseFlags = callerFlags & ~(kRenderPreRender | kRenderPostRender | kRenderPostRenderError);
    // Runs before any check, so each pre-render notification is matched by a post-render one even
    // when the render is refused.
    m_notifications.run(baseFlags | kRenderPreRender, timeStamp, outputBus, frames, ioData);

    // Silence is the unit's to report for this render, whatever an earlier one said.
    uint32_t flags = baseFlags & ~kRenderOutputIsSilence;
    OSStatus status = kNoErr;
    AUOutputElement *out = GetOutput(outputBus);
    // The first failing test decides the status. A failure skips rendering but not the steps after
    // it, so there is no early return: the error is recorded, the flags are handed back and the
    // listeners are told.
    if (!m_initialized)
        status = kUninitializedErr;
    else if (!out)
        status = kInvalidElementErr;
    else if (frames > m_maxFramesPerSlice)
        status = kTooManyFramesToProcessErr;
    else if (ioData.numberBuffers < out->GetStreamFormat().buffersPerStream() ||
             (ioData.numberBuffers > 0 && !ioData.buffers))
        status = kParamErr;

    if (status == kNoErr) {
        // Has to precede RenderBus, which fills this list or, in an effect, redirects its records
        // to the input's buffers.
        out->PrepareBuffer(frames);
        status = RenderBus(flags, timeStamp, outputBus, frames);
    }
    if (status == kNoErr) {
        const AudioBufferList &mine = out->GetBufferList();
        // Each buffer carries one channel of floats, so 512 frames make 2048 bytes.
        const uint32_t bytes = frames * uint32_t(sizeof(float));
        const uint32_t n = std::min(mine.numberBuffers, ioData.numberBuffers);
        for (uint32_t i = 0; i < n && status == kNoErr; ++i) {
            AudioBuffer &dst = ioData.buffers[i];
            const AudioBuffer &src = mine.buffers[i];
            // A null pointer asks for the unit's own buffer: the caller gets the address without a
            // copy and does not own the memory.
            if (!dst.data) {
                dst.data = src.data;
                dst.dataByteSize = bytes;
            } else if (dst.dataByteSize < bytes) {
                status = kParamErr;
            } else {
                // Equal pointers mean the audio is already in place. Otherwise memmove is used, as
                // the two ranges may overlap when buffers are passed along a chain, and a missing
                // source becomes zeros.
                if (dst.data != src.data && src.data)
                    std::memmove(dst.data, src.data, bytes);
                else if (!src.data)
                    std::memset(dst.data, 0, bytes);
                dst.dataByteSize = bytes;
            }
        }
    }
    // Stored on failure only, so a later good render does not wipe out the error the host has yet
    // to read.
    if (status != kNoErr)
        m_lastRenderError.store(status, std::memory_order_relaxed);
    if (ioActionFlags)
        *ioActionFlags = flags;

    // Comes last, so listeners see the finished buffers. A failed render carries both the
    // post-render and the error bit.
    m_notifications.run(baseFlags | kRenderPostRender | (status != kNoErr ? kRenderPostRenderError : 0u), timeStamp,
                        outputBus, frames, ioData);
    return status;
}

// Not real-time code, but the render path's other half: see RenderNotifyList.
OSStatus AUBase::addRenderNotify(AURenderCallback proc, void *refCon)
{
    return m_notifications.add(proc, refCon);
}

OSStatus AUBase::removeRenderNotify(AURenderCallback proc, void *refCon)
{
    return m_notifications.remove(proc, refCon);
}

// ---------------------------------------------------------------------------
// AUEffectBase

OSStatus AUEffectBase::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(0);
    AUOutputElement *out = GetOutput(0);
    if (!in || !out)
        return kInvalidElementErr;
    // The pull must come before the input's list is read, because it prepares and fills that list.
    // If it fails, nothing is processed.
    const OSStatus s = PullInput(0, ioActionFlags, timeStamp, frames);
    if (s != kNoErr)
        return s;
    AudioBufferList &input = in->GetBufferList();
    if (IsBypassed()) {
        // Hand the input's buffers on as they are.
        return out->SetBufferList(input) ? kNoErr : kFormatNotSupportedErr;
    }
    if (m_inPlace) {
        // Makes the output share the input's memory, so ProcessBufferLists is given the same
        // pointers on both sides and has to read each sample before overwriting it.
        if (!out->SetBufferList(input))
            return kFormatNotSupportedErr;
        return ProcessBufferLists(ioActionFlags, input, out->GetBufferList(), frames);
    }
    return ProcessBufferLists(ioActionFlags, input, out->GetBufferList(), frames);
}

OSStatus AUEffectBase::ProcessBufferLists(uint32_t &, const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                                          uint32_t frames)
{
    // The default processing is a plain copy, limited to the channels both lists have.
    const uint32_t n = std::min(inBuffer.numberBuffers, outBuffer.numberBuffers);
    for (uint32_t i = 0; i < n; ++i) {
        const float *src = inBuffer.channel(i);
        float *dst = outBuffer.channel(i);
        // Equal pointers are the in-place case, where the samples are already where they belong.
        if (!dst || src == dst)
            continue;
        if (src)
            std::memmove(dst, src, size_t(frames) * sizeof(float));
        else
            std::fill_n(dst, frames, 0.0f);
    }
    return kNoErr;
}

} // namespace platform::audiounit
