// Shared by the scripting tests: the shipped terminology and a typed rendering of values.
#pragma once

#include "script/Compiler.h"
#include "script/Terminology.h"

#include <QString>

namespace ScriptTestSupport {

// resources/scripting.xml, read once; a test fails when it does not load.
const platform::script::Terminology &shippedTerminology();

// A value with its type: "i32 -6", "f64 0.25", "yes", "'MARK'", "file /a", "\"text\"",
// references as a script writes them, lists in braces.
QString typed(const platform::script::Descriptor &value);

// What a statement sends ("code direct key=value ...") or, unsent, "= value".
QString statementText(const platform::script::Statement &statement);

} // namespace ScriptTestSupport
