// Parameter values from outside the host: command-line assignments, chain documents and
// bundles' information dictionaries. Every reader checks its input and names the fault.
#pragma once

#include "BundleAction.h"

#include <QVariant>

namespace platform::automationhost {

// `text` as a value of `type` ("text", "bool", "int", "int64", "double", "float" or
// "code"). An empty type reads yes/no as a Boolean, an integer as a 32-bit one (64-bit
// beyond), a decimal as a double, anything else as text.
std::optional<Descriptor> valueFromText(const QString &text, const QString &type, QString *problem = nullptr);

// A property-list value (Boolean, integer, real, text) as a parameter value; `type` as
// above converts it (a code from four characters of text, a float from a number), empty
// keeps its own kind (integers 32-bit where they fit).
std::optional<Descriptor> valueFromPropertyList(const QVariant &value, const QString &type,
                                                QString *problem = nullptr);

// "key[:type]=value".
std::optional<Parameter> parseAssignment(const QString &assignment, QString *problem = nullptr);

// The dictionary's entries in its own key order, each converted with the type `types`
// names for its key (if any).
std::optional<Parameters> parametersFromPropertyList(const QVariantMap &dictionary, const QVariantMap &types,
                                                     QString *problem = nullptr);

} // namespace platform::automationhost
