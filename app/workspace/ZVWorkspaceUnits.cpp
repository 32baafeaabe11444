/*
 * Ties the unit commands, the stored settings and the workspace's two formatters together. The
 * format in use lives in the formatters, looked up by name on each call; restore fills them from
 * the settings. A change goes through the formatter first, then the settings, then a reload of the
 * entry tree. Validation reads the formatter, so a check mark shows the format in effect rather
 * than the stored one.
 */
#include "ZVWorkspaceUnits.h"

#include "VLDefaults.h"
#include "VLFormatters.h"
#include "VLMusicalMetadata.h"
#include "VLValidation.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

namespace ZVWorkspaceUnits {

namespace {

VLDefaults &store(VLDefaults *defaults)
{
    // A null pointer selects the shared user defaults; a caller's own store keeps reads and writes
    // out of them.
    return defaults ? *defaults : VLDefaults::standardUserDefaults();
}

VLTimeFormatter *timeFormatter(const ZVWorkspace &workspace)
{
    // Null when there is no formatter of that name or it has another type, so callers test the
    // result.
    return dynamic_cast<VLTimeFormatter *>(workspace.formatter(QStringLiteral("timeFormatter")));
}

VLRangeFormatter *rangeFormatter(const ZVWorkspace &workspace)
{
    return dynamic_cast<VLRangeFormatter *>(workspace.formatter(QStringLiteral("rangeFormatter")));
}

// The stored number when it is one the table has, else the fallback.
int storedFormat(VLDefaults &defaults, const char *key, int fallback)
{
    const QVariant stored = defaults.objectForKey(QString::fromLatin1(key));
    // A text would read as its leading number ("maybe" as 0, the clock format).
    if (!VLValue::isNumber(stored))
        return fallback;
    const int64_t number = defaults.integerForKey(QString::fromLatin1(key));
    // The comparison catches numbers too large for an int: 4294967298 narrows to 2 with a 32-bit
    // int and could pass the table check, but it differs from 2, so the fallback is returned.
    return VLTimeFormatter::isFormat(int(number)) && number == int(number) ? int(number) : fallback;
}

void showChangedUnits(ZVWorkspace &workspace)
{
    // The file list and the details redraw on this.
    workspace.tree().reloadEntryAndChildren(workspace.tree().rootGroup());
}

} // namespace

void restore(ZVWorkspace &workspace, VLDefaults *defaults)
{
    VLDefaults &d = store(defaults);
    if (VLTimeFormatter *time = timeFormatter(workspace))
        time->setTimeFormat(storedFormat(d, kTimeFormatKey, kDefaultTimeFormat));
    if (VLRangeFormatter *range = rangeFormatter(workspace))
        range->setRangeFormat(storedFormat(d, kRangeFormatKey, kDefaultRangeFormat));
}

bool changeTimeUnits(ZVWorkspace &workspace, int tag, VLDefaults *defaults)
{
    VLTimeFormatter *time = timeFormatter(workspace);
    // The formatter judges the tag, so a refused one returns before the setting is written or the
    // tree reloaded.
    if (!time || !time->setTimeFormat(tag))
        return false;
    store(defaults).setInteger(tag, QString::fromLatin1(kTimeFormatKey));
    showChangedUnits(workspace);
    return true;
}

bool changeRangeUnits(ZVWorkspace &workspace, int tag, VLDefaults *defaults)
{
    VLRangeFormatter *range = rangeFormatter(workspace);
    if (!range || !range->setRangeFormat(tag))
        return false;
    store(defaults).setInteger(tag, QString::fromLatin1(kRangeFormatKey));
    showChangedUnits(workspace);
    return true;
}

QList<Item> menuItems()
{
    QList<Item> items;
    for (const char *command : {kChangeTimeUnits, kChangeRangeUnits})
        for (const VLTimeFormatDescription &f : VLTimeFormatter::formats())
            items.append({QString::fromLatin1(command), f.number, f.title});
    return items;
}

bool validate(const ZVWorkspace &workspace, const QString &command, int tag, VLValidation *validation)
{
    // Stays -1 when the formatter is missing; the command is still claimed, and a tag of 0 or
    // above is then unchecked.
    int current = -1;
    if (command == QLatin1String(kChangeTimeUnits)) {
        if (const VLTimeFormatter *time = timeFormatter(workspace))
            current = time->timeFormat();
    } else if (command == QLatin1String(kChangeRangeUnits)) {
        if (const VLRangeFormatter *range = rangeFormatter(workspace))
            current = range->rangeFormat();
    } else {
        return false;
    }
    if (validation) {
        validation->enabled = true;
        validation->checked = current == tag;
    }
    return true;
}

void followSelectedFile(ZVWorkspace &workspace)
{
    VLTimeFormatter *time = timeFormatter(workspace);
    if (!time)
        return;
    const std::shared_ptr<ZVFileEntry> entry = workspace.tree().selection().fileEntry();
    const QVariantMap info = entry ? entry->info() : QVariantMap();
    // Without an entry zeros are written, so the previous file's figures do not linger.
    time->setSampleRate(entry ? double(uint32_t(entry->rate())) : 0.0);
    time->setTempo(entry ? entry->tempo() : 0.0f);
    time->setMeterNumerator(entry ? int(VLMusicalMetadata::meterNumerator(info)) : 0);
}

} // namespace ZVWorkspaceUnits
