// ZVProgressView ("progressView"): the run's progress in the workspace window, drawn from
// a ZVProgressModel: the title ending at the right edge, a pie at the top right while a run
// goes on, the result icon left of the title at the end. While a run goes on the window
// icon (QGuiApplication::windowIcon, shown by X task bars) carries a bar of the progress;
// it is restored when the run ends.
//
// A run of small files reports thousands of files a second: the view paints, and widens
// the window icon's bar, at the display's rate, at once for the first change after a quiet
// frame and once more at the frame's end for the changes within it, never per callback.
// The icon changes at once when a run starts or ends.
//
// Embedding: create it with the workspace's progressModel(); it installs itself as the
// model's change handler and removes itself when destroyed. Main thread only.
#pragma once

#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>

class ZVProgressModel;

class ZVProgressView : public QWidget {
    Q_OBJECT

public:
    explicit ZVProgressView(ZVProgressModel &model, QWidget *parent = nullptr);
    ~ZVProgressView() override;

    QSize sizeHint() const override { return {220, 18}; }
    // A title longer than the view wraps onto more lines: an error is read whole.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Draws the bar on the window icon, or restores the icon taken at creation when no
    // run is shown. Only a change of the bar's width in pixels draws again (at most 129
    // icons per run, whatever the number of files).
    void updateDockIcon();
    // Paints and draws the icon now for the changes that wait for the frame's end.
    void flush();
    // The bar's width in pixels (0...128), -1 when the plain icon is shown.
    int dockBarWidth() const { return m_barWidth; }
    // How many icons were set so far (tests).
    int dockIconUpdates() const { return m_iconUpdates; }

    static QImage successImage();
    static QImage failedImage();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the title goes, ending at `right`, as wide as its longest line.
    QRect titleRect(int right) const;
    // Starts a frame with what is pending; a quiet frame starts none.
    void startFrame();

    ZVProgressModel &m_model;
    QString m_shownTitle;
    QIcon m_dockIcon;
    // Runs for one frame after a paint was asked for; changes meanwhile wait for its end.
    QTimer m_frame;
    bool m_paintPending = false;
    bool m_iconPending = false;
    int m_barWidth = -1;
    int m_iconUpdates = 0;
};
