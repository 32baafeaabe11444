#include "VLPresetName.h"

namespace VLPresetName {

QString fileName(const QString &name, QString *reason)
{
    const auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return QString();
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("A preset needs a name."));
    if (name.startsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("A preset name cannot start with \".\"."));
    QString out = name;
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return out;
}

} // namespace VLPresetName
