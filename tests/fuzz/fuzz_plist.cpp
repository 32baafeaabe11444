// Feeds arbitrary bytes to the XML and the binary property-list readers. Whatever reads
// back must also write, and what the XML writer makes must read again.
#include "VLPropertyList.h"

#include <QByteArray>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void exercise(const QByteArray &bytes)
{
    const QVariant value = VLPropertyList::fromData(bytes);
    if (!value.isValid())
        return;
    const QByteArray xml = VLPropertyList::toXML(value);
    // Binary input may hold texts that XML cannot carry; anything written must read.
    if (!xml.isEmpty() && !VLPropertyList::fromData(xml).isValid())
        std::abort();
    (void)VLPropertyList::toBinary(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    exercise(bytes);
    // The same bytes once more behind the binary signature, so every input reaches the
    // binary reader's checks as well as the XML reader.
    if (!VLPropertyList::isBinary(bytes))
        exercise(QByteArray("bplist00") + bytes);
    return 0;
}
