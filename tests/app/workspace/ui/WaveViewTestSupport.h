// What the waveform preview's tests share: a view over the workspace's file layer holding
// a sox-made file, the selection of one file entry, and mouse and wheel events at exact
// (fractional) positions.
#pragma once

#include "RecordingCanvas.h"
#include "ZVWaveView.h"

#include <QString>

#include <memory>

class ZVFileEntry;
class ZVWorkflow;
class ZVWorkspace;

namespace WaveViewTest {

// A mono 8 kHz file of `seconds` made by sox in `folder`; its entry, read.
std::shared_ptr<ZVFileEntry> soxFileEntry(const QString &folder, const QString &name, double seconds);

class ViewFixture {
public:
    ViewFixture();
    ~ViewFixture();

    // Puts the entry into the root group and its file into the workspace's layer, selects
    // the entry alone and refreshes the view.
    void select(const std::shared_ptr<ZVFileEntry> &entry);
    void press(double x, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void move(double x, Qt::MouseButtons buttons = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void release(double x, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void wheel(int angleDeltaY, Qt::KeyboardModifiers mods);
    CanvasCalls draw();

    QString folder;
    ZVWorkspace *workspace = nullptr;
    std::unique_ptr<ZVWorkflow> workflow;
    std::unique_ptr<ZVWaveView> view;
};

} // namespace WaveViewTest
