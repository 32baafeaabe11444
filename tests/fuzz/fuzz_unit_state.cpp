// Feeds property lists to the states that come from documents, instructions and the
// pasteboard: an audio-unit entry's state (made by its "class", restored, set up in a
// stream, its settings applied to the unit) and a channel map's. What restores must write a
// state that restores again; a map's state reads back as the same map. Where the widgets are
// built, the playthrough panel's state (from its presets) is applied too. LV2 plug-ins
// register from eg-amp's and eg-params' bundles, so states of LV2 units restore their class
// info ("uri", "controls", the plug-in's own "state" text) into a plug-in.
//
// Seeds (tests/fuzz/seeds/fuzz_unit_state/) were written with Python's plistlib: states of
// the built-in units, one with its component's words in the other byte order, one with
// channel-map ties, as XML and one as a binary list; eg-amp's and eg-params' states (the
// latter with a state text), and one naming another plug-in's URI.
#include "FuzzAudioStream.h"
#include "VLAudioUnitEntry.h"
#include "VLChannelMap.h"
#include "VLPropertyList.h"
#include "VLStream.h"
#include "VLValue.h"
#include "lv2/LV2Host.h"

#ifdef ZARVO_FUZZ_PLAYTHROUGH
#include "VLPlaythrough.h"
#endif

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void exerciseMap(const QVariantMap &state)
{
    const VLChannelMap map = VLChannelMap::mapWithState(state);
    if (VLChannelMap::mapWithState(map.state()) != map)
        std::abort();
    for (uint32_t output : map.tiedOutputs())
        if (!map.lowestInputForOutput(output))
            std::abort();
    if (map.restrictedTo(VLChannelMap::kMaxChannels, VLChannelMap::kMaxChannels).ties().size() > map.ties().size())
        std::abort();
}

void exerciseEntry(const QVariantMap &state)
{
    std::shared_ptr<VLAudioUnitEntry> entry = VLAudioUnitEntry::entryWithState(state);
    if (!entry)
        return;
    VLStream stream;
    if (stream.create() && stream.addEntry(*entry) && stream.open()) {
        entry->setup(nullptr);
        entry->setParameters(nullptr);
    }
    if (!VLAudioUnitEntry::entryWithState(entry->state()))
        std::abort();
}

void exercisePlaythrough([[maybe_unused]] const QVariantMap &state)
{
#ifdef ZARVO_FUZZ_PLAYTHROUGH
    if (VLPlaythrough *playthrough = VLPlaythrough::playthrough())
        playthrough->setState(state);
#endif
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initAudioStreamFuzzer(argc, argv, "fuzz_unit_state");
    // Only these bundles: a scan of everything installed takes seconds.
    const QString lv2 = QDir::home().filePath(QStringLiteral("lv2"));
    QDir().mkpath(lv2);
    for (const QString &bundle : {QStringLiteral("eg-amp.lv2"), QStringLiteral("eg-params.lv2")})
        QFile::link(QStringLiteral("/usr/lib/lv2/") + bundle, lv2 + QLatin1Char('/') + bundle);
    qputenv("LV2_PATH", QFile::encodeName(lv2));
    platform::lv2::scanNow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariant value = VLPropertyList::fromData(bytes);
    if (!VLValue::isDictionary(value))
        return 0;
    const QVariantMap state = VLValue::toMap(value);
    exerciseMap(state);
    exerciseEntry(state);
    exercisePlaythrough(state);
    return 0;
}
