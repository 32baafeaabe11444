// Key presses through the program's routing against Qt's shortcut map.
//
// Ours: ZVQtApplication, whose notify() passes every key through the shipped shortcut table
// (resources/shortcuts.xml) at the focus widget (a table view, as the file list) before
// Qt's dispatch; the window also carries the table's keys as QActions, as the menus do.
// Peer: a plain QApplication whose window has the same keys as QActions (window context),
// found by Qt's shortcut map. Both perform the same trivial command (a counter), so what
// differs is the routing. 100,000 presses (press and release, as QTest sends them from the
// window system: ShortcutOverride first) of the table's last row (Show All, Ctrl+0) and
// of a key that matches nothing (Ctrl+Alt+Shift+F12), best of 3, each side in a process of
// its own, run alternately. Heap allocations are counted per press, and for ours also per
// routed event alone (performShortcut on a ShortcutOverride and a KeyPress).
//
//   bench_shortcuts [--presses N] [--rounds R]
#include "ReplacedAllocator.h"

#include "BenchCore.h"
#include "VLDefaults.h"
#include "VLKeyboardShortcuts.h"
#include "VLShortcut.h"
#include "ZVQtApplication.h"
#include "ZarvoApp.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <memory>

// --- Allocation counting -----------------------------------------------------------------
namespace {
std::atomic<int64_t> gAllocations{0};
}

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return systemAllocate(size, alignment);
}

void replacedFree(void *p) noexcept
{
    std::free(p);
}

namespace {

int64_t gPerformed = 0;

class CountingTarget : public VLCommandTarget {
public:
    bool validateCommand(QStringView, int) override { return true; }
    bool performCommand(QStringView, int) override
    {
        ++gPerformed;
        return true;
    }
};

class CountingRouter : public VLCommandRouter {
public:
    VLCommandTarget *targetForAction(QStringView) override { return &m_target; }

private:
    CountingTarget m_target;
};

struct Result {
    double matchNs = 0, noneNs = 0;     // per press
    double matchAllocs = 0, noneAllocs = 0;
    double routedAllocs = -1;           // ours only: per routed event
    int64_t performed = 0;
};

// The window: a focused table view and the table's keys as QActions.
std::unique_ptr<QWidget> makeWindow(QTableView *&view)
{
    auto window = std::make_unique<QWidget>();
    view = new QTableView(window.get());
    view->resize(200, 100);
    for (const auto &group : VLKeyboardShortcuts::sharedInstance()->table().groups()) {
        for (const auto &shortcut : group->shortcuts()) {
            if (shortcut->key().isClear())
                continue;
            auto *action = new QAction(shortcut->name(), window.get());
            action->setShortcut(VLKeyboardShortcuts::keySequence(shortcut->key()));
            action->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(action, &QAction::triggered, [] { ++gPerformed; });
            window->addAction(action);
        }
    }
    window->resize(300, 200);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
    view->setFocus();
    return window;
}

void pressTimes(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods, int n, double &ns, double &allocs)
{
    double best = 1e300;
    int64_t allocations = 0;
    for (int round = 0; round < 3; ++round) {
        const int64_t before = gAllocations.load();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            QTest::keyClick(w, key, mods);
        best = std::min(best, double(t.nsecsElapsed()) / n);
        allocations = gAllocations.load() - before;
    }
    ns = best;
    allocs = double(allocations) / n;
}

Result runSide(bool ours, int presses)
{
    VLDefaults::standardUserDefaults().setBool(false, QLatin1String(VLShortcutTable::kOpenKey));
    VLKeyboardShortcuts::loadShortcuts(QStringLiteral(":/shortcuts.xml"));
    CountingRouter router;
    VLShortcuts::setCommandRouter(&router);
    QTableView *view = nullptr;
    const std::unique_ptr<QWidget> window = makeWindow(view);

    Result r;
    gPerformed = 0;
    pressTimes(view, Qt::Key_0, Qt::ControlModifier, presses, r.matchNs, r.matchAllocs);
    r.performed = gPerformed;
    pressTimes(view, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, presses, r.noneNs,
               r.noneAllocs);
    if (ours) {
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_0, Qt::ControlModifier, QStringLiteral("0"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier, QStringLiteral("0"));
        const int64_t before = gAllocations.load();
        for (int i = 0; i < presses; ++i) {
            VLKeyboardShortcuts::performShortcut(view, &override);
            VLKeyboardShortcuts::performShortcut(view, &press);
        }
        r.routedAllocs = double(gAllocations.load() - before) / (2.0 * presses);
    }
    VLShortcuts::setCommandRouter(nullptr);
    return r;
}

int side(int argc, char **argv, bool ours, int presses)
{
    QTemporaryDir home;
    BenchCore::useHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QApplication> app = ours ? std::make_unique<ZVQtApplication>(argc, argv)
                                             : std::make_unique<QApplication>(argc, argv);
    ZarvoAppInit();
    const Result r = runSide(ours, presses);
    std::printf("%.1f %.1f %.3f %.3f %.3f %lld\n", r.matchNs, r.noneNs, r.matchAllocs, r.noneAllocs, r.routedAllocs,
                static_cast<long long>(r.performed));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int presses = 100000, rounds = 3;
    QString sideName;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        if (option == "--presses")
            presses = std::max(1, atoi(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));
        else if (option == "--side")
            sideName = QString::fromLatin1(argv[i + 1]);
    }
    if (!sideName.isEmpty())
        return side(argc, argv, sideName == QLatin1String("ours"), presses);

    QCoreApplication app(argc, argv);
    std::printf("%d presses a case; ns per press (match / none), heap allocations per press, "
                "ours also per routed event\n",
                presses);
    std::printf("round side  match_ns  none_ns  match_allocs  none_allocs  routed_allocs  performed\n");
    double bestOurs[2] = {1e300, 1e300}, bestPeer[2] = {1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        for (const char *name : {"ours", "peer"}) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--side"), QLatin1String(name), QStringLiteral("--presses"), QString::number(presses)});
            if (!p.waitForFinished(-1) || p.exitCode() != 0) {
                std::fprintf(stderr, "the %s side failed\n", name);
                return 1;
            }
            const QList<QByteArray> f = p.readAllStandardOutput().simplified().split(' ');
            if (f.size() != 6) {
                std::fprintf(stderr, "the %s side answered nothing readable\n", name);
                return 1;
            }
            std::printf("%5d %-5s %9s %8s %13s %12s %14s %10s\n", round + 1, name, f[0].constData(), f[1].constData(),
                        f[2].constData(), f[3].constData(), f[4].constData(), f[5].constData());
            double *best = QByteArray(name) == "ours" ? bestOurs : bestPeer;
            best[0] = std::min(best[0], f[0].toDouble());
            best[1] = std::min(best[1], f[1].toDouble());
        }
    }
    std::printf("ours / peer per press (best of the rounds): match %.2fx, none %.2fx (goal <= 1.1x)\n",
                bestOurs[0] / bestPeer[0], bestOurs[1] / bestPeer[1]);
    return 0;
}
