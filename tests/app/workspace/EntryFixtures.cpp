#include "EntryFixtures.h"

#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace EntryFixtures {

void FakeView::selectEntries(const ZVEntryArray &entries)
{
    // Only entries with a row: their containers all expanded.
    ZVEntryArray rows;
    for (const auto &e : entries) {
        bool shown = m_ws->tree().isInTree(e.get());
        // Walks up to the root, which needs no entry in `expanded`. An entry in group B inside
        // group A has a row only if both A and B are expanded.
        for (ZVEntry *p = e->parent(); shown && p && p != m_ws->tree().rootGroup().get(); p = p->parent())
            shown = expanded.count(p) > 0;
        if (shown)
            rows.push_back(e);
    }
    // The list reports its selection in row order.
    std::vector<const ZVEntry *> order;
    // The tree's descendant order serves as the row order, and an entry's index in it is its sort
    // key.
    m_ws->tree().rootGroup()->forEachDescendant([&order](const auto &e) { order.push_back(e.get()); });
    const auto rowOf = [&order](const std::shared_ptr<ZVEntry> &e) {
        return std::find(order.begin(), order.end(), e.get()) - order.begin();
    };
    std::stable_sort(rows.begin(), rows.end(), [&rowOf](const auto &x, const auto &y) { return rowOf(x) < rowOf(y); });
    ZVWorkspaceFiles::selectionDidChange(m_ws, rows);
}

bool waitForSelectedAudioFile(ZVWorkspace *ws, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Both queues are run on each pass, so work posted back to this thread can finish the load.
    // Returns false once more than `ms` milliseconds have passed, and true at once if nothing is
    // loading.
    while (ws->transport().isLoadingSelectedAudioFile()) {
        if (clock.elapsed() > ms)
            return false;
        VLMainThread::processPosted();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

void writeSox(const QString &path, int channels, int rate, int bits, double seconds, const QString &type)
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                     QString::number(channels), QStringLiteral("-b"), QString::number(bits)};
    // With no type given, sox picks the format from the path's extension.
    if (!type.isEmpty())
        args << QStringLiteral("-t") << type;
    args << path << QStringLiteral("synth") << QString::number(seconds) << QStringLiteral("sine")
         << QStringLiteral("440");
    const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
    // The assertion only leaves this function; the caller carries on after a failure.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Builds a silent 16-bit PCM file with a 44-byte header. Two channels and 100 frames give 400 data
// bytes, a RIFF size of 436 and 444 bytes in all.
QByteArray wavBytes(int channels, int rate, int frames)
{
    const auto le32 = [](QByteArray &b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [](QByteArray &b, uint16_t v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    const uint32_t dataBytes = uint32_t(channels * frames * 2);
    QByteArray b("RIFF");
    // The RIFF size leaves out its own field and the tag before it, so 36 header bytes remain to
    // be counted.
    le32(b, 36 + dataBytes);
    b.append("WAVEfmt ");
    le32(b, 16);
    le16(b, 1);
    le16(b, uint16_t(channels));
    le32(b, uint32_t(rate));
    le32(b, uint32_t(rate * channels * 2));
    le16(b, uint16_t(channels * 2));
    le16(b, 16);
    b.append("data");
    le32(b, dataBytes);
    b.append(QByteArray(qsizetype(dataBytes), '\0'));
    return b;
}

// The array type admits only four characters plus the terminator. Padded with 28 zeros they make
// the 32 bytes of a FinderInfo record, and Latin-1 keeps one byte per character.
void setTypeCodeWithPython(const QString &path, const char (&code)[5])
{
    const auto r = ZarvoTest::python(
        QStringLiteral("import os, sys\n"
                       "os.setxattr(sys.argv[1], 'user.com.apple.FinderInfo', sys.argv[2].encode('latin-1') + bytes(28))\n"),
        {path, QString::fromLatin1(code, 4)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

ProbeEntry::ProbeEntry(const QString &path, bool leaf, bool immutable) : ZVEntry(leaf, immutable)
{
    storePath(path);
}

void WorkspaceTest::SetUp()
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // The workspace is shared by all tests, so entries, sorting and clock left by an earlier one
    // are cleared first.
    ws->tree().rootGroup()->removeAllEntries();
    ws->setREXLibraryAvailable(false);
    ws->tree().setSortDescriptors({});
    ZVFileEntry::setClock({});
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    dir = ZarvoTest::makeTempDir(QStringLiteral("entries"));
}

// Entries stay in the tree until the next SetUp removes them.
void WorkspaceTest::TearDown()
{
    VLPrompts::setPresenter(nullptr);
    ZVFileEntry::setClock({});
    ZVWorkspace::workspace()->setREXLibraryAvailable(false);
}

QStringList WorkspaceTest::promptIdentifiers() const
{
    QStringList ids;
    for (const VLPrompt &p : presenter->shown())
        ids.append(p.identifier);
    return ids;
}

} // namespace EntryFixtures
