/*
 * Builds a temporary folder of links to a fixed list of installed bundles, plus the caller's own,
 * and makes it the process's LV2_PATH. The same list serves the check for missing bundles, so a
 * name added to it is both linked and required.
 */
#include "LV2TestSupport.h"

#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LV2Test {

namespace {
const QString kSystemFolder = QStringLiteral("/usr/lib/lv2");
}

const QStringList &bundles()
{
    static const QStringList names = {QStringLiteral("amp-swh.lv2"), QStringLiteral("eg-amp.lv2"),
                                      QStringLiteral("eg-params.lv2"), QStringLiteral("nodelay.lv2"),
                                      QStringLiteral("fat1.lv2"), QStringLiteral("dpl.lv2")};
    return names;
}

void pointLV2PathAtTestBundles(const QStringList &built)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("lv2"));
    for (const QString &b : bundles())
        QFile::link(kSystemFolder + QLatin1Char('/') + b, dir + QLatin1Char('/') + b);
    // A built bundle keeps its own folder name, so that name must differ from the installed ones
    // linked above.
    for (const QString &b : built)
        QFile::link(b, dir + QLatin1Char('/') + QFileInfo(b).fileName());
    qputenv("LV2_PATH", QFile::encodeName(dir));
}

std::string missingBundles()
{
    // Looks in the system folder, not at the links, so it works before the LV2 path is set.
    QStringList missing;
    for (const QString &b : bundles())
        if (!QFileInfo(kSystemFolder + QLatin1Char('/') + b).isDir())
            missing << b;
    return missing.isEmpty() ? std::string()
                             : ("LV2 bundles " + missing.join(QStringLiteral(", ")) + " (swh-lv2, x42-plugins, lv2-examples)").toStdString();
}

} // namespace LV2Test
