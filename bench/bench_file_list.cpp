// Adding a folder of 20,000 small WAVE files (0.1 s, stereo, 16-bit, written by Python at
// start) to the list through the core, beside `find DIR -type f | xargs soxi` on the same
// folder in the same run:
//  (a) until addFiles returns, and until every row has its information (the entry loader
//      idle), against the peer; the ratio is the peer's time divided by ours;
//  (b) the longest stall of the main thread meanwhile, seen by a 10 ms timer.
// Each side runs three times and the best time counts.
// With the window library (offscreen), over 20,000 varied files (names, rates, channels,
// lengths) in the same folder layout:
//  (c) heap bytes held per 10,000 rows: the entries and our table model against a
//      QStandardItemModel holding the same rows and columns as text (glibc's count of
//      bytes in use, before and after; the ratio is the peer's bytes divided by ours);
//  (d) sorting every row by name and by rate (the whole tree), then paging through all
//      of them (every cell's text, page after page), timed as one step, against a
//      QSortFilterProxyModel over a QStandardItemModel of the same values (numbers as
//      numbers).
// `bench_file_list model` runs (c) and (d) alone.
#include "BenchCore.h"
#include "SampleLibrary.h"
#include "ZVEntryLoader.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#ifdef ZARVO_BENCH_MODEL
#include "ZVFilesTableModel.h"
#include "ZarvoApp.h"

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <malloc.h>
#endif

namespace {

constexpr int kFiles = 20000;
constexpr int kRuns = 3;

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

#ifdef ZARVO_BENCH_MODEL
// The metadata columns of the model rows, beside "name" and "status".
// The file list's keys for bit depth and frames are "range" and "samples".
const QStringList kColumns{QStringLiteral("rate"), QStringLiteral("channels"), QStringLiteral("range"),
                           QStringLiteral("samples"), QStringLiteral("fileSize")};

qint64 heapInUse()
{
    malloc_trim(0);
    return qint64(mallinfo2().uordblks);
}

// Every cell's text, rows in order as a list shows them with every container open, a
// page of 40 rows at a time: what scrolling from top to bottom asks of a model.
size_t pageThrough(const QAbstractItemModel &model)
{
    size_t characters = 0;
    int onPage = 0;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        const int rows = model.rowCount(parent), columns = model.columnCount(parent);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                characters += size_t(model.data(model.index(r, c, parent)).toString().size());
            if (++onPage == 40)
                onPage = 0;
            const QModelIndex row = model.index(r, 0, parent);
            if (model.hasChildren(row))
                walk(row);
        }
    };
    walk({});
    return characters;
}

// The same tree as the workspace's, each cell the model's text (`asText`) or its value.
void mirror(const QAbstractItemModel &ours, const QModelIndex &from, QStandardItem *to, bool asText,
            const QHash<const ZVEntry *, QVariantMap> *values, const ZVFilesTableModel &model)
{
    const int rows = ours.rowCount(from), columns = ours.columnCount(from);
    for (int r = 0; r < rows; ++r) {
        QList<QStandardItem *> items;
        const QModelIndex first = ours.index(r, 0, from);
        for (int c = 0; c < columns; ++c) {
            auto *item = new QStandardItem;
            const QModelIndex cell = ours.index(r, c, from);
            if (asText) {
                item->setText(ours.data(cell).toString());
            } else {
                const QString id = model.columnIdentifiers().value(c);
                const ZVEntry *entry = model.entryForIndex(cell);
                const QVariant raw = id == QLatin1String("name") ? QVariant(entry->name()) : values->value(entry).value(id);
                item->setData(raw, Qt::DisplayRole);
            }
            items.append(item);
        }
        to->appendRow(items);
        if (ours.hasChildren(first))
            mirror(ours, first, items.front(), asText, values, model);
    }
}

void modelRows(ZVWorkspace *ws, const QString &dir)
{
    ws->tree().rootGroup()->removeAllEntries();
    ws->tree().setSortDescriptors({{QStringLiteral("name"), true}});
    const qint64 empty = heapInUse();
    ZVWorkspaceFiles::addFiles(ws, {dir}, nullptr, -1);
    ws->tree().loader().waitUntilIdle();
    auto model = std::make_unique<ZVFilesTableModel>(ws);
    for (const QString &c : kColumns)
        model->addColumn(c);
    size_t rows = 0;
    ws->tree().rootGroup()->forEachDescendant([&rows](const std::shared_ptr<ZVEntry> &) { ++rows; });
    const qint64 ours = heapInUse() - empty;

    const qint64 beforePeer = heapInUse();
    auto text = std::make_unique<QStandardItemModel>();
    text->setColumnCount(model->columnCount());
    mirror(*model, {}, text->invisibleRootItem(), true, nullptr, *model);
    const qint64 peer = heapInUse() - beforePeer;
    text.reset();
    const double per = 10000.0 / double(rows);
    std::printf("(c) rows %zu, columns %s\n", rows, qPrintable(model->columnIdentifiers().join(QStringLiteral(", "))));
    std::printf("(c) heap per 10,000 rows: ours %.1f MB  QStandardItemModel %.1f MB  ratio %.2fx (goal >= 1.5x)\n",
                double(ours) * per / 1e6, double(peer) * per / 1e6, double(peer) / double(ours));

    // The peer sorts the entries' own values: numbers compare as numbers.
    QHash<const ZVEntry *, QVariantMap> values;
    ws->tree().rootGroup()->forEachDescendant([&values](const std::shared_ptr<ZVEntry> &e) {
        QVariantMap v;
        for (const QString &c : kColumns)
            v.insert(c, e->sortValueForProperty(c));
        values.insert(e.get(), v);
    });
    QStandardItemModel source;
    source.setColumnCount(model->columnCount());
    mirror(*model, {}, source.invisibleRootItem(), false, &values, *model);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    size_t ourCharacters = 0, peerCharacters = 0;
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("rate")}) {
        // A sort is only done once its rows are shown: the proxy orders a level's rows when
        // they are first asked for, so each side is timed sorting and then paging through.
        bool ascending = false;
        const double oursSort = BenchCore::bestSeconds(kRuns, [&] {
            ws->tree().setSortDescriptors({{key, ascending}});
            ZVWorkspaceFiles::sortEntries(ws);
        }, [&] { ascending = !ascending; });
        const double oursBoth = BenchCore::bestSeconds(kRuns, [&] {
            ws->tree().setSortDescriptors({{key, ascending}});
            ZVWorkspaceFiles::sortEntries(ws);
            ourCharacters = pageThrough(*model);
        }, [&] { ascending = !ascending; });
        const int column = int(model->columnForIdentifier(key));
        Qt::SortOrder order = Qt::DescendingOrder;
        const auto flip = [&] { order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder; };
        const double peerBoth = BenchCore::bestSeconds(kRuns, [&] {
            proxy.sort(column, order);
            peerCharacters = pageThrough(proxy);
        }, flip);
        const double peerSort = BenchCore::bestSeconds(kRuns, [&] { proxy.sort(column, order); }, flip);
        std::printf("(d) sort by %s, then page through: ours %7.1f ms (sort alone %.1f)  QSortFilterProxyModel %7.1f ms "
                    "(sort alone %.1f, every level already shown)  ratio %.2fx (goal >= 2x)\n",
                    qPrintable(key), oursBoth * 1e3, oursSort * 1e3, peerBoth * 1e3, peerSort * 1e3, peerBoth / oursBoth);
    }
    std::printf("(d) characters paged: ours %zu, peer %zu\n", ourCharacters, peerCharacters);
}

// (c) and (d) over the varied files, written under `home`.
bool variedModelRows(ZVWorkspace *ws, const QString &home)
{
    const QString varied = home + QStringLiteral("/varied");
    if (!SampleLibrary::write(varied, kFiles, true)) {
        std::fprintf(stderr, "python could not write the varied files\n");
        return false;
    }
    modelRows(ws, varied);
    return true;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-file-list-XXXXXX"));
    BenchCore::useHome(home.path());
#ifdef ZARVO_BENCH_MODEL
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZarvoAppInit();
#else
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
#endif
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->tree().setSortDescriptors({{QStringLiteral("name"), true}});
#ifdef ZARVO_BENCH_MODEL
    // `bench_file_list model`: (c) and (d) only.
    if (argc > 1 && QByteArray(argv[1]) == "model")
        return variedModelRows(ws, home.path()) ? 0 : 1;
#endif

    const QString dir = home.path() + QStringLiteral("/samples");
    if (!SampleLibrary::write(dir, kFiles, false)) {
        std::fprintf(stderr, "python could not write the files\n");
        return 1;
    }
    std::printf("%d files in %s\n", kFiles, qPrintable(dir));

    double returned = 1e300, filled = 1e300, peer = 1e300;
    qint64 longestStall = 0;
    size_t files = 0;
    for (int i = 0; i < kRuns; ++i) {
        ws->tree().rootGroup()->removeAllEntries();
        QElapsedTimer probe;
        qint64 lastTick = 0, stall = 0;
        QTimer ticks;
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = probe.elapsed();
            stall = std::max(stall, now - lastTick);
            lastTick = now;
        });
        QElapsedTimer t;
        t.start();
        probe.start();
        ticks.start();
        ZVWorkspaceFiles::addFiles(ws, {dir}, nullptr, -1);
        const double back = double(t.nsecsElapsed()) / 1e9;
        stall = std::max(stall, probe.elapsed() - lastTick);
        lastTick = probe.elapsed();
        ws->tree().loader().waitUntilIdle();
        const double all = double(t.nsecsElapsed()) / 1e9;
        ticks.stop();
        returned = std::min(returned, back);
        filled = std::min(filled, all);
        longestStall = std::max(longestStall, stall);
        files = 0;
        ws->tree().rootGroup()->forEachDescendant([&files](const std::shared_ptr<ZVEntry> &e) {
            files += e->isLeaf() && e->rate() == 44100 ? 1 : 0;
        });

        QElapsedTimer p;
        p.start();
        run(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("find '%1' -type f -print0 | xargs -0 soxi").arg(dir)});
        peer = std::min(peer, double(p.nsecsElapsed()) / 1e9);
    }

    std::printf("rows with their information: %zu\n", files);
    std::printf("(a) until the call returns: ours %8.1f ms  peer %8.1f ms  ratio %.1fx\n", returned * 1e3, peer * 1e3,
                peer / returned);
    std::printf("(a) until every row is read: ours %8.1f ms  peer %8.1f ms  ratio %.2fx (goal >= 1.5x)\n",
                filled * 1e3, peer * 1e3, peer / filled);
    std::printf("(b) longest main-thread stall: %lld ms (goal <= 100 ms)\n", (long long)longestStall);
#ifdef ZARVO_BENCH_MODEL
    if (!variedModelRows(ws, home.path()))
        return 1;
#endif
    return files == size_t(kFiles) ? 0 : 1;
}
