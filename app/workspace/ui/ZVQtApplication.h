// The toolkit's application object. It plays the platform's part at start and quit:
// it sends the application delegate the launch messages in their order, every later
// activation, and turns Ctrl+Q, SIGTERM and SIGINT into the one quit request.
#pragma once

#include <QApplication>
#include <QStringList>

class QSocketNotifier;
class ZVApplicationDelegate;

class ZVQtApplication : public QApplication {
    Q_OBJECT
public:
    ZVQtApplication(int &argc, char **argv);
    ~ZVQtApplication() override;

    // SIGTERM and SIGINT become quitRequested(), delivered by the event loop through a
    // self-pipe (a signal handler may only write a byte). Answers false when the pipe or
    // the handlers could not be installed.
    bool watchQuitSignals();

    void setDelegate(ZVApplicationDelegate *delegate) { m_delegate = delegate; }

    // The launch sequence (will finish, open files when there are any, did finish, did
    // become active), the event loop, then the quit steps. `files` are made absolute.
    int run(const QStringList &files);

    // Every event passes here: key presses go to the keyboard shortcut table first, once,
    // at the focus widget. An exception that reaches the event loop is logged and offered
    // as a report; the program goes on.
    bool notify(QObject *receiver, QEvent *event) override;

    // The paths of the command line after the program name, as given.
    static QStringList fileArguments(const QStringList &arguments);
    // Absolute, cleaned paths (relative ones against the current folder).
    static QStringList absolutePaths(const QStringList &paths);

signals:
    void quitRequested();

private:
    void readSignalPipe();

    ZVApplicationDelegate *m_delegate = nullptr;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_launched = false;
};
