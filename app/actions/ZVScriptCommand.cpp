/*
 * Sends the one reply a script command may have through its responder. A result, a failure message
 * and a numbered table error share one flag, and whichever comes first sets it; suspending only
 * records state and sends nothing. With a null responder the state still changes, but no reply
 * goes out.
 */
#include "ZVScriptCommand.h"

#include "ZVStrings.h"

#include "script/ScriptError.h"

using platform::script::Descriptor;
using platform::script::Reply;

ZVScriptCommand::ZVScriptCommand(platform::script::Event event,
                                 std::shared_ptr<platform::script::Responder> responder)
    : m_event(std::move(event)), m_responder(std::move(responder))
{
}

void ZVScriptCommand::suspendExecution(ZVRunTag tag)
{
    m_suspended = true;
    m_runTag = tag;
}

void ZVScriptCommand::resumeExecution(const Descriptor &result)
{
    // The flag is set before the reply goes out, so a call that comes back in during the reply
    // finds it set and returns.
    if (std::exchange(m_answered, true))
        return;
    m_suspended = false;
    if (m_responder)
        m_responder->reply(Reply::success(result));
}

void ZVScriptCommand::fail(const QString &key)
{
    const QString text = ZVStrings::localizedString(key);
    failWithMessage(text.isEmpty() ? key : text);
}

void ZVScriptCommand::failWithMessage(const QString &message)
{
    if (std::exchange(m_answered, true))
        return;
    m_suspended = false;
    if (m_responder)
        m_responder->reply(Reply::failure(platform::script::kCommandFailedNumber, message));
}

void ZVScriptCommand::failWithError(platform::script::ScriptErrorCode code, const QString &a, const QString &b)
{
    if (std::exchange(m_answered, true))
        return;
    m_suspended = false;
    if (m_responder)
        m_responder->reply(Reply::failure(platform::script::scriptErrorNumber(code),
                                          platform::script::scriptErrorMessage(code, a, b)));
}

bool ZVScriptCommand::isOpen() const
{
    // Answering ends this too, even while the connection itself remains open.
    return m_responder && m_responder->isOpen() && !m_answered;
}

void ZVScriptCommand::setClosedHandler(std::function<void()> handler)
{
    if (m_responder)
        m_responder->setClosedHandler(std::move(handler));
}
