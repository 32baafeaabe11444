// The controls of an editor action, kept without widgets (ZVAction's editor side).
// Internal to ZVAction's sources.
#pragma once

#include "ZVAction.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

struct ZVAction::EditorState {
    ZVWorkflow *workflow = nullptr;
    bool restoring = false;   // made from a saved state rather than added by the user
    bool active = true;
    bool disclosed = true;
    bool optionsDisclosed = false;
    bool preview = false;
    bool hasOutput = false;
    uint32_t source = 1;
    int destinationTag = 0;
    QString directory;
    QVariantList previewValues;
    // The table's settings by key (its defaults at first).
    QVariantMap parameters;
};
