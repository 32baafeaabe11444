// Parses arbitrary bytes as XML, with the iXML reader's own settings and with none.
#include "VLIXMLSettings.h"
#include "VLXMLParser.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Runs each input through three parsers that live for the whole process and holds them to one
// contract: success comes with a null error, failure with a set error and an empty result. A
// breach aborts, which the fuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const VLXMLParser ixml = VLIXMLSettings::parser();
    static const VLXMLParser ixmlWithVendors = VLIXMLSettings::parser(false);
    static const VLXMLParser plain;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const VLXMLParser *p : {&ixml, &ixmlWithVendors, &plain}) {
        QVariantMap result;
        VLError error;
        const bool ok = p->parse(bytes, &result, &error);
        if (ok != error.isNull() || (!ok && !result.isEmpty()))
            abort();
    }
    return 0;
}
