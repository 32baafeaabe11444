/*
 * Builds, saves and restores the containers of the entry tree. Groups made from a document or from
 * another entry start with create() and gain children through appendChild. state() and setState()
 * are a recursive pair: each child writes its own map, and the class registry turns such a map
 * back into an entry.
 */
#include "ZVGroupEntry.h"

#include "VLRegistry.h"
#include "VLTypedStream.h"
#include "VLValue.h"
#include "ZVEntryContext.h"
#include "ZVFileEntry.h"

#include <QFile>
#include <QFileInfo>

namespace {
const QString kNameKey = QStringLiteral("name");
const QString kEntriesKey = QStringLiteral("entries");
const QString kClassKey = QStringLiteral("Class");
// Legacy documents are small lists of paths; anything far larger is not one.
constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024;
} // namespace

ZVGroupEntry::ZVGroupEntry() : ZVEntry(false, false), m_name(QStringLiteral("New Group")) {}

std::shared_ptr<ZVGroupEntry> ZVGroupEntry::create()
{
    return std::shared_ptr<ZVGroupEntry>(new ZVGroupEntry());
}

std::shared_ptr<ZVGroupEntry> ZVGroupEntry::createWithZarvoDocument(const QString &path)
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentBytes)
        return nullptr;
    const QVariant root = VLTypedStream::unarchiveObject(file.readAll());
    if (!VLValue::isDictionary(root))
        return nullptr;
    const QVariantMap map = root.toMap();
    const auto list = map.constFind(QStringLiteral("FileList"));
    if (list == map.constEnd() || !VLValue::isArray(*list))
        return nullptr;
    auto group = create();
    // Only the last extension goes: "a.b.ext" names the group "a.b".
    group->setName(QFileInfo(path).completeBaseName());
    for (const QVariant &item : list->toList()) {
        if (!VLValue::isString(item))
            continue; // not a path: skipped, as an unsupported path is
        // Unread: a list of thousands must not read their headers here.
        if (auto entry = ZVFileEntry::createUnloaded(item.toString()))
            group->appendChild(entry);
    }
    return group;
}

std::shared_ptr<ZVGroupEntry> ZVGroupEntry::createWithEntry(const std::shared_ptr<ZVEntry> &entry)
{
    auto group = create();
    if (!entry)
        return group;
    group->setName(entry->name());
    for (const auto &child : entry->entries())
        group->appendChild(child); // re-parents: the old container no longer claims it
    return group;
}

void ZVGroupEntry::refresh()
{
    // The loop walks its own copy of the array, so a child that leaves the group while refreshing
    // cannot upset the iteration.
    for (const auto &child : ZVEntryArray(entries()))
        child->refresh();
}

bool ZVGroupEntry::deleteFiles()
{
    bool all = true;
    // The call stands left of &&, so a failure does not keep later children from being tried:
    // false then true still deletes the second and answers false. An empty group answers true.
    for (const auto &child : ZVEntryArray(entries()))
        all = child->deleteFiles() && all;
    return all;
}

QVariantMap ZVGroupEntry::state() const
{
    QVariantMap s = ZVEntry::state();
    s.insert(kNameKey, name());
    QVariantList children;
    for (const auto &child : entries())
        children.append(child->state());
    s.insert(kEntriesKey, children);
    return s;
}

void ZVGroupEntry::setState(const QVariantMap &state)
{
    // Children are added to those already here, so restoring twice into one group doubles them.
    for (const QVariant &element : VLValue::listForKey(state, kEntriesKey)) {
        if (!VLValue::isDictionary(element))
            continue;
        const QVariantMap childState = element.toMap();
        auto child = VLClassRegistry<ZVEntry>::create(VLValue::stringForKey(childState, kClassKey));
        if (!child)
            continue;
        // Appended before its state is restored, so a nested group fills itself after joining its
        // parent.
        appendChild(child);
        child->setState(childState);
    }
    // A missing or non-string name keeps the current one, "New Group" on a fresh group.
    const auto n = state.constFind(kNameKey);
    if (n != state.constEnd() && VLValue::isString(*n))
        setName(n->toString());
}

QString ZVGroupEntry::name() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

void ZVGroupEntry::setName(const QString &name)
{
    // Null is not the same as empty here: an empty, non-null string does replace the name.
    if (name.isNull())
        return;
    std::lock_guard lock(m_lock);
    m_name = name;
}

ZVServerEntry::ZVServerEntry() : ZVEntry(false, true) {}

std::shared_ptr<ZVServerEntry> ZVServerEntry::create()
{
    return std::shared_ptr<ZVServerEntry>(new ZVServerEntry());
}

void ZVServerEntry::refresh()
{
    sortEntriesWithDescriptors(context()->sortDescriptors());
}
