// ZVFolderEntry: mirrors a folder. Its children (accepted files and sub-folders) are
// recomputed at every refresh; users cannot insert or remove them.
//
// The mirror never enters Zarvo's support folder or the trash, and does not descend a
// symbolic link to a folder already on the chain being mirrored (same device and inode).
#pragma once

#include "ZVEntry.h"

#include <atomic>

class ZVFolderEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVFolderEntry";
    static std::shared_ptr<ZVFolderEntry> create();
    // Stores the path and mirrors the folder.
    static std::shared_ptr<ZVFolderEntry> createWithPath(const QString &path);

    QString className() const override { return QString::fromLatin1(kClassName); }
    void refresh() override;
    void openInFinder() override;
    void showInFinder() override;
    void moveToPath(const QString &folder) override;
    void copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group) override;
    void moveToTrash() override;
    bool deleteFiles() override;
    QVariantMap state() const override;
    // Sets the path without refreshing.
    void setState(const QVariantMap &state) override;
    // Sets the path and re-points every child below it.
    void setPath(const QString &path) override;
    QString name() const override;
    QString image() const override { return QStringLiteral("entry_folder"); }
    float status() const override { return m_status.load(std::memory_order_relaxed); }
    ZVColor color() const override;

protected:
    ZVFolderEntry();

private:
    struct Chain;
    void mirror(Chain &chain);

    std::atomic<float> m_status{0.0f};
};
