// Shared fixtures of the workspace tests: audio files made by sox, a workspace with an
// empty tree and scripted prompts, and a probe entry that counts what is asked of it.
#pragma once

#include "ZVEntry.h"
#include "ZVWorkspaceView.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <set>
#include <vector>

class ZVWorkspace;

namespace EntryFixtures {

// Writes a sine of `seconds` with sox; `type` is sox's file type ("wav", "aiff", "w64"),
// by default taken from the extension. Fails the test when sox fails.
void writeSox(const QString &path, int channels = 2, int rate = 44100, int bits = 16, double seconds = 0.1,
              const QString &type = {});
// The bytes of a 16-bit PCM WAVE of silence, made here without starting a process (the
// thread-sanitizer build refuses forks once threads run).
QByteArray wavBytes(int channels, int rate, int frames);
// Sets the file's type code with Python's os.setxattr (independent of our writer).
void setTypeCodeWithPython(const QString &path, const char (&code)[5]);

// Runs main's events until the selected file's header, read off main, has landed in the
// layer (or nothing is being read). False when `ms` ran out first.
bool waitForSelectedAudioFile(ZVWorkspace *ws, int ms = 20000);

// An entry that records what the tree asks of it.
class ProbeEntry : public ZVEntry {
public:
    explicit ProbeEntry(const QString &path = {}, bool leaf = true, bool immutable = false);
    static std::shared_ptr<ProbeEntry> make(const QString &path = {}, bool leaf = true, bool immutable = false)
    {
        return std::make_shared<ProbeEntry>(path, leaf, immutable);
    }
    QString className() const override { return QStringLiteral("ProbeEntry"); }
    void refresh() override { ++refreshes; }
    bool deleteFiles() override { return deletable; }
    float status() const override { return statusValue; }
    QString name() const override { return nameValue; }
    void add(const std::shared_ptr<ZVEntry> &child) { appendChild(child); }

    int refreshes = 0;
    bool deletable = true;
    float statusValue = 0.0f;
    QString nameValue;
};

// The window's side without widgets: containers open when expanded, selections reported
// back in row order as the list would, panes collapsed on request; the preview's
// selection is set by the test and its wiper positions recorded.
class FakeView : public ZVWorkspaceView {
public:
    explicit FakeView(ZVWorkspace *ws) : m_ws(ws) {}
    bool isEntryExpanded(const ZVEntry &entry) const override { return expanded.count(&entry) > 0; }
    void expandEntry(const std::shared_ptr<ZVEntry> &entry) override { expanded.insert(entry.get()); }
    void selectEntries(const ZVEntryArray &entries) override;
    void scrollToEntry(const std::shared_ptr<ZVEntry> &entry) override { scrolledTo = entry; }
    void editNameOfEntry(const std::shared_ptr<ZVEntry> &entry) override { edited = entry; }
    bool isPaneCollapsed(Pane pane) const override { return collapsed.count(pane) > 0; }
    void setPaneCollapsed(Pane pane, bool c, bool) override
    {
        if (c)
            collapsed.insert(pane);
        else
            collapsed.erase(pane);
    }
    VLRange waveformSelection() const override { return selection; }
    void waveformPlayback(double seconds) override { wiper.push_back(seconds); }

    std::set<const ZVEntry *> expanded;
    std::set<Pane> collapsed;
    std::shared_ptr<ZVEntry> edited;
    std::shared_ptr<ZVEntry> scrolledTo;
    VLRange selection;
    std::vector<double> wiper;

private:
    ZVWorkspace *m_ws;
};

// A workspace with an empty tree, REX unavailable, the default clock,
// and a scripted presenter that records prompts.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The identifiers of the prompts shown so far.
    QStringList promptIdentifiers() const;

    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    QString dir; // a fresh folder inside the test HOME
};

} // namespace EntryFixtures
