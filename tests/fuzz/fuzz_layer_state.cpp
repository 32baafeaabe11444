// Feeds property lists to the layer states that documents and the pasteboard bring: the
// master layer's (labels and units), a file layer's (combine type, strength, start, colour)
// and an audio unit pasted onto a layer in a stream. What restores must write a state that
// restores again; only classes of the entry registry are ever made.
//
// Seeds (tests/fuzz/seeds/fuzz_layer_state/) were written with Python's plistlib: a master
// layer with markers and a dynamics unit, a file layer, a state naming a class outside the
// registry, and a pasteboard entry.
#include "VLAudioFileLayer.h"
#include "FuzzAudioStream.h"
#include "VLAudioUnitEntry.h"
#include "VLLayer.h"
#include "VLPropertyList.h"
#include "VLStream.h"
#include "VLValue.h"

#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A layer restored from a state it wrote restores again, with the same units and labels.
template <class Layer>
void exerciseLayer(const QVariantMap &state)
{
    Layer layer;
    if (!layer.setState(state))
        return;
    const QVariantMap written = layer.state();
    Layer again;
    if (!again.setState(written) || again.audioUnitCount() != layer.audioUnitCount() ||
        again.hasLabels() != layer.hasLabels())
        std::abort();
}

void exercisePaste(const QByteArray &bytes)
{
    VLStream stream;
    if (!stream.create() || !stream.open())
        return;
    VLMasterLayer layer;
    layer.addToStream(stream);
    QMimeData mime;
    mime.setData(VLAudioUnitEntry::pasteboardType(), bytes);
    if (layer.pasteAudioUnitFromPasteboard(mime, 0, 0.0, 1.0) && layer.audioUnitCount() != 1)
        std::abort();
    layer.deleteAudioUnits();
    layer.removeFromStream();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initAudioStreamFuzzer(argc, argv, "fuzz_layer_state");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    exercisePaste(bytes);
    const QVariant value = VLPropertyList::fromData(bytes);
    if (!VLValue::isDictionary(value))
        return 0;
    const QVariantMap state = VLValue::toMap(value);
    exerciseLayer<VLMasterLayer>(state);
    exerciseLayer<VLAudioFileLayer>(state);
    return 0;
}
