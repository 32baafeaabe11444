// The help-desk service's replies are outside data: arbitrary bytes through the reply
// parser and every lookup the support pane makes of a request list.
#include "HSResults.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The service's replies all begin so; most inputs should reach the parser.
    for (const QByteArray &reply : {bytes, QByteArray("<?xml version=\"1.0\"?>") + bytes}) {
        const auto results = HSResults::resultsWithData(reply);
        if (!results)
            continue;
        (void)results->requestID();
        (void)results->requestHistoryID();
        (void)results->entries(QStringLiteral("category"));
        for (bool closed : {false, true}) {
            for (const QString &id : results->requestIDs(closed)) {
                (void)results->requestIsOpenForID(id);
                if (const auto request = results->requestForID(id))
                    (void)HSResults::historyEvents(*request);
            }
        }
    }
    return 0;
}
