// A test seam for the real-X tests: the editor window of one LV2 plug-in alone, as the
// unit action's Edit opens it. Arguments: the plug-in's URI (LV2_PATH names the bundles),
// then "music" for a music effect.
// Once the window is shown it prints "view <pluginView|genericView> X Y W H" (the view's
// screen rectangle) and "window W H". Then it reads commands, one a line, on standard
// input: "set ID VALUE" sets a parameter and, a moment later, prints "window W H";
// "get ID" prints "value V"; "controls" prints "controls SYMBOL=V ..." (the unit's state);
// "menu TITLE" chooses that item of the presets menu and prints "title T" (the window's);
// "answer PATH" is what the next file dialog answers (Load...); "save NAME" saves through
// the Save... sheet and prints "title T"; "quit" (or the end of the input) quits.
#include "VLAudioStreamLibrary.h"
#include "VLAudioStreamUI.h"
#include "VLAudioUnitEditorWindow.h"
#include "VLProcessStream.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "lv2/LV2Host.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Alerts take their first button; file dialogs answer the path last given.
struct Presenter : VLPromptPresenter {
    int present(const VLPrompt &) override { return 0; }
    QString requestPath(const VLPathRequest &) override { return path; }
    QString path;
};

void printTitle(VLAudioUnitEditorWindow &editor)
{
    std::printf("title %s\n", qPrintable(editor.window()->windowTitle()));
    std::fflush(stdout);
}

bool chooseMenuItem(VLAudioUnitEditorWindow &editor, const QString &title)
{
    for (QAction *a : editor.presetsMenu()->actions())
        if (a->text() == title) {
            a->trigger();
            return true;
        }
    return false;
}

void printWindow(VLAudioUnitEditorWindow &editor)
{
    std::printf("window %d %d\n", editor.window()->width(), editor.window()->height());
    std::fflush(stdout);
}

void command(const QList<QByteArray> &words, VLAudioUnitEditorWindow &editor, Presenter &presenter)
{
    VLAudioUnitEntry &entry = editor.entry();
    const QString rest = QString::fromUtf8(words.mid(1).join(' '));
    if (words.value(0) == "set" && words.size() == 3) {
        entry.setValue(words[2].toFloat(), words[1].toUInt());
        // The window's timer tells the UI; the UI may answer with a new size.
        QTimer::singleShot(500, qApp, [&editor] { printWindow(editor); });
    } else if (words.value(0) == "get" && words.size() == 2) {
        std::printf("value %g\n", double(entry.valueForParameter(words[1].toUInt())));
        std::fflush(stdout);
    } else if (words.value(0) == "controls") {
        const QVariantMap controls = VLValue::mapForKey(VLValue::toMap(entry.settings()), QStringLiteral("controls"));
        std::printf("controls");
        for (auto it = controls.cbegin(); it != controls.cend(); ++it)
            std::printf(" %s=%.9g", qPrintable(it.key()), VLValue::toDouble(it.value()));
        std::printf("\n");
        std::fflush(stdout);
    } else if (words.value(0) == "menu") {
        if (!chooseMenuItem(editor, rest))
            std::fprintf(stderr, "no menu item %s\n", qPrintable(rest));
        printTitle(editor);
    } else if (words.value(0) == "answer") {
        presenter.path = rest;
    } else if (words.value(0) == "save") {
        chooseMenuItem(editor, QStringLiteral("Save..."));
        auto *sheet = editor.window()->findChild<QDialog *>(QStringLiteral("savePresetPanel"));
        if (sheet) {
            sheet->findChild<QLineEdit *>(QStringLiteral("savePresetText"))->setText(rest);
            sheet->findChild<QPushButton *>(QStringLiteral("savePresetButton"))->click();
        }
        printTitle(editor);
    } else if (words.value(0) == "quit") {
        QCoreApplication::quit();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN-URI [music]\n", argv[0]);
        return 2;
    }
    VLAudioStreamInit();
    VLAudioStreamUIInit();
    auto presenter = std::make_shared<Presenter>();
    VLPrompts::setPresenter(presenter);
    platform::lv2::scanNow();
    VLError error;
    auto entry = VLAudioUnitEntry::createWithComponent(
        VLAudioUnitEntry::dataFromDescription(
            platform::lv2::descriptionForURI(argv[1], argc > 2 && qstrcmp(argv[2], "music") == 0)),
        {}, &error);
    auto stream = entry ? VLProcessStream::createWithEntry(entry, {}, &error) : nullptr;
    if (!stream) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    int status = 0;
    {
        VLAudioUnitEditorWindow editor(*entry);
        QByteArray pending;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            pending.append(buffer, n);
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                command(pending.left(end).trimmed().split(' '), editor, *presenter);
                pending.remove(0, end + 1);
            }
        });
        editor.show();
        // After the window is mapped, so the rectangles are the screen's.
        QTimer::singleShot(500, &app, [&editor] {
            QWidget *view = editor.pluginView();
            if (!view)
                view = editor.window()->findChild<QWidget *>(QStringLiteral("genericView"));
            const QPoint at = view ? view->mapToGlobal(QPoint(0, 0)) : QPoint();
            std::printf("view %s %d %d %d %d\n", view ? qPrintable(view->objectName()) : "none", at.x(), at.y(),
                        view ? view->width() : 0, view ? view->height() : 0);
            printWindow(editor);
        });
        status = app.exec();
    }
    entry.reset();
    stream.reset();
    platform::lv2::shutdown();
    return status;
}
