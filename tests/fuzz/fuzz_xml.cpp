// Parses arbitrary bytes as XML, with the iXML reader's settings and with none.
#include "VLXMLParser.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

VLXMLParser iXMLParser()
{
    VLXMLParser p;
    p.setArrayElements({QStringLiteral("SYNC_POINT_LIST")});
    p.setDictionaryElements({QStringLiteral("SPEED"), QStringLiteral("TRACK_LIST"), QStringLiteral("TRACK"),
                             QStringLiteral("HISTORY"), QStringLiteral("FILE_SET"), QStringLiteral("SYNC_POINT"),
                             QStringLiteral("BEXT")});
    p.setIgnoredElements({QStringLiteral("BWFXML")});
    p.setIgnoredContainers({QStringLiteral("STEINBERG")});
    p.setLowercaseKeys(true);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const VLXMLParser ixml = iXMLParser();
    static const VLXMLParser plain;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const VLXMLParser *p : {&ixml, &plain}) {
        QVariantMap result;
        VLError error;
        const bool ok = p->parse(bytes, &result, &error);
        if (ok != error.isNull() || (!ok && !result.isEmpty()))
            abort();
    }
    return 0;
}
