// The automation host's action: what a bundle's module hands the host, and all the host
// knows of it. An action has a parameter dictionary (kept in order, each value with its
// kind), its bundle's information dictionary, and runs once per call with the previous
// action's output as its input.
//
// The host gives every action the script runner it shares across the steps of a chain,
// so that the entries one step made are still in the application the next step talks to.
#pragma once

#include "script/Descriptor.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace platform::script {
class Runner;
class Terminology;
} // namespace platform::script

namespace platform::automationhost {

using platform::script::Descriptor;

// A parameter value keeps its kind: text, Boolean, 32-bit or 64-bit integer, double,
// float, or a four-character code (Descriptor's Enumerator).
struct Parameter {
    QString key;
    Descriptor value;
};
using Parameters = QList<Parameter>;

// Why a run gave no result: the error dictionary the host shows.
struct ActionError {
    enum class Kind {
        None,
        Refused,       // the action would not send what it was given; nothing was sent
        Compile,       // the script did not compile; nothing was sent
        Failed,        // the application answered an error
        Unreachable,   // no application answered, or it went away
        TimedOut,      // no answer in time
        EmptyInput,    // the action works on its input, and the input holds no entries
        NothingMade,   // a chain's step made no entries for the next step to work on
    };
    Kind kind = Kind::None;
    QString message;
    int number = 0;
    int line = 0;     // the place of a compile error (1-based); 0 elsewhere
    int column = 0;

    bool isSet() const { return kind != Kind::None; }
    // "line:column" for a compile error, empty elsewhere.
    QString place() const;
};

class AMBundleAction {
public:
    virtual ~AMBundleAction();

    const Parameters &parameters() const { return m_parameters; }
    // The value of `key`, if the dictionary holds it.
    std::optional<Descriptor> parameter(const QString &key) const;
    // Replaces the value in its place, or appends the key.
    void setParameter(const QString &key, const Descriptor &value);
    void setParameters(const Parameters &parameters) { m_parameters = parameters; }

    const QVariantMap &bundleInfo() const { return m_bundleInfo; }
    void setBundleInfo(const QVariantMap &info) { m_bundleInfo = info; }

    // The runner the action sends its script with; the host keeps it alive for the run.
    platform::script::Runner *runner() const { return m_runner; }
    void setRunner(platform::script::Runner *runner) { m_runner = runner; }

    // The previous action's output in, this action's output out; null with `error` set
    // when the run failed.
    virtual Descriptor runWithInput(const Descriptor &input, AMBundleAction *fromAction, ActionError *error) = 0;

private:
    Parameters m_parameters;
    QVariantMap m_bundleInfo;
    platform::script::Runner *m_runner = nullptr;
};

// The one function a bundle's module exports, answering a new action the host owns.
using CreateActionFunction = AMBundleAction *(*)();
inline constexpr const char *kCreateActionSymbol = "zvAutomationCreateAction";

} // namespace platform::automationhost
