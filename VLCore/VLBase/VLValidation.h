// What a responder answers when a menu item, a toolbar item or a keyboard shortcut asks
// whether its command can run now: one answer for the one responder chain, keyed by the
// command's selector ("toggleAverage:").
#pragma once

#include <QString>

struct VLValidation {
    bool enabled = false;
    // The item's title: the one it came with, or the responder's new one.
    QString title;
    bool checked = false;
};
