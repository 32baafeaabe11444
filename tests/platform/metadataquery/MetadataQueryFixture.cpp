/*
 * Runs a metadata query in a local event loop and collects its paths, and gets the paths find
 * prints for the same files. Both lists are sorted by QString order, so a test can compare them
 * directly. The provider answers from the file itself and counts its calls, which shows whether a
 * query asked again.
 */
#include "MetadataQueryFixture.h"

#include "ZarvoTest.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>

namespace MetadataQueryTest {

using namespace platform::metadataquery;

bool runToEnd(Query &query, const Predicate &predicate, const QString &scope)
{
    QEventLoop loop;
    bool finished = false;
    // Connected before the start, so that the end of a short query is not missed.
    const auto connection = QObject::connect(&query, &Query::gatheringFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // On a timeout the loop ends with `finished` still false. The timer is tied to the loop and
    // cannot fire once it is gone.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    query.start(predicate, scope);
    loop.exec();
    QObject::disconnect(connection);
    return finished;
}

QStringList resultPaths(const Query &query)
{
    QStringList paths;
    for (const Query::Result &r : query.results())
        paths.append(r.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

QStringList find(const QStringList &arguments)
{
    const ZarvoTest::ProcessResult r =
        ZarvoTest::run(QStringLiteral("env"), QStringList{QStringLiteral("LC_ALL=C"), QStringLiteral("find")} + arguments);
    QStringList paths;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty())
            paths.append(QFile::decodeName(line));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

QStringList CountingProvider::contentTypes(const QString &)
{
    return {QStringLiteral("public.audio")};
}

QVariantHash CountingProvider::attributes(const QString &path)
{
    // Counted before the file is opened, so a failed read counts as a call too.
    ++attributeCalls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray first = file.read(1);
    // The unsigned cast keeps byte 0xFF at 255, apart from the -1 of an empty file.
    return {{QStringLiteral("FirstByte"), first.isEmpty() ? qint64(-1) : qint64(quint8(first[0]))}};
}

}  // namespace MetadataQueryTest
