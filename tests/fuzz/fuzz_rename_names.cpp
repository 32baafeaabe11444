// Names from outside text: a names file's bytes, and an expression with its token
// values. Whatever comes in, a name that reaches a rename is one path component:
// no "/", no NUL, never "." or "..".
#include "ZVRenameNames.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const QString &name)
{
    const std::optional<QString> component = ZVRenameNames::pathComponent(name);
    if (!component)
        return;
    if (component->isEmpty() || component->contains(QLatin1Char('/')) || component->contains(QChar(0)) ||
        *component == QLatin1String(".") || *component == QLatin1String(".."))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As a names file: every line.
    const QString text = ZVRenameNames::decodeText(bytes);
    qsizetype position = 0;
    qsizetype lines = 0;
    while (const auto line = ZVRenameNames::nextLine(text, &position)) {
        check(*line);
        if (++lines > text.size() + 1)
            std::abort(); // every line moves the position on
    }

    // As an expression whose tokens and titles stand for pieces of the same text.
    const QStringList parts = text.split(QChar(0x1F));
    ZVRenameNames::Tokens tokens;
    tokens.name = parts.value(1);
    tokens.number = ZVRenameNames::numberText(qint64(size) - 128, int(size % 11));
    tokens.extension = parts.value(2);
    tokens.valueForTitle = [&parts](const QString &title) { return parts.value(3) + title; };
    check(ZVRenameNames::expand(parts.value(0), tokens));
    return 0;
}
