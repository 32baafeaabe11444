// The application's own texts, looked up by message key (one English table).
#pragma once

#include <QString>

namespace ZVStrings {
// The text for a key; empty for a key the table does not hold.
QString localizedString(const QString &key);
// The text for a key with `name` put in place of its one placeholder. The name is
// inserted as plain text: nothing in it is read as a placeholder.
QString localizedStringWithName(const QString &key, const QString &name);
} // namespace ZVStrings
