// The workflow editor's window side against the headless model alone, offscreen, in the
// same run:
//  (a) a run's progress callbacks over 10,000 files (reset, one increment per file, the
//      end), each delivered as a posted event as the workspace gets them from the work
//      thread: ZVProgressModel alone vs the model with a shown ZVProgressView;
//  (b) opening a 200-action document: ZVWorkflow alone vs ZVWorkflow with a shown
//      ZVWorkflowView, until the view is first painted with the editors in view; and,
//      beside it, scrolling from there to the end half a view at a time, painted at each
//      step, every editor made on the way (a figure for the record, no goal).
// Ratios are attached ÷ headless (goal ≤ 1.1). A 10 ms heartbeat timer runs throughout
// the attached sides; its longest gap is the longest stall of the event loop (goal: none
// over 100 ms). Each side runs three times and the best time counts.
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
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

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

void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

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

    // (a) progress callbacks
    const double modelAlone = bestSeconds([] {
        ZVProgressModel model;
        runCallbacks(model);
    });
    qint64 progressStall = 0;
    const double withView = bestSeconds([&progressStall] {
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
    const double openAlone = bestSeconds([&document] {
        ZVWorkflow workflow;
        workflow.openDocument(document);
        drain();
    });
    qint64 openStall = 0;
    double shownSeconds = 1e9;
    bestSeconds([&document, &openStall, &shownSeconds] {
        QElapsedTimer shown;
        shown.start();
        ZVWorkflow workflow;
        ZVWorkflowView view(workflow);
        view.resize(420, 600);
        view.show();
        drain();
        Heartbeat beat;
        workflow.openDocument(document);
        view.repaint();
        shownSeconds = std::min(shownSeconds, double(shown.nsecsElapsed()) / 1e9);
        drain();
        openStall = std::max(openStall, beat.longest());
    });
    qint64 scrollStall = 0;
    size_t editorsMade = 0;
    const double scrolled = bestSeconds([&document, &scrollStall, &editorsMade] {
        ZVWorkflow workflow;
        ZVWorkflowView view(workflow);
        view.resize(420, 600);
        view.show();
        drain();
        workflow.openDocument(document);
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
    std::printf("    then scrolled to the end half a view a step, painted each step: %.4f s, %zu editors made; "
                "longest stall %lld ms (goal <= 100 ms)\n",
                scrolled, editorsMade, static_cast<long long>(scrollStall));
    VLApplication::setSharedApplication(nullptr);
    return 0;
}
