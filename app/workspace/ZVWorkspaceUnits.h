// The workspace's time and range units: the View menu's unit items, their check marks,
// the "Time Format" and "Range Format" settings, and the time formatter's reading of
// the selected file (rate, tempo, meter), so lengths, bars and beats and samples show
// in the selected file's terms.
//
// The menu's unit items carry the format number as their tag (VLTimeFormatter's table,
// the same numbers for ranges) and send "changeTimeUnits:" or "changeRangeUnits:".
//
// Threads: main thread only (the workspace's formatters are main's).
#pragma once

#include <QList>
#include <QString>

class VLDefaults;
struct VLValidation;
class ZVWorkspace;

namespace ZVWorkspaceUnits {

inline constexpr const char *kTimeFormatKey = "Time Format";
inline constexpr const char *kRangeFormatKey = "Range Format";
// The registered values: minutes, seconds and milliseconds; samples.
inline constexpr int kDefaultTimeFormat = 2;
inline constexpr int kDefaultRangeFormat = 10;
inline constexpr const char *kChangeTimeUnits = "changeTimeUnits:";
inline constexpr const char *kChangeRangeUnits = "changeRangeUnits:";

// The formatters take "Time Format" and "Range Format" (a stored number outside the
// table leaves the registered one). At window set-up.
void restore(ZVWorkspace &workspace, VLDefaults *defaults = nullptr);

// The commands: the formatter takes the tag's format, the setting stores it, the file
// list and the details show it. False, and nothing changed, for a tag that names no
// format.
bool changeTimeUnits(ZVWorkspace &workspace, int tag, VLDefaults *defaults = nullptr);
bool changeRangeUnits(ZVWorkspace &workspace, int tag, VLDefaults *defaults = nullptr);

// One item of the View menu: its command, its tag and its title.
struct Item {
    QString command;
    int tag;
    QString title;
};
// The unit items of both submenus, time first, each in format-number order.
QList<Item> menuItems();

// Validation of a unit item for the responder chain: whether the command is one of
// these two (false: not ours), and if so its answer. Both are always enabled; the item
// of the current format is checked; the title stays.
bool validate(const ZVWorkspace &workspace, const QString &command, int tag, VLValidation *validation);

// The time formatter takes the single selected file entry's rate, tempo and meter
// numerator; with none selected (or several), 0 for each.
void followSelectedFile(ZVWorkspace &workspace);

} // namespace ZVWorkspaceUnits
