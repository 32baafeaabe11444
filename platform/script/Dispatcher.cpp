/*
 * Stands between incoming events and the application's command handlers. An event goes through the
 * checks first: its code picks the command, then the direct parameter and each argument are
 * coerced to the types the command declares, and the first fault becomes a failure reply. Only an
 * event that passes reaches the handler, which answers through the responder it is given, at once
 * or later.
 */
#include "Dispatcher.h"

namespace platform::script {

namespace {

Reply refusal(ScriptErrorCode code, const QString &a = {}, const QString &b = {})
{
    return Reply::failure(scriptErrorNumber(code), scriptErrorMessage(code, a, b));
}

QString quoted(const QString &s)
{
    return QStringLiteral("\u201C%1\u201D").arg(s);
}

} // namespace

Dispatcher::Dispatcher(Terminology terminology) : m_terminology(std::move(terminology)) {}

void Dispatcher::setHandler(const QString &code, Handler handler)
{
    m_handlers.insert(code, std::move(handler));
}

std::variant<Event, Reply> Dispatcher::check(const Event &event) const
{
    const Command *command = nullptr;
    for (const Command &c : m_terminology.commands()) {
        if (c.code == event.code) {
            command = &c;
            break;
        }
    }
    // A command without a handler gets the same refusal as an unknown code, so dispatch() finds an
    // entry for any event that passed.
    if (!command || !m_handlers.contains(event.code))
        return refusal(ScriptErrorCode::UnknownCommand, quoted(event.code));
    const QString name = quoted(command->words.join(QLatin1Char(' ')));
    Event checked;
    checked.code = event.code;
    // A parameter the event leaves out is no fault here, whether direct or labelled: the handler
    // has to cope with its absence.
    if (!event.direct.isNull()) {
        if (!command->hasDirect)
            return refusal(ScriptErrorCode::StrayArgument, name, QStringLiteral("direct"));
        const auto direct = m_terminology.coerce(event.direct, command->directType);
        if (!direct)
            return refusal(ScriptErrorCode::ArgumentType, QStringLiteral("direct"),
                           m_terminology.typeName(command->directType));
        checked.direct = *direct;
    }
    for (auto it = event.args.cbegin(); it != event.args.cend(); ++it) {
        const Argument *argument = nullptr;
        for (const Argument &a : command->arguments) {
            if (a.key == it.key())
                argument = &a;
        }
        if (!argument)
            return refusal(ScriptErrorCode::StrayArgument, name, quoted(it.key()));
        const auto value = m_terminology.coerce(it.value(), argument->type);
        if (!value)
            return refusal(ScriptErrorCode::ArgumentType, quoted(argument->words.join(QLatin1Char(' '))),
                           m_terminology.typeName(argument->type));
        checked.args.insert(it.key(), *value);
    }
    return checked;
}

void Dispatcher::dispatch(const Event &event, const std::shared_ptr<Responder> &responder) const
{
    auto checked = check(event);
    if (const Reply *reply = std::get_if<Reply>(&checked)) {
        responder->reply(*reply);
        return;
    }
    // value() returns a copy, so the handler stays alive during its call even if it registers a
    // replacement for itself.
    m_handlers.value(event.code)(std::get<Event>(checked), responder);
}

} // namespace platform::script
