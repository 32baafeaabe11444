// The application's side of a terminology: checks each event against the definition of
// its command and hands it to the handler registered for the command's code.
//
// Events need not come from our runner, so nothing is taken on trust: an unknown code,
// an argument key the command does not define, a direct parameter where the command
// has none, or a value that does not fit its parameter's type is answered at once with
// an error of the script error table, and no handler runs. Values reach the handler
// coerced as the compiler would have (a single label type for a list of them becomes a
// list of one).
//
// Main thread, as the Endpoint that calls it.
#pragma once

#include "Endpoint.h"
#include "ScriptError.h"
#include "Terminology.h"

#include <QHash>
#include <variant>

namespace platform::script {

class Dispatcher {
public:
    using Handler = Endpoint::Handler;

    explicit Dispatcher(Terminology terminology);

    const Terminology &terminology() const { return m_terminology; }

    // The handler for events of `code` (a command's "code"); replaces an earlier one.
    void setHandler(const QString &code, Handler handler);

    // Checks the event and calls its handler, or answers the fault at once. Suits
    // Endpoint's handler.
    void dispatch(const Event &event, const std::shared_ptr<Responder> &responder) const;

    // The check alone: the event with coerced values, or the reply that refuses it.
    std::variant<Event, Reply> check(const Event &event) const;

private:
    Terminology m_terminology;
    QHash<QString, Handler> m_handlers;
};

} // namespace platform::script
