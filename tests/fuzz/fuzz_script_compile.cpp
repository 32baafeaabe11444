// Compiles arbitrary text against Zarvo's scripting definition. A compile error must
// name a place inside the text; a compiled script's events must survive the wire.
#include "script/Compiler.h"
#include "script/Wire.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The definition is parsed once, on the first input, and reused by later ones; if it cannot be
    // read, the run aborts at once.
    static const Terminology terms = [] {
        auto t = Terminology::fromFile(QStringLiteral(ZARVO_SOURCE_DIR "/resources/scripting.xml"));
        if (!t)
            std::abort();
        return *t;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto result = compile(text, terms, CompileOptions{QStringLiteral("/base")});
    if (const auto *error = std::get_if<CompileError>(&result)) {
        if (error->line < 1 || error->column < 1 || error->line > text.count(QLatin1Char('\n')) + text.count(QLatin1Char('\r')) + 1 ||
            error->message.isEmpty() || error->number == kCommandFailedNumber)
            std::abort();
        return 0;
    }
    for (const Statement &s : std::get<Script>(result).statements) {
        // Only statements with send set go through the encode and decode round trip below.
        if (!s.send)
            continue;
        const auto back = decodeEvent(encodeEvent(s.event));
        if (!back || back->direct != s.event.direct || back->args != s.event.args)
            std::abort();
    }
    return 0;
}
