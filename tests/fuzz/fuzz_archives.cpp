// libFuzzer target for the sequential archives of the audio-file records: labels, label
// lists, file names and channels lists. The first byte picks the form (% 9: the six label
// kinds by type number, a label list, a file name, a channels list); the rest is the
// archive. Besides running clean under the sanitizers, it checks that a refusal always
// carries an error, and that what decodes writes an archive that decodes again to the
// same archive.
#include "VLAudioFilename.h"
#include "VLChannelsList.h"
#include "VLError.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "VLTypedStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Decodes one form and, when that succeeds, answers its archive written again.
std::optional<QByteArray> decodeAndWrite(int form, const QByteArray &bytes)
{
    VLTypedStreamReader reader(bytes);
    VLTypedStreamWriter writer;
    VLError error;
    bool ok = false;
    if (form < 6) {
        if (const auto label = VLLabel::createWithCoder(*VLLabel::labelClassForType(form), reader, &error)) {
            label->encodeWithCoder(writer);
            ok = true;
        }
    } else if (form == 6) {
        const auto list = VLLabelList::create();
        if ((ok = list->decodeWithCoder(reader, &error))) {
            for (const auto &label : *list)
                check(label->owner() == list.get());
            list->encodeWithCoder(writer);
        }
    } else if (form == 7) {
        if (const auto name = VLAudioFilename::createWithCoder(reader, &error)) {
            name->encodeWithCoder(writer);
            ok = true;
        }
    } else {
        const auto list = VLChannelsList::create();
        if ((ok = list->decodeWithCoder(reader, &error)))
            list->encodeWithCoder(writer);
    }
    if (!ok) {
        check(!error.isNull());
        return std::nullopt;
    }
    return writer.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int form = data[0] % 9;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::optional<QByteArray> written = decodeAndWrite(form, bytes);
    if (!written)
        return 0;
    // The first writing may normalise (a nil folder becomes empty text); the second is final.
    const std::optional<QByteArray> again = decodeAndWrite(form, *written);
    check(again.has_value());
    check(decodeAndWrite(form, *again) == again);
    return 0;
}
