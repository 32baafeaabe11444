// Feeds bytes to the entry tree as a legacy file-list document and as an "Entries"
// property list, then saves the state and refreshes what was restored. Every path the
// input names (a smart group's scope too) is moved into the fixture folder first, so no
// refresh or search ever lists or opens anything outside it.
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "VLValue.h"
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include "FuzzFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *workDir()
{
    return FuzzFiles::workDir("fuzz_entries");
}

QString fixtures()
{
    return workDir()->path() + QStringLiteral("/fixtures");
}

// The fixture folder plus the path's last component (".." and "" become "x").
QString confined(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
        name = QStringLiteral("x");
    return fixtures() + QLatin1Char('/') + name;
}

QVariant confinePaths(const QVariant &value, int depth = 0)
{
    if (depth > 64)
        return {};
    if (VLValue::isDictionary(value)) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if ((it.key() == QLatin1String("path") || it.key() == QLatin1String("scope")) && VLValue::isString(*it))
                *it = confined(it->toString());
            else
                *it = confinePaths(*it, depth + 1);
        }
        return map;
    }
    if (VLValue::isArray(value)) {
        QVariantList list = value.toList();
        for (QVariant &v : list)
            v = VLValue::isString(v) ? QVariant(confined(v.toString())) : confinePaths(v, depth + 1);
        return list;
    }
    return value;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzFiles::isolate("fuzz_entries");
    // The entries apply their results on the main thread: this one.
    static QCoreApplication app(*argc, *argv);
    ZarvoAppCoreInit();
    QDir().mkpath(fixtures() + QStringLiteral("/sub"));
    // A minimal 16-bit mono WAVE of two frames, a text and an empty folder to find.
    const QByteArray wav("RIFF\x28\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00"
                         "\x88\x58\x01\x00\x02\x00\x10\x00"
                         "data\x04\x00\x00\x00\x01\x00\xff\xff",
                         48);
    writeFile(fixtures() + QStringLiteral("/a.wav"), wav);
    writeFile(fixtures() + QStringLiteral("/sub/b.wav"), wav);
    writeFile(fixtures() + QStringLiteral("/c.txt"), "text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto root = ZVWorkspace::workspace()->tree().rootGroup();
    root->removeAllEntries();

    // As a legacy document: damaged archives go to the reader as they are; a readable
    // one has its paths confined first.
    const QString document = workDir()->path() + QStringLiteral("/input.zarvo");
    const QVariant archived = VLTypedStream::unarchiveObject(bytes);
    QByteArray documentBytes = bytes;
    if (archived.isValid()) {
        const QByteArray rewritten = VLTypedStream::archivedData(confinePaths(archived));
        if (!rewritten.isEmpty())
            documentBytes = rewritten;
    }
    writeFile(document, documentBytes);
    if (auto group = ZVGroupEntry::createWithZarvoDocument(document))
        root->addEntry(group);

    // As an "Entries" property list.
    const QVariant plist = VLPropertyList::fromData(bytes);
    if (VLValue::isDictionary(plist)) {
        auto restored = ZVGroupEntry::create();
        restored->setState(confinePaths(plist).toMap());
        root->addEntry(restored);
    }
    const QVariantMap state = root->state();
    if (!VLValue::isPropertyList(state))
        std::abort();
    root->refresh();
    // Smart groups search on their own threads: their ends come through the event loop.
    const auto groups = root->entriesOfClass<ZVSmartGroupEntry>();
    QDeadlineTimer deadline(5000);
    for (const auto &group : groups) {
        while (group->isSearching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    (void)root->state();
    root->removeAllEntries();
    QCoreApplication::processEvents();
    return 0;
}
