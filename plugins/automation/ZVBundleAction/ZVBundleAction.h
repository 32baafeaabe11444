// What every automation bundle of Zarvo shares: it writes the script of one command of
// Zarvo's scripting definition from its parameters and input, runs it with the host's
// runner, and answers the entries the command made.
//
// The text is checked against the definition before anything is sent: the command must
// be one of its commands, every parameter's name one of the command's labels, every
// reference an entry by name, and no value may carry a control character. A text value
// is written as a quoted literal unless it is an enumerator term of its parameter.
// Numbers are written the same under every locale.
#pragma once

#include "automationhost/BundleAction.h"
#include "script/ScriptError.h"
#include "script/Terminology.h"

#include <QString>
#include <optional>

class ZVBundleAction : public platform::automationhost::AMBundleAction {
public:
    using Descriptor = platform::script::Descriptor;
    using ActionError = platform::automationhost::ActionError;
    using Terminology = platform::script::Terminology;

    // The value to write for `key` instead of `value` (text is then written as it
    // stands), or nothing to write the raw value.
    virtual std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const;

    Descriptor runWithInput(const Descriptor &input, AMBundleAction *fromAction, ActionError *error) override;

    // The text addressing the input's entries: " (" references ")".
    std::optional<QString> sourcesFromInput(const Descriptor &input, ActionError *error) const;
    // Appends one reference: entry "name" [of entry "container"]...
    bool addEntry(const Descriptor &entry, QString &text, ActionError *error) const;

    // The script this action sends for `input`; nothing, with `error` set, when it must
    // not be sent.
    virtual std::optional<QString> scriptText(const Descriptor &input, const Terminology &terms,
                                              ActionError *error) const;

    // Each backslash doubled, each double quote after a backslash.
    static QString escaped(const QString &text);

protected:
    static const QString kOpening;
    static const QString kClosing;

    // " entries", " selected entries", the input list, or nothing, by "source".
    std::optional<QString> targetText(const Descriptor &input, ActionError *error) const;
    // " yes", " 12", " 0.25000"...: the value text of a Boolean or a number.
    static std::optional<QString> numberText(const Descriptor &value, ActionError *error, const QString &key);
    static bool refuse(ActionError *error, const QString &message, platform::script::ScriptErrorCode code);
    static bool hasControlCharacter(const QString &text);
};

// Defines the module's entry point for the bundle's one action class.
#define ZV_AUTOMATION_ACTION(Class)                                                                   \
    extern "C" __attribute__((visibility("default"))) platform::automationhost::AMBundleAction *      \
    zvAutomationCreateAction()                                                                        \
    {                                                                                                 \
        return new Class;                                                                             \
    }
