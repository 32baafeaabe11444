/*
 * Reads an archive with Python's zipfile for names and hashes, then has unzip test it and list it,
 * and expects both lists of names to agree.
 */
#include "ZipOracle.h"

#include "ZarvoTest.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace ZarvoTest {

QMap<QString, QByteArray> zipMembers(const QString &archive)
{
    const ProcessResult r =
        python(QStringLiteral("import hashlib, sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1], metadata_encoding='utf-8')\n"
                              "for n in z.namelist(): print(n + '\\t' + hashlib.sha256(z.read(n)).hexdigest())\n"),
               {archive});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QMap<QString, QByteArray> out;
    for (const QByteArray &line : r.out.split('\n')) {
        // The last tab is the separator, since a name may contain tabs but a hex hash cannot; the
        // empty piece after the final newline has none and is skipped.
        const qsizetype tab = line.lastIndexOf('\t');
        if (tab > 0)
            out.insert(QString::fromUtf8(line.left(tab)), line.mid(tab + 1));
    }
    const ProcessResult test = run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    EXPECT_EQ(test.exitCode, 0) << test.out.toStdString();
    const ProcessResult list = run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    QStringList listed = QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The map's keys come out sorted, so the list must be too. A name stored twice appears once in
    // the map but twice here, and fails the comparison.
    listed.sort();
    EXPECT_EQ(listed, QStringList(out.keys()));
    return out;
}

} // namespace ZarvoTest
