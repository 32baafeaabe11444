// ZVGroupEntry: a container the user fills (also the tree's root, named "root"), and
// the reader of legacy file-list documents. ZVServerEntry: an immutable container that
// nothing fills, kept only so that saved trees naming it restore.
#pragma once

#include "ZVEntry.h"

class ZVGroupEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVGroupEntry";
    // An empty group named "New Group".
    static std::shared_ptr<ZVGroupEntry> create();
    // A group named after the document (file name less its extension) with one file
    // entry per listed path the type filter accepts, each unread (status 6 until the
    // entry loader reads it). Null when the file cannot be read, is not a typed-stream
    // archive of a dictionary, or has no "FileList" array.
    static std::shared_ptr<ZVGroupEntry> createWithZarvoDocument(const QString &path);
    // A group named like `entry` that takes over its children (each re-parented here,
    // same order); a file entry gives an empty group with the file's name. The old
    // entry still lists the children until its owner discards it.
    static std::shared_ptr<ZVGroupEntry> createWithEntry(const std::shared_ptr<ZVEntry> &entry);

    QString className() const override { return QString::fromLatin1(kClassName); }
    void refresh() override;
    bool deleteFiles() override;
    QVariantMap state() const override;
    // Appends the restored children of "entries" (unknown classes skipped), then takes
    // "name" when present.
    void setState(const QVariantMap &state) override;
    QString name() const override;
    // A null name changes nothing.
    void setName(const QString &name) override;
    QString image() const override { return QStringLiteral("entry_group"); }

protected:
    ZVGroupEntry();

private:
    QString m_name; // m_lock
};

class ZVServerEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVServerEntry";
    static std::shared_ptr<ZVServerEntry> create();

    QString className() const override { return QString::fromLatin1(kClassName); }
    // Sorts its children with the workspace's current sort descriptors.
    void refresh() override;
    void setState(const QVariantMap &) override {}
    QString image() const override { return QStringLiteral("entry_server"); }

protected:
    ZVServerEntry();
};
