/*
 * Builds shortcut tables as nested variant maps and lists, and writes them as property lists for
 * tests that load a table from disk. shortcut() makes an entry, group() wraps a list of them, and
 * writeResource() stores a list of groups. smallTable() puts the first two together into a
 * ready-made sample.
 */
#include "ShortcutFixtures.h"

#include "VLPropertyList.h"
#include "ZarvoTest.h"

namespace ShortcutFixtures {

QVariantMap shortcut(const QString &name, const QString &action, uint16_t character, uint32_t modifiers, bool enabled,
                     bool prohibitRepeats, int tag)
{
    // The numbers are widened to qint64, so the map holds one integer type whatever the width of
    // the argument.
    return {{QStringLiteral("name"), name},           {QStringLiteral("action"), action},
            {QStringLiteral("character"), qint64(character)}, {QStringLiteral("modifiers"), qint64(modifiers)},
            {QStringLiteral("enabled"), enabled},     {QStringLiteral("prohibitRepeats"), prohibitRepeats},
            {QStringLiteral("tag"), qint64(tag)}};
}

QVariantMap group(const QString &name, bool isMenu, const QVariantList &shortcuts)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("isMenu"), isMenu}, {QStringLiteral("shortcuts"), shortcuts}};
}

QString writeResource(const QVariantList &groups)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("shortcuts")) + QStringLiteral("/shortcuts.xml");
    VLPropertyList::writeToFile(groups, path);
    return path;
}

QVariantList smallTable()
{
    // Characters are given in lower case even with Shift: Cmd+Shift+N is 'n' with kCmd | kShift,
    // not 'N'. An entry without a key has 0 for both.
    return {group(QStringLiteral("File"), true,
                  {shortcut(QStringLiteral("New Group"), QStringLiteral("newGroup:"), 'n', kCmd | kShift),
                   shortcut(QStringLiteral("Add to List..."), QStringLiteral("addToList:"), 'o', kCmd),
                   shortcut(QStringLiteral("Analyze"), QStringLiteral("analyze:"), 0, 0)}),
            group(QStringLiteral("Edit"), true, {shortcut(QStringLiteral("Undo"), QStringLiteral("undo:"), 'z', kCmd)}),
            group(QStringLiteral("Waveform"), false,
                  {shortcut(QStringLiteral("Zoom In"), QStringLiteral("zoomIn:"), VLShortcutKey::kUpArrow, kCmd)})};
}

} // namespace ShortcutFixtures
