// The workflow editor's window side against the headless model alone, offscreen, in the
// same run:
//  (a) a run's progress callbacks over 10,000 files (reset, one increment per file, the
//      end), each delivered as a posted event as the workspace gets them from the work
//      thread: ZVProgressModel alone vs the model with a shown ZVProgressView;
//  (b) opening a 200-action document: ZVWorkflow alone vs ZVWorkflow with a shown
//      ZVWorkflowView, until the view is first painted with the editors in view (a paint
//      forced right after the call); and, beside it, for the record: the same until the
//      event loop has painted the view on its own (the frame a user sees: the posted
//      events that follow a show, the scroll bar's, and the one paint they lead to, with
//      the number of times the canvas was painted), the part of both that is the empty
//      window made, shown and painted (the same for any document), and scrolling from the
//      first paint to the end half a view at a time, painted at each step, every editor
//      made on the way.
// Ratios are attached ÷ headless (goal ≤ 1.1). A 10 ms heartbeat timer runs throughout
// the attached sides; its longest gap is the longest stall of the event loop (goal: none
// over 100 ms). Each side runs three times and the best time counts.
//
// `bench_workflow_view b [N]` runs (b)'s first paint alone, N times (3 unless given), and
// prints the best and the median: a loop to profile.
#include "BenchCore.h"
#include "ZVActionEditor.h"
#include "ZVApplication.h"
#include "ZVFirstActions.h"
#include "ZVProgressModel.h"
#include "ZVProgressView.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"
#include "ZVWorkflowView.h"
#include "ZarvoApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kFiles = 10000;
constexpr int kActions = 200;
constexpr int kRuns = 3;

// The longest gap between heartbeats while it runs.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.elapsed());
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longest()
    {
        m_longest = std::max(m_longest, m_since.elapsed());
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A workflow and its view, shown and painted empty: the window any document opens into.
struct ShownView {
    ShownView()
    {
        view.resize(420, 600);
        view.show();
        drain();
    }
    ZVWorkflow workflow;
    ZVWorkflowView view{workflow};
};

double bestSeconds(const std::function<void()> &fn)
{
    return BenchCore::bestSeconds(kRuns, fn);
}

// The callbacks of one run, posted to the main thread one by one, then delivered.
void runCallbacks(ZVProgressModel &model)
{
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&model] { model.reset({{"title", "Changing Gain..."}, {"maximum", kFiles}}); },
        Qt::QueuedConnection);
    for (int i = 0; i < kFiles; ++i) {
        QMetaObject::invokeMethod(&context, [&model] { model.increment(); }, Qt::QueuedConnection);
        // The event loop turns between files, as it does while a worker runs.
        if (i % 50 == 0)
            drain();
    }
    QMetaObject::invokeMethod(&context, [&model] { model.endWithError(VLError(), false); }, Qt::QueuedConnection);
    drain();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    const QByteArray h = home.path().toLocal8Bit();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
    setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ZarvoAppInit();
    VLApplication::setSharedApplication(std::make_shared<ZVApplication>());
    const bool onlyFirstPaint = argc > 1 && QByteArray(argv[1]) == "b";
    const int firstPaintRuns = onlyFirstPaint && argc > 2 ? std::max(1, std::atoi(argv[2])) : kRuns;

    // (a) progress callbacks
    const double modelAlone = onlyFirstPaint ? 0 : bestSeconds([] {
        ZVProgressModel model;
        runCallbacks(model);
    });
    qint64 progressStall = 0;
    const double withView = onlyFirstPaint ? 0 : bestSeconds([&progressStall] {
        ZVProgressModel model;
        ZVProgressView view(model);
        view.resize(240, 18);
        view.show();
        Heartbeat beat;
        runCallbacks(model);
        progressStall = std::max(progressStall, beat.longest());
    });

    // (b) a 200-action document
    QVariantList states;
    for (int i = 0; i < kActions; ++i) {
        const char *cls = i % 3 == 0 ? ZVActionChangeGain::kClassName
                                     : (i % 3 == 1 ? ZVActionFilterDC::kClassName : ZVActionReverse::kClassName);
        states.append(QVariantMap{{"class", QString::fromLatin1(cls)},
                                  {"active", true},
                                  {"disclosed", i % 2 == 0},
                                  {"instructions", QVariantMap{{"class", QString::fromLatin1(cls)},
                                                               {"source", qint64(i == 0 ? 1 : 2)},
                                                               {"level", -3.0}}}});
    }
    const QString document = home.filePath(QStringLiteral("big.zvwf"));
    if (!ZVWorkflowDocument::write(states, document)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(document));
        return 1;
    }
    const double openAlone = BenchCore::bestSeconds(firstPaintRuns, [&document] {
        ZVWorkflow workflow;
        workflow.openDocument(document);
        drain();
    });
    qint64 openStall = 0;
    double shownSeconds = 1e9;
    double windowSeconds = 1e9;
    std::vector<double> firstPaints;
    BenchCore::bestSeconds(firstPaintRuns, [&document, &openStall, &shownSeconds, &windowSeconds, &firstPaints] {
        QElapsedTimer shown;
        shown.start();
        ShownView shownView;
        windowSeconds = std::min(windowSeconds, double(shown.nsecsElapsed()) / 1e9);
        Heartbeat beat;
        shownView.workflow.openDocument(document);
        shownView.view.repaint();
        firstPaints.push_back(double(shown.nsecsElapsed()) / 1e9);
        shownSeconds = std::min(shownSeconds, firstPaints.back());
        drain();
        openStall = std::max(openStall, beat.longest());
    });
    if (onlyFirstPaint) {
        std::nth_element(firstPaints.begin(), firstPaints.begin() + firstPaints.size() / 2, firstPaints.end());
        std::printf("(b) opening a %d-action document: model alone %.4f s; with the view first painted %.4f s "
                    "(best of %d; median %.4f s), ratio %.2fx\n",
                    kActions, openAlone, shownSeconds, firstPaintRuns, firstPaints[firstPaints.size() / 2],
                    shownSeconds / openAlone);
        VLApplication::setSharedApplication(nullptr);
        return 0;
    }
    double loopSeconds = 1e9;
    int canvasPaints = 0;
    bestSeconds([&document, &loopSeconds, &canvasPaints] {
        QElapsedTimer shown;
        shown.start();
        ShownView shownView;
        PaintCounter paints(shownView.view.widget());
        shownView.workflow.openDocument(document);
        drain();
        loopSeconds = std::min(loopSeconds, double(shown.nsecsElapsed()) / 1e9);
        canvasPaints = std::max(canvasPaints, paints.count);
    });
    qint64 scrollStall = 0;
    size_t editorsMade = 0;
    const double scrolled = bestSeconds([&document, &scrollStall, &editorsMade] {
        ShownView shownView;
        ZVWorkflowView &view = shownView.view;
        shownView.workflow.openDocument(document);
        view.repaint();
        drain();
        Heartbeat beat;
        QScrollBar *bar = view.verticalScrollBar();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + view.viewport()->height() / 2);
            view.repaint();
            drain();
        }
        scrollStall = std::max(scrollStall, beat.longest());
        editorsMade = view.editors().size();
    });
    std::printf("(a) %d progress callbacks: model alone %.4f s, with the view %.4f s, ratio %.2fx (goal <= 1.1x); "
                "longest stall %lld ms (goal <= 100 ms)\n",
                kFiles + 2, modelAlone, withView, withView / modelAlone, static_cast<long long>(progressStall));
    std::printf("(b) opening a %d-action document: model alone %.4f s; with the view first painted %.4f s, "
                "ratio %.2fx (goal <= 1.1x); longest stall %lld ms (goal <= 100 ms)\n",
                kActions, openAlone, shownSeconds, shownSeconds / openAlone, static_cast<long long>(openStall));
    std::printf("    until the event loop has painted it: %.4f s, ratio %.2fx, the canvas painted %d time(s); "
                "the empty window made, shown and painted, in both: %.4f s\n",
                loopSeconds, loopSeconds / openAlone, canvasPaints, windowSeconds);
    std::printf("    then scrolled to the end half a view a step, painted each step: %.4f s, %zu editors made; "
                "longest stall %lld ms (goal <= 100 ms)\n",
                scrolled, editorsMade, static_cast<long long>(scrollStall));
    VLApplication::setSharedApplication(nullptr);
    return 0;
}
