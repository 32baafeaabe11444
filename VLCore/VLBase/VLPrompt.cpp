#include "VLPrompt.h"

#include "VLThreads.h"

#include <QDebug>
#include <mutex>

namespace {

std::mutex g_presenterMutex;
std::shared_ptr<VLPromptPresenter> g_presenter;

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

int run(const VLPrompt &prompt)
{
    int answer = kCancelled;
    auto show = [&] {
        if (auto p = presenter()) {
            answer = p->present(prompt);
        } else {
            qWarning().noquote() << "prompt:" << prompt.messageText << prompt.informativeText;
            answer = 0;
        }
    };
    if (VLMainThread::isMainThread())
        show();
    else if (!VLMainThread::blockingCall(show))
        return kCancelled;
    return answer;
}

} // namespace VLPrompts
