/*
 * Lets a test start work on the shared workspace, wait for it on main and then check which signals
 * arrived. A CallbackRecorder turns the run controller's signals into one list in delivery order,
 * each record carrying its run's tag. The waiting helpers all go through pumpUntil, because posted
 * calls are served only while main pumps. RunTest starts the work thread before each test and
 * shuts it down after, since the workspace outlives a single test.
 */
#include "RunFixtures.h"

#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVUndoManager.h"
#include "ZVWorkThread.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <thread>

namespace RunFixtures {

CallbackRecorder::CallbackRecorder(ZVWorkspace *ws)
{
    // Reads onCallback at each delivery, so a test may set it after construction; the record is
    // already stored when the hook runs.
    const auto add = [this](ZVRunTag tag, const char *name, const QVariant &argument) {
        m_callbacks.push_back({tag, QString::fromLatin1(name), argument});
        if (onCallback)
            onCallback(m_callbacks.back());
    };
    // Each connection uses m_context as its receiver, so Qt drops it when the recorder is
    // destroyed and no later signal reaches a dead `this`.
    QObject::connect(&ws->runController(), &ZVRunController::processBegan, &m_context, [add](ZVRunTag t) { add(t, "beginProcess", {}); });
    QObject::connect(&ws->runController(), &ZVRunController::runWillProcessWithAction, &m_context,
                     [add](ZVRunTag t, const QVariantMap &info) { add(t, "willProcessWithAction", info); });
    QObject::connect(&ws->runController(), &ZVRunController::runWillProcessEntry, &m_context,
                     [add](ZVRunTag t, const std::shared_ptr<ZVEntry> &e) { add(t, "willProcessEntry", e->path()); });
    // The entry may be null here; it is then recorded with an empty path.
    QObject::connect(&ws->runController(), &ZVRunController::runDidProcessEntry, &m_context,
                     [add](ZVRunTag t, const std::shared_ptr<ZVEntry> &e) { add(t, "didProcessEntry", e ? e->path() : QString()); });
    QObject::connect(&ws->runController(), &ZVRunController::runDidProcessWithAction, &m_context,
                     [add](ZVRunTag t, const QVariantMap &info) { add(t, "didProcessWithAction", info); });
    // One signal ends both kinds of run: the flag picks the name, and the argument is the error's
    // code.
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &m_context, [add](ZVRunTag t, const VLError &error, bool analysis) {
        add(t, analysis ? "endAnalysis" : "endProcess", error.code());
    });
}

CallbackRecorder::~CallbackRecorder() = default;

QStringList CallbackRecorder::namesOf(ZVRunTag tag) const
{
    QStringList names;
    for (const Callback &c : m_callbacks)
        if (c.tag == tag)
            names.append(c.name);
    return names;
}

std::vector<Callback> CallbackRecorder::of(ZVRunTag tag) const
{
    std::vector<Callback> out;
    for (const Callback &c : m_callbacks)
        if (c.tag == tag)
            out.push_back(c);
    return out;
}

bool CallbackRecorder::ended(ZVRunTag tag) const
{
    for (const Callback &c : m_callbacks)
        if (c.tag == tag && (c.name == QLatin1String("endProcess") || c.name == QLatin1String("endAnalysis")))
            return true;
    return false;
}

bool pumpUntil(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The condition is tested before any pumping, so if it already holds, this returns true and
    // posted calls stay queued.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "gave up waiting";
            return false;
        }
        VLMainThread::processPosted();
        QCoreApplication::processEvents();
        // A short sleep leaves the processor to the worker instead of spinning.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool undoAndWait(ZVWorkspace *ws, bool undo)
{
    if (!(undo ? ws->runController().undo() : ws->runController().redo()))
        return false;
    // Waits for both conditions, as the controller may be idle while the inverse is still pending.
    return pumpUntil([ws] { return !ws->runController().isWorking() && !ws->runController().undoManager().hasPendingInverse(); });
}

bool waitForEnd(const CallbackRecorder &recorder, ZVRunTag tag)
{
    return pumpUntil([&] { return recorder.ended(tag); });
}

void RunTest::SetUp()
{
    WorkspaceTest::SetUp();
    ws = ZVWorkspace::workspace();
    // Clears the history of the shared workspace, so no undo step of an earlier test is left.
    ws->runController().undoManager().removeAllActions();
    ws->runController().startWorkThread();
    // The start asks for an analysis of the (empty) tree: let it end.
    pumpUntil([this] { return !ws->runController().isWorking(); });
}

void RunTest::TearDown()
{
    // Shutdown comes first; the resets after it undo process-wide state that would otherwise reach
    // the next test.
    ws->shutdown();
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
    VLMainThread::processPosted();
    EXPECT_FALSE(ws->runController().isWorking());
    ws->runController().undoManager().removeAllActions();
    WorkspaceTest::TearDown();
}

std::vector<std::shared_ptr<ZVFileEntry>> RunTest::addFiles(int count, const QString &stem, int frames)
{
    std::vector<std::shared_ptr<ZVFileEntry>> files;
    for (int i = 0; i < count; ++i) {
        const QString p = QDir(dir).filePath(QStringLiteral("%1%2.wav").arg(stem).arg(i));
        ZarvoTest::writeFile(p, EntryFixtures::wavBytes(1 + i % 2, 22050, frames));
        auto e = ZVFileEntry::createWithPath(p);
        EXPECT_TRUE(e) << p.toStdString();
        // A file that does not open is skipped, so the result can be shorter than `count` and its
        // indexes need not match the numbers in the names.
        if (!e)
            continue;
        ws->tree().rootGroup()->addEntry(e);
        files.push_back(e);
    }
    return files;
}

} // namespace RunFixtures
