// Feeds arbitrary bytes to the desktop-entry reader and turns what it reads into argument
// vectors. A file path must stay one argument whatever it contains: a path with spaces and
// quotes gives as many arguments as a plain one.
#include "desktop/DesktopEntry.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace platform::desktop;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &input : {bytes, QByteArray("[Desktop Entry]\nExec=") + bytes}) {
        const auto entry = parseDesktopEntry(input);
        if (!entry)
            continue;
        const auto plain = execArguments(*entry, QStringLiteral("/p"));
        const auto odd = execArguments(*entry, QStringLiteral("/a b/\"c\" 'd' %f\\ $e"));
        const auto none = execArguments(*entry, QString());
        if (bool(plain) != bool(odd) || bool(plain) != bool(none))
            std::abort();
        if (plain && (plain->size() != odd->size() || plain->isEmpty() || none->isEmpty()))
            std::abort();
    }
    return 0;
}
