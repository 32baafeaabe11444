// The help-desk service's replies and feeds are outside data: arbitrary bytes through the
// reply parser and every lookup the support pane makes of a request list, and through the
// update, documentation and tutorial feeds with what the panes make of them.
#include "HSResults.h"
#include "VLHelpDeskFeeds.h"
#include "VLSoftwareUpdate.h"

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
    if (const auto items = VLHelpDeskFeeds::parseAppCast(bytes)) {
        for (int type = 0; type < 3; ++type)
            (void)VLHelpDeskFeeds::releaseNotesHTML(*items, type, QStringLiteral("310"));
        (void)VLSoftwareUpdate::resultForItems(*items, QStringLiteral("310"));
    }
    (void)VLHelpDeskFeeds::parseDocumentation(bytes);
    if (const auto tutorials = VLHelpDeskFeeds::parseTutorials(bytes))
        (void)VLHelpDeskFeeds::containsUpdates(*tutorials, QDateTime::currentDateTimeUtc());
    return 0;
}
