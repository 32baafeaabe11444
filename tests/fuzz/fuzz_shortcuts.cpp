// Feeds bytes to the shortcut table as a shortcut file, as stored changes ("Keyboard
// Shortcuts Custom") and as stored scroll-wheel rules, against the shipped table. Every
// applied change must leave the table consistent: no two shortcuts share a key, unless
// the shipped table already did.
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLScrollWheelRules.h"
#include "VLShortcutTable.h"
#include "VLUtilitiesCore.h"
#include "VLValue.h"

#include "FuzzFiles.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

VLShortcutTable *table()
{
    static VLShortcutTable t;
    return &t;
}

void checkKeysUnique()
{
    for (const auto &g : table()->groups())
        for (const auto &s : g->shortcuts())
            if (!s->key().isClear() && table()->shortcutWithKey(s->key()) != s.get())
                std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzFiles::isolate("fuzz_shortcuts");
    static QCoreApplication app(*argc, *argv);
    VLUtilitiesCoreInit();
    table()->setResourcePath(QStringLiteral(ZARVO_SOURCE_DIR "/resources/shortcuts.xml"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    table()->loadShortcutsFromPreferencesWithChanges(false);
    if (const auto changes = VLShortcutTable::changesFromData(bytes)) {
        table()->loadChanges(*changes);
        checkKeysUnique();
        // What the table would store reads back as the same changes.
        const QVariantList saved = table()->changedShortcuts();
        const auto again = VLShortcutTable::changesFromData(VLPropertyList::toBinary(saved));
        if (!again || again->size() != saved.size())
            std::abort();
    }
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setObject(bytes, QLatin1String(VLShortcutTable::kCustomKey));
    table()->loadShortcutsFromPreferencesWithChanges(true);
    checkKeysUnique();
    defaults.removeObjectForKey(QLatin1String(VLShortcutTable::kCustomKey));

    VLScrollWheelRules rules;
    rules.setRulesFromState(VLValue::toList(VLPropertyList::fromData(bytes)));
    QObject target;
    rules.scrollWheelEvent(0.0, 1.0, 0x20000, &target);
    return 0;
}
