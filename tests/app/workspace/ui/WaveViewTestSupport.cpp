/*
 * Puts a real wave view over the shared workspace and drives it as a user would. The view shows
 * the workspace's playback layer, so choosing an entry has to update the tree, the selection and
 * the layer before the view is refreshed. Mouse and wheel events go through
 * QApplication::sendEvent, which returns only after they are delivered, so a test can check the
 * effect at once.
 */
#include "WaveViewTestSupport.h"

#include "VLAudioFileLayer.h"
#include "ZVAppTestSupport.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoTest.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace WaveViewTest {

std::shared_ptr<ZVFileEntry> soxFileEntry(const QString &folder, const QString &name, double seconds)
{
    const QString path = QDir(folder).filePath(name);
    const auto r = ZarvoTest::run("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth",
                                          QString::number(seconds), "sine", "440"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto entry = ZVFileEntry::createWithPath(path);
    entry->refreshNow();
    return entry;
}

ViewFixture::ViewFixture()
{
    folder = ZVAppTest::isolateFolders(QStringLiteral("waveview"));
    workspace = ZVWorkspace::workspace();
    workflow = std::make_unique<ZVWorkflow>();
    view = std::make_unique<ZVWaveView>(workspace, workflow.get());
    view->setLayersOwner(&workspace->transport().playback());
    view->resize(400, 100);
    view->show();
}

ViewFixture::~ViewFixture()
{
    // The workspace outlives the fixture, so whatever stays in it would reach the next test. The
    // view goes first and isn't there to see the emptying.
    view.reset();
    workspace->tree().selection().setEntries({});
    workspace->transport().playback().layer()->setAudioFile(nullptr);
    workspace->tree().rootGroup()->removeAllEntries();
}

// An entry that already has a parent stays where it is, so selecting it again doesn't add it
// twice.
void ViewFixture::select(const std::shared_ptr<ZVFileEntry> &entry)
{
    // The selection holds its entries weakly: the tree keeps them.
    if (entry && !entry->parent())
        workspace->tree().rootGroup()->addEntry(entry);
    workspace->tree().selection().setEntries({entry});
    workspace->transport().playback().layer()->setAudioFile(entry ? entry->audioFile() : nullptr);
    view->refresh();
}

namespace {

void sendMouse(QWidget *w, QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods)
{
    const QPointF local(x, w->height() / 2.0);
    QMouseEvent event(type, local, w->mapToGlobal(local), button, buttons, mods);
    QApplication::sendEvent(w, &event);
}

} // namespace

void ViewFixture::press(double x, Qt::KeyboardModifiers mods)
{
    sendMouse(view.get(), QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton, mods);
}

void ViewFixture::move(double x, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // Qt names no causing button on a move; the held ones are in buttons, so Qt::NoButton there
    // makes a hover instead of a drag.
    sendMouse(view.get(), QEvent::MouseMove, x, Qt::NoButton, buttons, mods);
}

void ViewFixture::release(double x, Qt::KeyboardModifiers mods)
{
    sendMouse(view.get(), QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton, mods);
}

void ViewFixture::wheel(int angleDeltaY, Qt::KeyboardModifiers mods)
{
    const QPointF local(200, 50);
    // Angle deltas are eighths of a degree: 120 is 15 degrees, one notch of a common wheel.
    QWheelEvent event(local, view->mapToGlobal(local), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &event);
}

CanvasCalls ViewFixture::draw()
{
    RecordingCanvas canvas;
    view->drawRect(canvas, view->bounds());
    return canvas.calls();
}

} // namespace WaveViewTest
