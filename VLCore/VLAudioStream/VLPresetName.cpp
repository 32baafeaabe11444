/*
 * Refuses a typed name or rewrites it one character for one, so "a/b" becomes "a_b" at the same
 * length.
 */
#include "VLPresetName.h"

#include <QCoreApplication>

namespace VLPresetName {

QString fileName(const QString &name, QString *reason)
{
    // The null string returned here tests as empty, so a caller can detect refusal without passing
    // a reason.
    const auto refuse = [reason](const char *why) {
        if (reason)
            *reason = QCoreApplication::translate("VLPresetName", why);
        return QString();
    };
    if (name.isEmpty())
        return refuse("A preset needs a name.");
    if (name.startsWith(QLatin1Char('.')))
        return refuse("A preset name cannot begin with a period.");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out.append(c == QLatin1Char('/') || c.category() == QChar::Other_Control ? QLatin1Char('_') : c);
    return out;
}

} // namespace VLPresetName
