// Resource forks: the classic resource map and its resources.
//
// On Linux a file's resource fork lives beside it in an AppleDouble sidecar
// "dir/._name" (entry 2 is the fork; the other entries, file information and the like, are
// kept byte for byte when the fork is rewritten). A sidecar whose bytes are a raw
// resource fork is read too, and stays raw when written. Moving, copying and deleting
// sidecars along with their files is VLFile's business.
//
// Everything read is untrusted: offsets and lengths are checked against the bytes
// that are there, and a damaged map gives "the data is damaged" (VLBaseError -5),
// never a crash or an allocation beyond the size of the sidecar.
//
// A VLResourceFile is used from one thread at a time.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// One resource: type code, ID, optional name, attribute bits and data.
class VLResource {
public:
    // Attribute bits of the classic map; kept as read, written as given.
    enum Attribute : uint8_t {
        SystemHeap = 0x40,
        Purgeable = 0x20,
        Locked = 0x10,
        Protected = 0x08,
        Preload = 0x04,
        Changed = 0x02,
    };

    VLResource() = default;
    VLResource(uint32_t type, int16_t resourceID, const QByteArray &data,
               const QString &name = QString(), uint8_t attributes = 0)
        : m_type(type), m_resourceID(resourceID), m_name(name), m_attributes(attributes), m_data(data)
    {
    }

    uint32_t type() const { return m_type; }
    void setType(uint32_t type) { m_type = type; }
    int16_t resourceID() const { return m_resourceID; }
    void setResourceID(int16_t resourceID) { m_resourceID = resourceID; }
    // A null name means the resource has none; an empty name is a name of length 0.
    // On disk a name is a Pascal string in Mac OS Roman: characters it lacks are
    // written as '?', and names longer than 255 bytes are cut.
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool hasName() const { return !m_name.isNull(); }
    uint8_t attributes() const { return m_attributes; }
    void setAttributes(uint8_t attributes) { m_attributes = attributes; }
    const QByteArray &data() const { return m_data; }
    void setData(const QByteArray &data) { m_data = data; }

    friend bool operator==(const VLResource &a, const VLResource &b)
    {
        return a.m_type == b.m_type && a.m_resourceID == b.m_resourceID &&
               a.m_name.isNull() == b.m_name.isNull() && a.m_name == b.m_name &&
               a.m_attributes == b.m_attributes && a.m_data == b.m_data;
    }

private:
    uint32_t m_type = 0;
    int16_t m_resourceID = 0;
    QString m_name;
    uint8_t m_attributes = 0;
    QByteArray m_data;
};

class VLResourceFile {
public:
    // Fork attribute: the map may not be changed.
    static constexpr uint16_t kReadOnlyMapAttribute = 0x0080;

    // Opens the resource fork of the file at path (the file itself need not exist).
    // A missing sidecar gives an empty resource file that can be written; an
    // unreadable or damaged one gives null and the error.
    static std::shared_ptr<VLResourceFile> createWithPath(const QString &path, VLError *error = nullptr);
    // Gives the file at path an empty resource fork when it has none yet; an existing
    // sidecar is left as it is.
    static bool createResourceFileAtPath(const QString &path, VLError *error = nullptr);
    // A resource file over the bytes of a sidecar held in memory (AppleDouble or a raw
    // fork); changes stay in memory, sidecarData() gives the bytes as they would be
    // written.
    static std::shared_ptr<VLResourceFile> createWithData(const QByteArray &bytes,
                                                          VLError *error = nullptr);
    // "dir/._name" for "dir/name".
    static QString sidecarPathForPath(const QString &path);

    // --- What was opened
    QString path() const { return m_path; }
    QString sidecarPath() const { return m_sidecarPath; }
    // Whether the fork came from a sidecar on disk (or from memory), rather than being
    // new and empty.
    bool hasFork() const { return m_hasFork; }
    // Whether add and remove can write the sidecar: a file-backed fork whose folder
    // (and sidecar, when there is one) is writable, and whose map is not read-only.
    bool isWritable() const;
    uint16_t forkAttributes() const { return m_forkAttributes; }

    // --- Reading. Order is the fork's: type by type, each type's references in order.
    const std::vector<VLResource> &resources() const { return m_resources; }
    // The distinct types, in order.
    QList<uint32_t> types() const;
    // The first resource with the type and ID, or with the type and an equal name;
    // null when there is none. The pointer lives until the next change.
    const VLResource *resourceWithType(uint32_t type, int16_t resourceID) const;
    const VLResource *resourceWithName(uint32_t type, const QString &name) const;
    std::vector<VLResource> resourcesOfType(uint32_t type) const;

    // --- Changing. A fork holds one resource per type and ID: adding replaces the one
    // with the same type and ID in its place, else joins the end of its type. Each
    // change of a file-backed fork rewrites the sidecar whole and atomically; when
    // that fails, the change is undone in memory too and the error is filled.
    bool addResource(const VLResource &resource, VLError *error = nullptr);
    // As addResource for each, with one write.
    bool addResources(const std::vector<VLResource> &resources, VLError *error = nullptr);
    // Removing a resource that is not there succeeds and changes nothing.
    bool removeResource(uint32_t type, int16_t resourceID, VLError *error = nullptr);
    // Removes the resources of the (type, ID) pairs, then adds the others, with one
    // write: the sidecar holds all of the changes or none of them.
    struct ResourceKey {
        uint32_t type;
        int16_t resourceID;
    };
    bool changeResources(const std::vector<ResourceKey> &removed, const std::vector<VLResource> &added,
                         VLError *error = nullptr);

    // The fork as it is written: header, data, map. Fails (error -3) when the
    // resources do not fit the classic layout (16 MiB of data, 64 KiB of map).
    bool forkData(QByteArray *out, VLError *error = nullptr) const;
    // The whole sidecar as it is written: the fork, inside AppleDouble unless the
    // sidecar was a raw fork.
    bool sidecarData(QByteArray *out, VLError *error = nullptr);

private:
    struct SidecarEntry {
        uint32_t id = 0;
        uint32_t offset = 0;
        QByteArray bytes;
    };

    VLResourceFile() = default;
    bool readSidecar(VLError *error);
    bool parseSidecar(const QByteArray &bytes, VLError *error);
    bool write(VLError *error);
    bool commit(std::vector<VLResource> &&previous, VLError *error);
    void insertResource(const VLResource &resource);
    QByteArray sidecarBytes(const QByteArray &fork);

    QString m_path;
    QString m_sidecarPath;
    bool m_inMemory = false;
    bool m_hasFork = false;
    // The sidecar's layout when it is AppleDouble; raw forks have m_appleDouble false.
    bool m_appleDouble = true;
    QByteArray m_appleDoubleHeader; // the first 24 bytes: magic, version, filler
    std::vector<SidecarEntry> m_entries; // in table order, the fork's slot has empty bytes
    int m_forkEntryIndex = -1;
    QByteArray m_headerReserved; // bytes 16..255 of the fork header, kept as read
    uint16_t m_forkAttributes = 0;
    std::vector<VLResource> m_resources;
};
