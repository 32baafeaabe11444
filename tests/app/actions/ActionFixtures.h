// Shared fixtures of the action tests: a test action whose result the instructions
// describe, a workspace with entries for files made by sox, and what the workspace's run
// signals carried.
#pragma once

#include "EntryFixtures.h"
#include "ZVAction.h"

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace ActionFixtures {

// Writes `frames` frames of the constant "value" (default 0.25) per file, or answers the
// code listed under "codes" at the index of the file (counted over the run). Keys:
// "format" (a container code: the result changes format), "interleaved" (NO: one file
// per channel), "skipEnd" (YES: never finishes the writer), "forceCounting".
class TestWriteAction : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVTestWriteAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Test Write"); }
    QString verb() const override { return QStringLiteral("Testing..."); }
    bool forceCounting() const override { return m_forceCounting; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

private:
    bool m_forceCounting = false;
    int m_calls = 0;
};

// Fills a finished writer made from `source` with `frames` frames of `value`.
bool writeConstant(VLAudioFileWriter &writer, float value, uint32_t frames);

// What the workspace's run signals carried during one test.
struct RunRecord {
    std::vector<quint64> tags;
    int willProcessEntries = 0;
    int didProcessEntries = 0;
    std::vector<QVariantMap> didProcess; // the did-process dictionaries
    std::vector<QVariantMap> willProcess;
};

class ActionTest : public EntryFixtures::WorkspaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A 16-bit stereo WAVE (or the sox type of the extension) in `dir`, and its entry in
    // the tree's root group.
    std::shared_ptr<ZVFileEntry> addFile(const QString &name, int channels = 2, int bits = 16);
    // Runs the test action over the entries; answers the error (null on success).
    VLError run(const ZVFileEntryArray &entries, QVariantMap instructions, ZVFileEntryArray *results = nullptr);
    // The names in `dir`, sorted, hidden ones included.
    QStringList namesIn(const QString &folder) const;
    static QVariantMap inPlace() { return {{QStringLiteral("toNewFile"), false}}; }
    static QVariantMap newFile(const QString &directory = {}, bool addToList = true);

    RunRecord record;
    std::vector<QMetaObject::Connection> connections;
};

} // namespace ActionFixtures
