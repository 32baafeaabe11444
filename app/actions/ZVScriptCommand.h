// ZVScriptCommand: one script command as the application handles it, the event with the
// connection that waits for its answer. A handler answers it at once, or suspends it and
// answers later (a processing command waits for its run's end).
//
// Answer once: resume with a result, or fail with error number 8 and a message looked up
// in ZVStrings (the key itself when the table has none). Later answers do nothing. When
// the runner's connection closes first, the closed handler runs once and every answer is
// dropped.
//
// Main thread only, as the endpoint that delivers the event.
#pragma once

#include "ZVRunRegistry.h"

#include "script/Endpoint.h"
#include "script/ScriptError.h"
#include "script/Wire.h"

#include <QString>
#include <functional>
#include <memory>

class ZVScriptCommand {
public:
    ZVScriptCommand(platform::script::Event event, std::shared_ptr<platform::script::Responder> responder);

    // The handler's code ("reverseScriptCommand:").
    const QString &code() const { return m_event.code; }
    // Null when the command has none.
    const platform::script::Descriptor &directParameter() const { return m_event.direct; }
    // The arguments by key, as the dispatcher checked them.
    const QMap<QString, platform::script::Descriptor> &evaluatedArguments() const { return m_event.args; }
    bool hasArgument(const QString &key) const { return m_event.args.contains(key); }
    platform::script::Descriptor argument(const QString &key) const { return m_event.args.value(key); }

    // Waiting for a later answer; the run it waits for (0 before it starts).
    void suspendExecution(ZVRunTag tag = 0);
    bool isSuspended() const { return m_suspended; }
    ZVRunTag runTag() const { return m_runTag; }
    void setRunTag(ZVRunTag tag) { m_runTag = tag; }

    void resumeExecution(const platform::script::Descriptor &result = {});
    // Error number 8 with the text of `key` in ZVStrings, or `key` itself.
    void fail(const QString &key);
    // Error number 8 with a message as it stands (a run's error, a name in it).
    void failWithMessage(const QString &message);
    // An error of the script table, its number and message, naming what was not there.
    void failWithError(platform::script::ScriptErrorCode code, const QString &a = {}, const QString &b = {});
    bool isAnswered() const { return m_answered; }

    // Whether the runner still listens.
    bool isOpen() const;
    void setClosedHandler(std::function<void()> handler);

private:
    platform::script::Event m_event;
    std::shared_ptr<platform::script::Responder> m_responder;
    ZVRunTag m_runTag = 0;
    bool m_suspended = false;
    bool m_answered = false;
};
