#include "VLPrompt.h"

#include "VLThreads.h"

#include <QCoreApplication>
#include <QDebug>
#include <atomic>
#include <mutex>

namespace {

std::mutex g_presenterMutex;
std::shared_ptr<VLPromptPresenter> g_presenter;
std::atomic<bool> g_answerCancelled{false};

} // namespace

namespace VLPrompts {

void setPresenter(std::shared_ptr<VLPromptPresenter> p)
{
    std::lock_guard lock(g_presenterMutex);
    g_presenter = std::move(p);
}

std::shared_ptr<VLPromptPresenter> presenter()
{
    std::lock_guard lock(g_presenterMutex);
    return g_presenter;
}

namespace {

// Runs `show` on the main thread, waiting for it from any other; false when the program
// is quitting and it never ran. A process without an application (a tool, a fuzzer) has
// no main loop to carry the prompt, and waiting for one would never end: it answers here.
template <class Show> bool onMainThread(Show &&show)
{
    if (VLMainThread::isMainThread() || !QCoreApplication::instance()) {
        show();
        return true;
    }
    return VLMainThread::blockingCall(show);
}

} // namespace

void setAnswerCancelled(bool cancelled)
{
    g_answerCancelled.store(cancelled);
}

bool answersCancelled()
{
    return g_answerCancelled.load();
}

int run(const VLPrompt &prompt)
{
    if (answersCancelled() && !prompt.showWhileQuitting)
        return kCancelled;
    int answer = kCancelled;
    auto show = [&] {
        if (auto p = presenter()) {
            answer = p->present(prompt);
        } else {
            qWarning().noquote() << "prompt:" << prompt.messageText << prompt.informativeText;
            answer = 0;
        }
    };
    if (!onMainThread(show))
        return kCancelled;
    return answer;
}

QString requestPath(const VLPathRequest &request)
{
    if (answersCancelled())
        return {};
    QString answer;
    auto show = [&] {
        if (auto p = presenter())
            answer = p->requestPath(request);
        else
            qWarning().noquote() << "path request:" << request.title;
    };
    if (!onMainThread(show))
        return {};
    return answer;
}

} // namespace VLPrompts
